/*
 * Starting clears gAudioEncoderDone and stopping polls it, so each body must set it on its way
 * out.
 */
#include "encode/audio_encode_thread.h"

#include "common/job_timeline.h"
#include "common/job_words.h"
#include "encode/ac3_encoder.h"
#include "encode/resample_48k.h"
#include "plat/clock.h"
#include "probecommon/job_error.h"

namespace {
constexpr uint32_t kPollMs = 100;
}

int32_t StartAudioEncodeThread(std::unique_ptr<plat::Thread>& thread, void (*body)()) {
  // Cleared before the start: cleared afterwards, it could overwrite the 1 of a body that ended at
  // once, and the stop would wait for ever.
  gAudioEncoderDone = 0;
  thread = std::make_unique<plat::Thread>();
  if (!thread->start([body] {
        job_timeline::NameThread("audio-encode");
        job_timeline::Span encoding("audio");
        body();
      })) {
    thread.reset();
    // No body will run to set it.
    gAudioEncoderDone = 1;
    return SetErrorInternal();
  }
  return 1;
}

void StopAudioEncodeThread(std::unique_ptr<plat::Thread>& thread) {
  while (gAudioEncoderDone.load() == 0) plat::sleepMs(kPollMs);
  if (thread) {
    thread->join();
    thread.reset();
  }
  if (ResamplerRunning() || gResampledPcmQueue != nullptr) {
    while (gResamplerDone.load() == 0) plat::sleepMs(kPollMs);
    StopResampler();
  }
}
