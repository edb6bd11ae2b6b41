#pragma once
#include <cstdint>

namespace plat {

// Monotonic milliseconds since an arbitrary start; never goes back.
uint64_t monotonicMs();
// The same clock cut to 32 bits, for code that keeps tick counts in words.
inline uint32_t tickCount() { return static_cast<uint32_t>(monotonicMs()); }
void sleepMs(uint32_t ms);

// The sleep before the next check of a polled wait that has lasted
// waitedMs so far: 1 ms at first, an eighth of the time waited later, never
// more than the wait's own step. A wait whose condition comes true soon
// sees it within about a millisecond instead of at the end of a whole step,
// and a long one still wakes no more than about eight times per doubling
// of its length before it settles at the step.
inline uint32_t pollStepMs(uint64_t waitedMs, uint32_t stepMs) {
  const uint64_t grown = 1 + waitedMs / 8;
  return grown < stepMs ? static_cast<uint32_t>(grown) : stepMs;
}

// One polled wait: each call sleeps pollStepMs of the time since the
// wait's construction.
class PollSleep {
 public:
  explicit PollSleep(uint32_t stepMs) : step_(stepMs), start_(monotonicMs()) {}
  void operator()() const { sleepMs(pollStepMs(monotonicMs() - start_, step_)); }

 private:
  uint32_t step_;
  uint64_t start_;
};

}  // namespace plat
