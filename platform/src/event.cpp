/*
 * Implements a flag that threads wait on, guarded by a mutex, with a condition variable to wake
 * them.
 */
#include "plat/event.h"

#include <chrono>

namespace plat {

void Event::set() {
  {
    std::lock_guard<std::mutex> g(m_);
    set_ = true;
  }
  if (manual_) cv_.notify_all();
  else cv_.notify_one();
}

void Event::reset() {
  std::lock_guard<std::mutex> g(m_);
  set_ = false;
}

bool Event::isSet() const {
  std::lock_guard<std::mutex> g(m_);
  return set_;
}

WaitResult Event::wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lk(m_);
  auto ready = [this] { return set_; };
  if (timeoutMs == kInfinite) {
    cv_.wait(lk, ready);
  } else if (!cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), ready)) {
    return WaitResult::TimedOut;
  }
  // Auto-reset consumes the flag under the lock, so one set() releases one waiter.
  if (!manual_) set_ = false;
  return WaitResult::Signaled;
}

}  // namespace plat
