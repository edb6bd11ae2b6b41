#pragma once
// Worker threads. A thread "created suspended" is a Thread object that has
// not been started yet.
#include <cstdint>
#include <functional>
#include <memory>

namespace plat {

class Thread {
 public:
  Thread();
  ~Thread();  // joins a thread that is still running
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the body; false when a thread is already running or cannot be made.
  bool start(std::function<void()> body);
  bool started() const;
  bool finished() const;
  // Waits for the body to return; TimedOut leaves it running.
  bool join(uint32_t timeoutMs = 0xFFFFFFFFu);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace plat
