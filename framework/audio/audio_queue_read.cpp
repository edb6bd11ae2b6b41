/*
 * Blocks a decoder until the queue holds the bytes it asked for, then takes or peeks all of them
 * or none.
 */
#include "audio/audio_queue_read.h"

#include "common/job_words.h"
#include "reader/reader_state.h"

namespace {

constexpr uint32_t kWaitStepMs = 250;

}  // namespace

bool WaitForAudioBytes(ByteQueue* q, uint32_t n) {
  if (q == nullptr) return false;
  while (q->stored.load() < n) {
    // The bytes queued before an end are still there to read.
    if (gReaderEnded.load() != 0 || gReader.audioReaderEnded.load() != 0 || !JobKeepsRunning()) {
      // Counted again, since bytes may have arrived between the loop's test and the end flag.
      return q->stored.load() >= n;
    }
    q->dataEvent.wait(kWaitStepMs);
  }
  return true;
}

uint32_t TakeAudioBytes(void* destination, uint32_t n) {
  ByteQueue* q = gReader.audioQueue;
  // Queued bytes satisfy the wait even after a stop, hence the separate job check.
  if (!WaitForAudioBytes(q, n) || !JobKeepsRunning()) return 0;
  return ByteQueueGet(q, destination, n) == 1 ? n : 0;
}

uint32_t PeekAudioBytes(void* destination, uint32_t n) {
  ByteQueue* q = gReader.audioQueue;
  if (destination == nullptr || !WaitForAudioBytes(q, n) || !JobKeepsRunning()) return 0;
  return ByteQueuePeek(q, destination, n) == 1 ? n : 0;
}
