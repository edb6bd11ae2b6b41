#pragma once
// A fixed-capacity ring of bytes that carries data between two threads of a
// job: one producer, one consumer. Put, get and peek block until the bytes
// or the room are there, waking on two auto-reset events with 250 ms steps.
#include <atomic>
#include <cstdint>

#include "plat/event.h"
#include "plat/lock.h"

struct ByteQueue {
  uint8_t* buffer = nullptr;
  uint32_t capacity = 0;
  uint32_t readOffset = 0;
  uint32_t writeOffset = 0;
  // Readable by any thread without the lock, to see whether a call would wait.
  std::atomic<uint32_t> stored{0};
  std::atomic<uint32_t> free{0};
  plat::Event dataEvent{false, false};
  plat::Event spaceEvent{false, false};
  plat::CriticalSection lock;
};

// 1 with *queue set; -2 when memory fails (queue stays null).
int32_t CreateByteQueue(ByteQueue** queue, uint32_t capacity);
// Accepts a null queue; clears the handle.
void DestroyByteQueue(ByteQueue** queue);

// Each returns 1 once the n bytes are moved. A call that can never be
// satisfied (n above the capacity) records -99 and returns 0 at once; a
// call that is waiting gives up with 0 when the job stops (JobState above
// running or the cancel flag set), leaving the queue as it was.
int32_t ByteQueuePut(ByteQueue* queue, const void* source, uint32_t n);
// A null destination drops the bytes.
int32_t ByteQueueGet(ByteQueue* queue, void* destination, uint32_t n);
// Copies without consuming; destination must not be null.
int32_t ByteQueuePeek(ByteQueue* queue, void* destination, uint32_t n);

// A put that waits for room only while the job runs and the reader has not
// been asked to stop; when it gives up the bytes stay with the caller.
// Always 1.
int32_t ByteQueuePutWaiting(ByteQueue* queue, uint32_t n, const void* bytes);
