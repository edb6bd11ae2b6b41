/*
 * Supplies PCM to the MPEG audio encoders' pull callbacks, from a queue or, when the source has no
 * audio, as generated silence. Queue reads share one waiting routine, which ends on a cancel, an
 * abandon flag, a stopped job or a finished producer. The silent track instead measures its length
 * against the pictures taken and marks its own end in gPicturesEnded.
 */
#include "encode/mpeg_audio_pcm.h"

#include <cstring>

#include "audio/mae.h"
#include "common/job_words.h"
#include "video/picture_stage.h"

MpegAudioPcmInput gMpegAudioPcmInput;
SilentTrack gSilentTrack;

namespace {
constexpr uint32_t kWaitStepMs = 250;
thread_local const std::atomic<bool>* tAbandon = nullptr;
}  // namespace

// Only the pointer is kept, per thread, so the flag must outlive its use or be replaced by null.
void SetPcmWaitAbandonFlag(const std::atomic<bool>* flag) { tAbandon = flag; }

int32_t SilentPcmFrames(int32_t n, int32_t channelWord, int16_t* buffer) {
  if (gCancelFlag.load() != 0 || gPicturesEnded.load() > 1) return 0;
  if (channelWord == 0 || channelWord == 2) {
    std::memset(buffer, 0, size_t(n) * 4);
  } else if (channelWord == 1) {
    std::memset(buffer, 0, size_t(n) * 2);
  }
  SilentTrack& t = gSilentTrack;
  const uint64_t pictureFrames =
      t.frameRateNum == 0
          ? 0
          : uint64_t(gSourcePicturesTaken.load()) * t.sampleRate * t.frameRateDen / t.frameRateNum;
  // Bit 1 says the pictures ended; bit 2, set here, makes the next call return 0. Ten pictures at
  // 25 per second and 48,000 Hz need 19,200 frames. With n = 1152, 17 calls give 19,584, the 18th
  // sets the bit but still delivers, and the 19th returns 0.
  if ((gPicturesEnded.load() & 1) && t.framesOut >= pictureFrames) gPicturesEnded |= 2;
  t.framesOut += uint64_t(n);
  return n;
}

int32_t TakePcmFrames(ByteQueue* q, const std::atomic<int32_t>* done, int32_t n, int32_t channels,
                      bool expandMono, int16_t* buffer) {
  const uint32_t sourceChannels = expandMono ? 1 : uint32_t(channels);
  const uint32_t frameBytes = 2 * sourceChannels;
  const uint32_t want = uint32_t(n) * frameBytes;
  uint32_t take = want;
  for (;;) {
    if (gCancelFlag.load() != 0) return 0;
    if (tAbandon != nullptr && tAbandon->load()) return 0;
    const uint32_t stored = q->stored.load();
    if (stored >= want) break;
    if (done != nullptr && done->load() != 0 && q->stored.load() < want) {
      take = q->stored.load() / frameBytes * frameBytes;
      break;
    }
    // Tested after the fill, so a request the queue can already meet is still served once the job
    // has left the running state; a cancel is not so lenient.
    if (gJobState.load() > kJobRunning) return 0;
    q->dataEvent.wait(kWaitStepMs);
  }
  if (take == 0) return 0;
  if (ByteQueueGet(q, buffer, take) != 1) return 0;
  const int32_t frames = int32_t(take / frameBytes);
  if (expandMono && channels == 2) {
    // From the end, so that no sample is overwritten before it is read.
    for (int32_t i = frames - 1; i >= 0; --i) buffer[2 * i] = buffer[2 * i + 1] = buffer[i];
  }
  return frames;
}

int32_t PullMpegAudioPcm(mae_instance* inst, int16_t* buffer) {
  const int32_t n = inst->samples_per_frame;
  const MpegAudioPcmInput& in = gMpegAudioPcmInput;
  if (in.pcm == nullptr) {
    // Refreshed on each pull, because the silent track's length is counted at the encoder's own
    // rate.
    gSilentTrack.sampleRate = inst->sampling_rate;
    return SilentPcmFrames(n, inst->pcm_layout, buffer);
  }
  const int32_t channels = inst->pcm_layout == 1 ? 1 : 2;
  return TakePcmFrames(in.pcm, in.producerDone, n, channels,
                       in.singleChannelSource && channels == 2, buffer);
}

int32_t PullSecondMpegAudioPcm(mae_instance* inst, int16_t* buffer) {
  const int32_t n = inst->samples_per_frame;
  const MpegAudioPcmInput& in = gMpegAudioPcmInput;
  if (in.second == nullptr) return 0;
  // Only a single-channel second instance is fed; any other gets nothing.
  if (inst->pcm_layout != 1) return 0;
  return TakePcmFrames(in.second, in.secondDone, n, 1, false, buffer);
}
