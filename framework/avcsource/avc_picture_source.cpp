#include "avcsource/avc_picture_source.h"

#include "avcsource/avc_source_words.h"
#include "avcsource/decode_output.h"
#include "avcsource/side_by_side.h"
#include "avcsource/ts_demux.h"
#include "video/picture_stage.h"
#include "video/stereo_stage.h"

void InstallAvcPictureSource() {
  InstallDecodedPictureSource(PullDecodedAvcPicture);
  // Both views side by side only where the source carries two: a 2D
  // source keeps its one view whatever the options asked for.
  if (gAvcDemux.viewModeInForce == 3) {
    StereoStageConfig config;
    config.pull = PullDecodedPicture;
    config.compose = ComposeSideBySide;
    config.scratchBytes = DoubleWidthPictureBytes;
    InstallStereoStage(config);
    gStereoMode = 3;
  } else {
    gStereoMode = 0;
  }
}
