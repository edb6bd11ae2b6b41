/*
 * Runs one function on a std::thread and adds a join with a timeout, by waiting on an event that
 * the thread sets once the body has returned.
 */
#include "plat/thread.h"

#include <thread>

#include "plat/event.h"

namespace plat {

struct Thread::State {
  std::thread t;
  Event done{true, false};
  bool started = false;
};

Thread::Thread() : s_(std::make_unique<State>()) {}

Thread::~Thread() {
  if (s_->t.joinable()) s_->t.join();
}

bool Thread::start(std::function<void()> body) {
  if (s_->started) return false;
  try {
    s_->t = std::thread([st = s_.get(), body = std::move(body)] {
      body();
      st->done.set();
    });
  } catch (...) {
    return false;
  }
  s_->started = true;
  return true;
}

bool Thread::started() const { return s_->started; }

bool Thread::finished() const { return s_->done.isSet(); }

bool Thread::join(uint32_t timeoutMs) {
  if (!s_->started) return true;
  if (s_->done.wait(timeoutMs) == WaitResult::TimedOut) return false;
  // Setting done is the thread's last step, so this join waits only for its exit.
  if (s_->t.joinable()) s_->t.join();
  return true;
}

}  // namespace plat
