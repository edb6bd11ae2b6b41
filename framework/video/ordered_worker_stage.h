#pragma once
// The form shared by the picture stages that run one worker per picture and
// hand the results on in source order: a ring of n + 1 slots, a queue of at
// most n filled slots, a feeder thread that fills a slot, starts its worker
// and queues it, and a consumer that takes the slots in order and joins
// their workers. The consumer reads slot n + 1 while n are queued, so a slot
// is never refilled while its result is still being read.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "common/byte_queue.h"
#include "common/job_words.h"

struct OrderedSlot {
  std::thread worker;
  int32_t result = 0;  // 1 done, 0 failed
};

template <class Slot>
class OrderedWorkerStage {
 public:
  // 1 filled (the slot's worker may start), 0 input ended or failed.
  using Fill = std::function<int32_t(Slot&)>;
  // The worker's result: 1, or 0 when it failed.
  using Work = std::function<int32_t(Slot&)>;

  static constexpr int32_t kWorkers = 2;

  ~OrderedWorkerStage() { Stop(); }

  bool started() const { return started_; }
  std::vector<Slot>& slots() { return ring_; }

  // 1, or 0 when the queue cannot be created (its code is the job's error).
  int32_t Start(Fill fill, Work work) {
    if (started_) return 1;
    started_ = true;
    if (CreateByteQueue(&queue_, kWorkers * sizeof(Slot*)) != 1) {
      ended_ = true;
      return 0;
    }
    ring_ = std::vector<Slot>(kWorkers + 1);
    fill_ = std::move(fill);
    work_ = std::move(work);
    feeder_ = std::thread([this] { Feed(); });
    return 1;
  }

  // 1 with the next slot in order, its worker joined (its result in the
  // slot), or 0 at the end, on a stop or when the stage could not start.
  int32_t Next(Slot** out) {
    *out = nullptr;
    if (queue_ == nullptr) return 0;
    for (;;) {
      if (!JobKeepsRunning()) return 0;
      if (queue_->stored.load() >= sizeof(Slot*)) break;
      // The feeder sets the flag after its last put.
      if (ended_.load() && queue_->stored.load() < sizeof(Slot*)) return 0;
      queue_->dataEvent.wait(kWaitStepMs);
    }
    Slot* slot = nullptr;
    if (ByteQueueGet(queue_, &slot, sizeof(Slot*)) != 1) return 0;
    if (slot->worker.joinable()) slot->worker.join();
    *out = slot;
    return 1;
  }

  // The job has been stopped (or its input ended) before this call. Joins
  // the feeder and every worker; the slots stay for the owner to free.
  void Stop() {
    if (!started_) return;
    while (feeder_.joinable() && !ended_.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (feeder_.joinable()) feeder_.join();
    if (queue_ != nullptr) {
      Slot* slot = nullptr;
      while (queue_->stored.load() >= sizeof(Slot*) &&
             ByteQueueGet(queue_, &slot, sizeof(Slot*)) == 1) {
        if (slot->worker.joinable()) slot->worker.join();
      }
      DestroyByteQueue(&queue_);
    }
    for (Slot& s : ring_) {
      if (s.worker.joinable()) s.worker.join();
    }
    started_ = false;
    ended_ = false;
  }

 private:
  static constexpr uint32_t kWaitStepMs = 250;

  void Feed() {
    uint32_t next = 0;
    while (JobKeepsRunning()) {
      if (queue_->free.load() < sizeof(Slot*)) {
        queue_->spaceEvent.wait(kWaitStepMs);
        continue;
      }
      Slot* slot = &ring_[next % ring_.size()];
      next += 1;
      if (fill_(*slot) != 1) break;
      slot->result = 0;
      slot->worker = std::thread([this, slot] { slot->result = work_(*slot); });
      if (ByteQueuePut(queue_, &slot, sizeof(Slot*)) != 1) {
        slot->worker.join();
        break;
      }
    }
    ended_ = true;
    // Wakes a consumer that waits on an empty queue.
    queue_->dataEvent.set();
  }

  ByteQueue* queue_ = nullptr;
  std::vector<Slot> ring_;
  Fill fill_;
  Work work_;
  std::thread feeder_;
  std::atomic<bool> ended_{false};
  bool started_ = false;
};
