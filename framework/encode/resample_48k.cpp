/*
 * Converts queued PCM to 48 kHz by linear interpolation, one thread to each of two independent
 * slots. A thread reads a block of input frames behind the one kept from the block before,
 * interpolates between neighbours and puts the result in its slot's queue. Starting a slot first
 * stops its earlier run, then creates the queue and clears the done flag before the thread begins.
 * The thread sets that flag again when it leaves.
 */
#include "encode/resample_48k.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <vector>

#include "common/job_words.h"
#include "plat/thread.h"
#include "probecommon/job_error.h"

ByteQueue* gResampledPcmQueue = nullptr;
// Starts as 1: with no resampler running there is nothing to wait for.
std::atomic<int32_t> gResamplerDone{1};
ByteQueue* gSecondResampledPcmQueue = nullptr;
std::atomic<int32_t> gSecondResamplerDone{1};

namespace {

constexpr uint32_t kWaitStepMs = 250;
constexpr int32_t kOutputRate = 48000;

// One resampler: its output queue, its end flag and its thread.
struct ResamplerSlot {
  // Points at the global queue pointer, so that creating or destroying the queue through the slot
  // updates what readers see.
  ByteQueue** queue;
  std::atomic<int32_t>* done;
  std::unique_ptr<plat::Thread> thread;
};
ResamplerSlot gFirst{&gResampledPcmQueue, &gResamplerDone, nullptr};
ResamplerSlot gSecond{&gSecondResampledPcmQueue, &gSecondResamplerDone, nullptr};

// Putting the top byte in bits 24 to 31 gives the sign without a separate step: FF FF FF becomes
// -256, which is -1 scaled by 256.
int32_t Read24(const uint8_t* p) {
  // The sample in the upper three bytes of a 32-bit word: scaled by 256.
  return int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
}

// Waits until the queue holds `bytes` or the producer is done; false when
// the job stops or is cancelled.
bool WaitForBytes(ByteQueue* q, const std::atomic<int32_t>* done, uint32_t bytes) {
  // True can also mean that the producer ended with fewer bytes stored, so callers must read the
  // fill again.
  while (q->stored.load() < bytes) {
    if (!JobKeepsRunning()) return false;
    if (done != nullptr && done->load() != 0) return true;
    q->dataEvent.wait(kWaitStepMs);
  }
  return JobKeepsRunning();
}

bool WaitForRoom(ByteQueue* q, uint32_t bytes) {
  while (q->free.load() < bytes) {
    if (!JobKeepsRunning()) return false;
    q->spaceEvent.wait(kWaitStepMs);
  }
  return true;
}

}  // namespace

ResampleBlocks ResampleBlocksOf(int32_t rate) {
  if (rate <= 0) return {};
  if (rate % 320 == 0) return {rate / 320, 150};
  // For 44,100 the common divisor is 300, giving 147 to 160; 22,050 has 150, giving 147 to 320.
  const int32_t g = std::gcd(rate, kOutputRate);
  return {rate / g, kOutputRate / g};
}

int32_t ResampleBlock(const uint8_t* in, int32_t n, const ResampleBlocks& blocks, int32_t bits,
                      int32_t channels, uint8_t* out) {
  const int32_t sampleBytes = bits / 8;
  const size_t frameBytes = size_t(sampleBytes) * size_t(channels);
  int32_t k = 0;
  for (; k < blocks.output; ++k) {
    // The quotient is the left frame and the remainder the weight of the right one. At 147 to 160,
    // k = 2 gives 294: frame 1, weight 134/160. The last, k = 159, uses frames 146 and 147, which
    // is why n + 1 frames must be present.
    const int64_t p = int64_t(k) * blocks.input;
    const int32_t i = int32_t(p / blocks.output);
    const int32_t f = int32_t(p % blocks.output);
    // Ends a short block: with n = 10 at 147 to 160, k = 11 would start at frame 10, so 11 frames
    // are written.
    if (i >= n) break;
    const uint8_t* a = in + size_t(i) * frameBytes;
    const uint8_t* b = a + frameBytes;
    uint8_t* o = out + size_t(k) * frameBytes;
    for (int32_t c = 0; c < channels; ++c) {
      const size_t at = size_t(c) * size_t(sampleBytes);
      if (bits == 16) {
        int16_t va, vb;
        memcpy(&va, a + at, 2);
        memcpy(&vb, b + at, 2);
        const int16_t v = int16_t(va + (int32_t(vb) - va) * f / blocks.output);
        memcpy(o + at, &v, 2);
      } else if (bits == 24) {
        // The values are scaled by 256, so the products are formed in 64 bits and the shift by 8
        // restores the 24-bit range.
        const int64_t va = Read24(a + at), vb = Read24(b + at);
        const int32_t v = int32_t((va + (vb - va) * f / blocks.output)) >> 8;
        o[at] = uint8_t(v);
        o[at + 1] = uint8_t(v >> 8);
        o[at + 2] = uint8_t(v >> 16);
      } else {
        float va, vb;
        memcpy(&va, a + at, 4);
        memcpy(&vb, b + at, 4);
        const float v = float((double(vb) - double(va)) * f / blocks.output + double(va));
        memcpy(o + at, &v, 4);
      }
    }
  }
  return k;
}

void ResampleAudioTo48kThread(const ResamplerInput& in) {
  ResampleAudioTo48kThread(in, gResampledPcmQueue, gResamplerDone);
}

void ResampleAudioTo48kThread(const ResamplerInput& in, ByteQueue* out,
                              std::atomic<int32_t>& done) {
  const ResampleBlocks blocks = ResampleBlocksOf(in.sampleRate);
  const uint32_t frameBytes = uint32_t(in.bits / 8 * in.channels);
  ByteQueue* q = in.source;
  std::vector<uint8_t> input, output;
  if (blocks.input > 0 && frameBytes > 0 && q != nullptr && out != nullptr) {
    try {
      // One frame more than a block, for the frame carried over at the front.
      input.resize(size_t(blocks.input + 1) * frameBytes);
      output.resize(size_t(blocks.output) * frameBytes);
    } catch (const std::bad_alloc&) {
      SetErrorNoMemory();
      // An empty input buffer keeps the loop from running, and the thread goes straight to setting
      // its done flag.
      input.clear();
    }
  }
  // The first frame is input frame 0 of the first block.
  bool run = !input.empty() && WaitForBytes(q, in.sourceDone, frameBytes) &&
             q->stored.load() >= frameBytes && ByteQueueGet(q, input.data(), frameBytes) == 1;
  while (run) {
    const uint32_t blockBytes = uint32_t(blocks.input) * frameBytes;
    if (!WaitForBytes(q, in.sourceDone, blockBytes)) break;
    int32_t n = int32_t(std::min(q->stored.load(), blockBytes) / frameBytes);
    bool last = false;
    if (n == 0) {
      // The decoder has ended: the last frame is held for the frames that
      // still lie within it, rather than blended with what went before.
      memcpy(input.data() + frameBytes, input.data(), frameBytes);
      // With one input frame, only outputs whose left frame is 0 are made: two of them at 147 to
      // 160.
      n = 1;
      last = true;
    } else if (ByteQueueGet(q, input.data() + frameBytes, uint32_t(n) * frameBytes) != 1) {
      break;
    }
    const int32_t k = ResampleBlock(input.data(), n, blocks, in.bits, in.channels, output.data());
    const uint32_t outBytes = uint32_t(k) * frameBytes;
    if (!WaitForRoom(out, outBytes)) break;
    if (outBytes > 0 && ByteQueuePut(out, output.data(), outBytes) != 1) break;
    if (last) break;
    // The last frame taken starts the next block (a short block's own last
    // one, so that nothing stale is carried).
    memmove(input.data(), input.data() + size_t(n) * frameBytes, frameBytes);
  }
  // Reached from every exit, after the last put, so a reader can trust that the queue will not
  // grow again.
  done = 1;
}

namespace {

// Sends no stop signal: the join returns once the source has ended and been drained, or the job no
// longer runs. The queue goes last because the thread uses it until then.
void StopSlot(ResamplerSlot& slot) {
  if (slot.thread) {
    slot.thread->join();
    slot.thread.reset();
  }
  DestroyByteQueue(slot.queue);
}

int32_t StartSlot(ResamplerSlot& slot, const ResamplerInput& input) {
  StopSlot(slot);
  *slot.done = 1;
  const uint32_t frameBytes = uint32_t(input.bits / 8 * input.channels);
  if (frameBytes == 0 || ResampleBlocksOf(input.sampleRate).input == 0) {
    return SetErrorInvalidParameter();
  }
  // Half a second: 96,000 bytes for 4-byte frames.
  if (CreateByteQueue(slot.queue, frameBytes * kOutputRate / 2) != 1) return GetJobResult();
  *slot.done = 0;
  ByteQueue* out = *slot.queue;
  std::atomic<int32_t>* done = slot.done;
  slot.thread = std::make_unique<plat::Thread>();
  // The input description is captured by value, since the caller's copy may be a local that is
  // gone before the thread reads it.
  if (!slot.thread->start([input, out, done] { ResampleAudioTo48kThread(input, out, *done); })) {
    slot.thread.reset();
    *slot.done = 1;
    DestroyByteQueue(slot.queue);
    return SetErrorInternal();
  }
  return 1;
}

}  // namespace

int32_t StartResampler(const ResamplerInput& input) { return StartSlot(gFirst, input); }
void StopResampler() { StopSlot(gFirst); }
// Stays true after the thread's body has finished, until the slot is stopped.
bool ResamplerRunning() { return gFirst.thread != nullptr; }

int32_t StartSecondResampler(const ResamplerInput& input) { return StartSlot(gSecond, input); }
void StopSecondResampler() { StopSlot(gSecond); }
