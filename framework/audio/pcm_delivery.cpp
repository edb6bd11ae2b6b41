#include "audio/pcm_delivery.h"

#include <cstring>
#include <new>
#include <vector>

#include "audio/decoded_audio_format.h"
#include "common/job_words.h"
#include "plat/clock.h"
#include "reader/reader_state.h"

namespace {

constexpr uint32_t kWaitStepMs = 250;

bool PutWhole(ByteQueue* queue, const void* bytes, uint32_t n) {
  if (n == 0) return true;
  return ByteQueuePut(queue, bytes, n) == 1;
}

// Split stereo: every first 16-bit word of a frame to the PcmQueue, every
// second to the SecondPcmQueue.
bool PutSplit(const uint8_t* frames, uint32_t count) {
  std::vector<int16_t> left, right;
  try {
    left.resize(count);
    right.resize(count);
  } catch (const std::bad_alloc&) {
    SetErrorNoMemory();
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    memcpy(&left[i], frames + 4 * i, 2);
    memcpy(&right[i], frames + 4 * i + 2, 2);
  }
  return PutWhole(gPcmQueue, left.data(), count * 2) &&
         PutWhole(gSecondPcmQueue, right.data(), count * 2);
}

// The offset comes from the main reader: it sets one (0 at the latest) before
// it ends while the job runs. The audio reader may well be done long before
// that, with the whole audio still queued, so its end says nothing here.
bool OffsetCannotCome() { return gReaderEnded.load() != 0 || !JobKeepsRunning(); }

// Half the PCM queue's capacity in frames (both queues' with PcmSplit).
uint32_t MaxFramesPerPut(int32_t frameBytes) {
  uint32_t capacity = gPcmQueue != nullptr ? gPcmQueue->capacity : 0;
  if (gDecodedAudio.pcmSplit) capacity *= 2;
  const uint32_t piece = capacity / static_cast<uint32_t>(frameBytes > 0 ? frameBytes : 1) / 2;
  return piece > 0 ? piece : 1;
}

}  // namespace

int32_t AudioStartFrames(int64_t offset90k, int32_t sampleRate) {
  return static_cast<int32_t>(offset90k * sampleRate / 90000);
}

bool AlignAudioStart(PcmDelivery& d, int32_t sampleRate, int32_t heldBackFrames) {
  for (;;) {
    if (gReader.avStartOffset.load() != kUnknownStamp) break;
    // The offset is known once the reader has the first stamps of both
    // streams; an input that ends first leaves it unknown. The offset is
    // looked at again after the end is seen: the reader sets it just before.
    if (OffsetCannotCome()) {
      if (gReader.avStartOffset.load() != kUnknownStamp) break;
      return false;
    }
    ByteQueue* q = gReader.audioQueue;
    if (q != nullptr) {
      q->dataEvent.wait(kWaitStepMs);
    } else {
      plat::sleepMs(kWaitStepMs);
    }
  }
  const int64_t offset = gReader.avStartOffset.load();
  const int32_t relCnt = AudioStartFrames(offset, sampleRate);
  if (relCnt != 0) {
    SendHostTextF("relAudPts = %lld , relCnt = %d\n", static_cast<long long>(offset), relCnt);
  }
  // Frames the decoder never delivers count as already dropped: fewer to
  // drop, or more silence in front.
  const int64_t lead = int64_t(relCnt) - heldBackFrames;
  d.framesToDrop = lead > 0 ? lead : 0;
  if (lead >= 0) return true;

  const uint32_t piece = MaxFramesPerPut(d.frameBytes);
  std::vector<uint8_t> zeros;
  try {
    zeros.assign(size_t(piece) * d.frameBytes, 0);
  } catch (const std::bad_alloc&) {
    SetErrorNoMemory();
    return false;
  }
  uint64_t left = static_cast<uint64_t>(-lead);
  while (left > 0) {
    uint32_t n = left < piece ? static_cast<uint32_t>(left) : piece;
    uint32_t bytes = n * static_cast<uint32_t>(d.frameBytes);
    bool ok = gDecodedAudio.pcmSplit ? PutWhole(gPcmQueue, zeros.data(), bytes / 2) &&
                                           PutWhole(gSecondPcmQueue, zeros.data(), bytes / 2)
                                     : PutWhole(gPcmQueue, zeros.data(), bytes);
    if (!ok) return false;
    left -= n;
  }
  return true;
}

bool DeliverPcm(PcmDelivery& d, const uint8_t* frames, uint32_t count) {
  uint32_t dropped = d.framesToDrop < count ? static_cast<uint32_t>(d.framesToDrop) : count;
  d.framesToDrop -= dropped;
  frames += size_t(dropped) * d.frameBytes;
  count -= dropped;
  const bool split = gDecodedAudio.pcmSplit && gSecondPcmQueue != nullptr && d.frameBytes == 4;
  // A block may be larger than the queue (an LPCM packet of 64 KB and one
  // second of mono at 32 kHz): it goes in pieces of at most half the queue.
  const uint32_t piece = MaxFramesPerPut(d.frameBytes);
  while (count > 0) {
    const uint32_t n = count < piece ? count : piece;
    const bool ok = split ? PutSplit(frames, n)
                          : PutWhole(gPcmQueue, frames, n * static_cast<uint32_t>(d.frameBytes));
    if (!ok) return false;
    frames += size_t(n) * d.frameBytes;
    count -= n;
  }
  return true;
}

bool DeliverPcmPlanar(PcmDelivery& d, const int16_t* const* planes, int32_t channels,
                      uint32_t count) {
  uint32_t dropped = d.framesToDrop < count ? static_cast<uint32_t>(d.framesToDrop) : count;
  d.framesToDrop -= dropped;
  count -= dropped;
  if (count == 0) return true;
  if (channels == 1) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(planes[0] + dropped);
    if (!PutWhole(gPcmQueue, bytes, count * 2)) return false;
    if (gDecodedAudio.pcmSplit && gSecondPcmQueue != nullptr) {
      return PutWhole(gSecondPcmQueue, bytes, count * 2);
    }
    return true;
  }
  if (gDecodedAudio.pcmSplit && gSecondPcmQueue != nullptr) {
    return PutWhole(gPcmQueue, planes[0] + dropped, count * 2) &&
           PutWhole(gSecondPcmQueue, planes[1] + dropped, count * 2);
  }
  int16_t interleaved[2 * 1152];
  while (count > 0) {
    uint32_t n = count < 1152 ? count : 1152;
    for (uint32_t i = 0; i < n; ++i) {
      interleaved[2 * i] = planes[0][dropped + i];
      interleaved[2 * i + 1] = planes[1][dropped + i];
    }
    if (!PutWhole(gPcmQueue, interleaved, n * 4)) return false;
    dropped += n;
    count -= n;
  }
  return true;
}
