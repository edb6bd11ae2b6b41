/*
 * Runs one decoder over the unit queue on a thread of its own. The parameter sets are fed first,
 * and the slice loop then continues from the same NalSource, right behind the first PPS. Both
 * exits close the picture pool and then set gDecodersDone as their last step.
 */
#include "avcsource/sequential_decode.h"

#include "avcsource/avc_decoder.h"
#include "avcsource/avc_source_words.h"
#include "avcsource/decode_output.h"
#include "common/job_words.h"
#include "probecommon/job_error.h"
#include "video/decoded_picture_pool.h"

namespace {

constexpr int kSliceNonIdr = 1, kSliceIdr = 5, kSliceExtension = 20;
constexpr int kSps = 7, kPps = 8, kSubsetSps = 15, kEndOfSequence = 10;

int NalTypeOf(const uint8_t* nal) { return nal[0] & 0x1F; }

}  // namespace

int32_t FeedAvcParameterSets(avcd_decoder* decoder, NalSource* source) {
  const uint8_t* nal = nullptr;
  uint32_t size = 0;
  // Units ahead of the first SPS are dropped, slices included.
  while ((size = NextNalUnit(source, &nal)) != 0 && NalTypeOf(nal) != kSps) {
  }
  if (size == 0) return 1;
  avcd_set_parameter(decoder, nal, size);
  // A repeated SPS is passed on, while other units before the first PPS are dropped.
  while ((size = NextNalUnit(source, &nal)) != 0 && NalTypeOf(nal) != kPps) {
    const int type = NalTypeOf(nal);
    if (type == kSps || type == kSubsetSps) avcd_set_parameter(decoder, nal, size);
  }
  if (size == 0) return 2;
  avcd_set_parameter(decoder, nal, size);
  return 0;
}

void DecodeAvcNalUnits(avcd_decoder* decoder, NalSource* source) {
  const uint8_t* nal = nullptr;
  uint32_t size = 0;
  const bool dependentView = gAvcViewMode.load() >= 2 && avcd_decodes_dependent_view(decoder);
  while (JobKeepsRunning() && (size = NextNalUnit(source, &nal)) != 0) {
    const int type = NalTypeOf(nal);
    // A type 20 unit without dependent-view decoding takes the other branch, along with parameter
    // sets and the remaining types.
    if (type == kSliceNonIdr || type == kSliceIdr || (type == kSliceExtension && dependentView)) {
      DecodeSliceThreaded(decoder, nal, size);
    } else {
      avcd_set_parameter(decoder, nal, size);
      if (type == kEndOfSequence) avcd_flush_decoder(decoder);
    }
  }
  // Reached when the job stops as well as when the units end.
  avcd_flush_decoder(decoder);
}

void AvcSequentialDecodeThread() {
  // The pictures' blocks come from the pool while the decoder runs; it is
  // closed before the end flag, as the decoder's end.
  OpenDecodedPicturePool(kDecodedPoolStock);
  int32_t sliceThreads = gAvcSliceThreads.load();
  // A setting of 3 gives 4 threads; zero or less gives 1.
  const int32_t threads = sliceThreads > 0 ? sliceThreads + 1 : 1;
  avcd_callbacks callbacks{};
  callbacks.picture_out = DispatchDecodedPicture;
  avcd_decoder* decoder = CreateAvcDecoder(&callbacks, threads);
  if (decoder == nullptr) {
    SetErrorNoMemory();
    CloseDecodedPicturePool();
    gDecodersDone = 1;
    return;
  }
  decoder->option = 0;
  decoder->frame_output = 0;
  gAvcOutput.decodedPictures = 0;

  NalSource source;
  source.queue = gAvcUnitQueue.load();
  if (gAvcCameraMetadata.load() != 0) source.stamps = gAvcOutput.stamps;
  const int32_t missing = FeedAvcParameterSets(decoder, &source);
  // A stopping job also ends the unit supply, so missing sets count as a stream error only while
  // the job still runs.
  if (missing != 0 && JobKeepsRunning()) {
    SendHostText(missing == 1 ? "\nno 1st SPS\n" : "\nno 1st PPS\n");
    SetErrorBadStream();
  }
  if (missing == 0) {
    DecodeAvcNalUnits(decoder, &source);
  } else {
    avcd_flush_decoder(decoder);
  }
  // The decoder goes before the pool its pictures' blocks come from, and the source gives back the
  // unit it may still hold.
  DestroyAvcDecoder(decoder);
  ReleaseNalSource(&source);
  CloseDecodedPicturePool();
  gDecodersDone = 1;
}
