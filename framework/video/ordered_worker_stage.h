#pragma once
// The form shared by the picture stages that run one worker per picture and
// hand the results on in source order: a ring of n + 1 slots, a queue of at
// most n filled slots, a feeder thread that fills a slot, hands it to its
// worker and queues it, and a consumer that takes the slots in order and
// waits for their workers. The consumer reads slot n + 1 while n are
// queued, so a slot is never refilled while its result is still being read.
// Each slot keeps one worker thread for the whole run: a picture is handed
// to it and waited for as a thread started for it would be started and
// joined, without a thread's start and end for every picture. The feeder
// fills the next pictures into spare slots while the queue is full and
// moves the oldest into the ring when room comes, so that the fill's own
// work (a pull and a conversion) is off the path between a slot's release
// and its next worker's start; the pictures keep their order. Only the filled
// input moves (Slot::TakeFilled): what a worker writes into stays with its
// ring slot, so each target buffer serves every third picture as before (a
// mapping blends a partly covered edge row into what its target held).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/byte_queue.h"
#include "common/job_timeline.h"
#include "common/job_words.h"

// A slot type also has TakeFilled(Slot& spare): swaps the fill's part of
// the two slots (the pictures and buffers the fill writes).
struct OrderedSlot {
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
  // The ring's slots and the feeder's spares, for the owner to free.
  std::vector<Slot>& slots() { return ring_; }

  // 1, or 0 when the queue cannot be created (its code is the job's error).
  int32_t Start(Fill fill, Work work) {
    if (started_) return 1;
    started_ = true;
    if (CreateByteQueue(&queue_, kWorkers * sizeof(Slot*)) != 1) {
      ended_ = true;
      return 0;
    }
    ring_ = std::vector<Slot>(kRing + kSpares);
    fill_ = std::move(fill);
    work_ = std::move(work);
    // Every worker exists before the first thread starts: a thread reads
    // the table, so the table must not grow under it.
    workers_.clear();
    for (size_t i = 0; i < kRing; ++i) {
      workers_.push_back(std::make_unique<Worker>());
    }
    for (size_t i = 0; i < kRing; ++i) {
      workers_[i]->thread = std::thread([this, i] { Run(i); });
    }
    feeder_ = std::thread([this] { Feed(); });
    return 1;
  }

  // 1 with the next slot in order, its worker done (its result in the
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
    job_timeline::Span wait("wait-stage");
    WaitDone(IndexOf(slot));
    *out = slot;
    return 1;
  }

  // The job has been stopped (or its input ended) before this call. Joins
  // the feeder and every worker, each after its last picture; the slots
  // stay for the owner to free.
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
        WaitDone(IndexOf(slot));
      }
      DestroyByteQueue(&queue_);
    }
    for (std::unique_ptr<Worker>& w : workers_) {
      {
        std::lock_guard<std::mutex> hold(w->lock);
        w->quit = true;
      }
      w->wake.notify_all();
      if (w->thread.joinable()) w->thread.join();
    }
    workers_.clear();
    started_ = false;
    ended_ = false;
  }

 private:
  static constexpr uint32_t kWaitStepMs = 250;
  // Ring slots, each with its worker; the spares follow them.
  static constexpr size_t kRing = kWorkers + 1;
  static constexpr uint32_t kSpares = 2;

  struct Worker {
    std::thread thread;
    std::mutex lock;
    std::condition_variable wake;
    bool posted = false;  // a picture waits for the worker
    bool busy = false;    // from the hand-over to the end of the work
    bool quit = false;    // after any picture still handed over
  };

  size_t IndexOf(const Slot* slot) const { return size_t(slot - ring_.data()); }

  void Post(size_t i) {
    Worker& w = *workers_[i];
    {
      std::lock_guard<std::mutex> hold(w.lock);
      w.posted = true;
      w.busy = true;
    }
    w.wake.notify_all();
  }

  void WaitDone(size_t i) {
    Worker& w = *workers_[i];
    std::unique_lock<std::mutex> hold(w.lock);
    w.wake.wait(hold, [&w] { return !w.busy; });
  }

  void Run(size_t i) {
    Worker& w = *workers_[i];
    job_timeline::NameThread("stage-worker");
    std::unique_lock<std::mutex> hold(w.lock);
    for (;;) {
      w.wake.wait(hold, [&w] { return w.posted || w.quit; });
      if (!w.posted) break;
      w.posted = false;
      hold.unlock();
      {
        job_timeline::Span busy("work");
        ring_[i].result = work_(ring_[i]);
      }
      hold.lock();
      w.busy = false;
      w.wake.notify_all();
    }
  }

  void Feed() {
    uint32_t next = 0;
    // Filled spares, handed over oldest first from ring_[kRing + head].
    uint32_t head = 0, filled = 0;
    bool inputEnded = false;
    job_timeline::NameThread("stage-feed");
    while (JobKeepsRunning()) {
      const bool room = queue_->free.load() >= sizeof(Slot*);
      if (room && filled > 0) {
        // Room in the queue means the consumer has left this slot: its
        // fill buffers go to the spare for a later fill.
        Slot* slot = &ring_[next % kRing];
        next += 1;
        slot->TakeFilled(ring_[kRing + head]);
        head = (head + 1) % kSpares;
        filled -= 1;
        slot->result = 0;
        Post(IndexOf(slot));
        if (ByteQueuePut(queue_, &slot, sizeof(Slot*)) != 1) {
          WaitDone(IndexOf(slot));
          break;
        }
        continue;
      }
      if (!inputEnded && filled < kSpares) {
        job_timeline::Span filling("fill");
        if (fill_(ring_[kRing + (head + filled) % kSpares]) == 1) {
          filled += 1;
        } else {
          inputEnded = true;
        }
        continue;
      }
      if (inputEnded && filled == 0) break;
      job_timeline::Span wait("wait-space");
      queue_->spaceEvent.wait(kWaitStepMs);
    }
    ended_ = true;
    // Wakes a consumer that waits on an empty queue.
    queue_->dataEvent.set();
  }

  ByteQueue* queue_ = nullptr;
  std::vector<Slot> ring_;
  Fill fill_;
  Work work_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::thread feeder_;
  std::atomic<bool> ended_{false};
  bool started_ = false;
};
