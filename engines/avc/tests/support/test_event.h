#pragma once
// An auto-reset event for tests that run picture encoders on threads: a
// flag under a mutex, consumed by the wait that sees it.
#include <condition_variable>
#include <mutex>

#include "avce_param.h"

namespace avce_test {

struct AutoResetEvent {
  std::mutex m;
  std::condition_variable cv;
  bool signalled = false;
};

inline void* create_event() { return new AutoResetEvent; }
inline void close_event(void* h) { delete static_cast<AutoResetEvent*>(h); }
inline void set_event(void* h) {
  auto* e = static_cast<AutoResetEvent*>(h);
  {
    std::lock_guard<std::mutex> l(e->m);
    e->signalled = true;
  }
  e->cv.notify_one();
}
inline void wait_event(void* h) {
  auto* e = static_cast<AutoResetEvent*>(h);
  std::unique_lock<std::mutex> l(e->m);
  e->cv.wait(l, [e] { return e->signalled; });
  e->signalled = false;
}

inline avce_event_fns test_events() { return {create_event, close_event, set_event, wait_event}; }

}  // namespace avce_test
