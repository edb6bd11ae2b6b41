/*
 * Counts the threads of the process through Linux's /proc and runs a step under a time limit; the
 * two waiting counters poll every 50 ms, at most 40 times.
 */
#include "hdtk_test/threads.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

namespace hdtk_test {

int ThreadCount() {
  int n = 0;
  // The kernel lists one entry per thread here, the calling one included.
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)e;
    ++n;
  }
  return n;
}

int ThreadCountBackTo(int expected) {
  int n = ThreadCount();
  for (int i = 0; i < 40 && n != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    n = ThreadCount();
  }
  return n;
}

int SettledThreadCount() {
  int n = ThreadCount();
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int m = ThreadCount();
    // Two equal readings 50 ms apart count as settled.
    if (m == n) break;
    n = m;
  }
  return n;
}

void FinishWithin(std::chrono::seconds limit, const char* what, const std::function<void()>& step) {
  std::packaged_task<void()> task(step);
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  if (done.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not return within %lld s: a thread waits for ever\n", what,
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    // Leaves without destructors, as destroying the still joinable runner would call
    // std::terminate.
    std::_Exit(1);
  }
  runner.join();
  // Rethrows here what step threw; the thread is already joined by then.
  done.get();
}

}  // namespace hdtk_test
