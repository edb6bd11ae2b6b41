#pragma once
// Events with manual or automatic reset and millisecond waits.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace plat {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

enum class WaitResult { Signaled, TimedOut };

class Event {
 public:
  // manualReset: stays signalled until reset(); otherwise one waiter is
  // released per set() and the event resets itself.
  explicit Event(bool manualReset = false, bool initiallySet = false)
      : manual_(manualReset), set_(initiallySet) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set();
  void reset();
  bool isSet() const;
  WaitResult wait(uint32_t timeoutMs = kInfinite);

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  const bool manual_;
  bool set_;
};

}  // namespace plat
