/*
 * Runs tasks one at a time on a helper thread. The owner calls hand, which first waits until the
 * previous task has finished; body takes the task out, runs it without the lock and then clears
 * open_. One condition variable serves both directions, so each side waits with its own predicate.
 */
#include "video/picture_copy_out.h"

#include <utility>

#include "common/job_timeline.h"

PictureCopyOut::~PictureCopyOut() { stop(); }

bool PictureCopyOut::start() {
  if (thread_) return true;
  stopping_ = false;
  auto thread = std::make_unique<plat::Thread>();
  if (!thread->start([this] { body(); })) return false;
  thread_ = std::move(thread);
  return true;
}

void PictureCopyOut::body() {
  job_timeline::NameThread("picture-copy-out");
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    wake_.wait(hold, [this] { return stopping_ || task_ != nullptr; });
    if (task_ == nullptr) return;  // stopping with nothing open
    std::function<void()> task = std::move(task_);
    // A moved-from std::function has an unspecified state, and the wait above tests it for null.
    task_ = nullptr;
    hold.unlock();
    task();
    hold.lock();
    open_ = false;
    wake_.notify_all();
  }
}

void PictureCopyOut::hand(std::function<void()> task) {
  // Without a thread the task runs at once on the caller.
  if (!thread_) {
    task();
    return;
  }
  std::unique_lock<std::mutex> hold(lock_);
  if (open_) {
    job_timeline::Span wait("wait-copy-out");
    wake_.wait(hold, [this] { return !open_; });
  }
  task_ = std::move(task);
  open_ = true;
  wake_.notify_all();
}

void PictureCopyOut::waitIdle() {
  if (!thread_) return;
  std::unique_lock<std::mutex> hold(lock_);
  if (!open_) return;
  job_timeline::Span wait("wait-copy-out");
  wake_.wait(hold, [this] { return !open_; });
}

void PictureCopyOut::stop() {
  if (!thread_) return;
  waitIdle();
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_->join();
  thread_.reset();
}
