/*
 * Copies bytes through a ring under a lock, but does the waiting before taking it. A put waits on
 * free, a get or peek on stored; put and get then move their offset, publish both counts and
 * signal the opposite side's event. The count a waiter saw still holds at the copy because only
 * one thread works each side: the other side can only raise it.
 */
#include "common/byte_queue.h"

#include <cstring>
#include <new>

#include "common/job_words.h"
#include "probecommon/job_error.h"

namespace {

constexpr uint32_t kWaitStepMs = 250;

// Waits until `count` reaches n. False when the job stops first.
bool WaitForCount(const std::atomic<uint32_t>& count, plat::Event& event, uint32_t n) {
  // The acquire load pairs with the release stores made under the lock in put and get.
  while (count.load(std::memory_order_acquire) < n) {
    if (!JobKeepsRunning()) return false;
    // The wait is bounded because a job stop doesn't signal this event; the loop has to look at
    // the job words itself.
    event.wait(kWaitStepMs);
  }
  return true;
}

void CopyOut(const ByteQueue* q, uint8_t* destination, uint32_t n) {
  // Bytes up to the physical end of the buffer. With capacity 10, readOffset 8 and n 5, two bytes
  // come from the end and three from the start.
  uint32_t room = q->capacity - q->readOffset;
  if (n > room) {
    memcpy(destination, q->buffer + q->readOffset, room);
    memcpy(destination + room, q->buffer, n - room);
  } else if (n == 4) {
    uint32_t word;
    memcpy(&word, q->buffer + q->readOffset, 4);
    memcpy(destination, &word, 4);
  } else {
    memcpy(destination, q->buffer + q->readOffset, n);
  }
}

uint32_t Advance(uint32_t offset, uint32_t n, uint32_t capacity) {
  uint32_t room = capacity - offset;
  // Reaching the end exactly gives 0, so an offset never rests on capacity. Offset 8, n 5,
  // capacity 10 gives 3.
  return n >= room ? n - room : offset + n;
}

}  // namespace

int32_t CreateByteQueue(ByteQueue** queue, uint32_t capacity) {
  *queue = nullptr;
  ByteQueue* q = new (std::nothrow) ByteQueue;
  if (q == nullptr) return SetErrorNoMemory();
  // A capacity of 0 still allocates one byte.
  q->buffer = new (std::nothrow) uint8_t[capacity == 0 ? 1 : capacity];
  if (q->buffer == nullptr) {
    delete q;
    return SetErrorNoMemory();
  }
  q->capacity = capacity;
  q->free = capacity;
  *queue = q;
  return 1;
}

void DestroyByteQueue(ByteQueue** queue) {
  if (queue == nullptr || *queue == nullptr) return;
  delete[](*queue)->buffer;
  delete *queue;
  *queue = nullptr;
}

int32_t ByteQueuePut(ByteQueue* q, const void* source, uint32_t n) {
  // The comma drops the error code, so the caller sees 0.
  if (n > q->capacity) return SetErrorInternal(), 0;
  if (!WaitForCount(q->free, q->spaceEvent, n)) return 0;
  {
    plat::Guard<plat::CriticalSection> guard(q->lock);
    const uint8_t* from = static_cast<const uint8_t*>(source);
    uint32_t room = q->capacity - q->writeOffset;
    if (n > room) {
      memcpy(q->buffer + q->writeOffset, from, room);
      memcpy(q->buffer, from + room, n - room);
    } else if (n == 4) {
      uint32_t word;
      memcpy(&word, from, 4);
      memcpy(q->buffer + q->writeOffset, &word, 4);
    } else if (n > 0) {
      memcpy(q->buffer + q->writeOffset, from, n);
    }
    q->writeOffset = Advance(q->writeOffset, n, q->capacity);
    uint32_t stored = q->stored.load(std::memory_order_relaxed) + n;
    q->stored.store(stored, std::memory_order_release);
    q->free.store(q->capacity - stored, std::memory_order_release);
  }
  q->dataEvent.set();
  return 1;
}

int32_t ByteQueueGet(ByteQueue* q, void* destination, uint32_t n) {
  if (n > q->capacity) return SetErrorInternal(), 0;
  if (!WaitForCount(q->stored, q->dataEvent, n)) return 0;
  {
    plat::Guard<plat::CriticalSection> guard(q->lock);
    if (destination != nullptr && n > 0) CopyOut(q, static_cast<uint8_t*>(destination), n);
    q->readOffset = Advance(q->readOffset, n, q->capacity);
    uint32_t stored = q->stored.load(std::memory_order_relaxed) - n;
    q->stored.store(stored, std::memory_order_release);
    q->free.store(q->capacity - stored, std::memory_order_release);
  }
  q->spaceEvent.set();
  return 1;
}

int32_t ByteQueuePeek(ByteQueue* q, void* destination, uint32_t n) {
  if (n > q->capacity) return SetErrorInternal(), 0;
  if (!WaitForCount(q->stored, q->dataEvent, n)) return 0;
  {
    plat::Guard<plat::CriticalSection> guard(q->lock);
    if (n > 0) CopyOut(q, static_cast<uint8_t*>(destination), n);
  }
  // A peek frees no room; a producer woken by this tests free again and goes back to waiting.
  q->spaceEvent.set();
  return 1;
}

int32_t ByteQueuePutWaiting(ByteQueue* q, uint32_t n, const void* bytes) {
  if (n > q->capacity) {
    SetErrorInternal();
    return 1;
  }
  // Waits here first because ByteQueuePut doesn't look at gReaderStopRequest. Once the loop ends,
  // the sole producer has its room and the put doesn't block.
  while (q->free.load(std::memory_order_acquire) < n) {
    if (!JobKeepsRunning() || gReaderStopRequest.load(std::memory_order_relaxed) != 0) return 1;
    q->spaceEvent.wait(kWaitStepMs);
  }
  ByteQueuePut(q, bytes, n);
  return 1;
}
