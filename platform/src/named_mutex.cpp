/*
 * Builds a re-entrant mutex shared by name from two layers: owner_, guarded by m_, picks one
 * thread among those using this object, then a file lock picks one among the open handles. lock()
 * takes the layers in that order and unlock() releases them in reverse. Locking fails until open()
 * has succeeded.
 */
#include "plat/named_mutex.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "named_object.h"
#include "plat/clock.h"

namespace plat {

NamedMutex::NamedMutex() : file_(std::make_unique<detail::ObjectLockFile>()) {}

NamedMutex::~NamedMutex() { close(); }

bool NamedMutex::open(std::string_view name) {
  close();
  existed_ = false;
  if (!file_->beginOpen("mutex", name, &existed_)) {
    error_ = file_->error();
    return false;
  }
  file_->endOpen();
  return true;
}

bool NamedMutex::isOpen() const { return file_->isOpen(); }

LockResult NamedMutex::lock(uint32_t timeoutMs) {
  if (!file_->isOpen()) return LockResult::Failed;
  const auto me = std::this_thread::get_id();
  const uint64_t start = monotonicMs();
  std::unique_lock<std::mutex> lk(m_);
  if (owner_ == me) {
    ++depth_;
    return LockResult::Acquired;
  }
  // First among the threads that share this handle (the file lock belongs
  // to the open file, not to a thread) ...
  auto free = [this] { return owner_ == std::thread::id(); };
  if (timeoutMs == kInfinite) {
    cv_.wait(lk, free);
  } else if (!cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), free)) {
    return LockResult::TimedOut;
  }
  // Claiming owner_ before releasing m_ keeps this object's other threads waiting while this one
  // tries for the file lock.
  owner_ = me;
  lk.unlock();

  // ... then among the open handles of the name.
  bool got = false;
  bool failed = false;
  if (timeoutMs == kInfinite) {
    got = file_->lockWait(detail::ObjectLockFile::kOwner);
    failed = !got;
  } else {
    // The file lock is polled, with sleeps growing from 1 to 10 ms and cut to the time left. Both
    // layers share one timeout, since start was read before the first wait.
    uint32_t step = 1;
    for (;;) {
      got = file_->tryLock(detail::ObjectLockFile::kOwner);
      if (got) break;
      if (errno != EAGAIN && errno != EACCES) {
        failed = true;
        break;
      }
      uint64_t spent = monotonicMs() - start;
      if (spent >= timeoutMs) break;
      sleepMs(static_cast<uint32_t>(std::min<uint64_t>(step, timeoutMs - spent)));
      if (step < 10) ++step;
    }
  }

  lk.lock();
  // Ownership was claimed early, so a failed try must hand it back and wake a waiting thread.
  if (!got) {
    owner_ = std::thread::id();
    lk.unlock();
    cv_.notify_one();
    return failed ? LockResult::Failed : LockResult::TimedOut;
  }
  depth_ = 1;
  return LockResult::Acquired;
}

bool NamedMutex::unlock() {
  std::unique_lock<std::mutex> lk(m_);
  if (!file_->isOpen() || owner_ != std::this_thread::get_id()) return false;
  // Nested locks only count down here; the file lock goes with the last one.
  if (--depth_ > 0) return true;
  file_->unlock(detail::ObjectLockFile::kOwner);
  owner_ = std::thread::id();
  lk.unlock();
  cv_.notify_one();
  return true;
}

void NamedMutex::close() {
  std::lock_guard<std::mutex> g(m_);
  file_->close();  // gives up ownership together with the file
  owner_ = std::thread::id();
  depth_ = 0;
}

}  // namespace plat
