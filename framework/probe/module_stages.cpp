// The module's own job stages: the reader takes program streams, the probe
// and the settings steps take their seams. Only the module links this file.
#include "audio/decoded_audio_format.h"
#include "job/settings_stages.h"
#include "probe/probe_stages.h"
#include "progstream/ps_reader.h"

namespace {

Mp2SettingsJob gSettingsJob;

struct ModuleStagesInstaller {
  ModuleStagesInstaller() {
    InstallProgramStreamReader();
    Mp2JobStages& stages = ModuleJobStages();
    InstallProbeStages(stages);
    gSettingsJob.decodedAudio = [] {
      return mp2::DecodedAudioFormat{gDecodedAudio.pcmSplit, gDecodedAudio.sourceBitRate,
                                     gDecodedAudio.channelCount};
    };
    gSettingsJob.sourceRate = ProbedSourceRate;
    InstallSettingsStages(stages, gSettingsJob);
  }
} gInstaller;

}  // namespace
