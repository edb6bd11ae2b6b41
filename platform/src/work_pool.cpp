#include "plat/work_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "plat/system.h"

namespace plat {
namespace {

struct Task {
  const std::function<void(int)>* body;
  int n;
  int next = 0;  // the next item to hand out
  int done = 0;
  int room = 0;     // helpers that may work on it at once
  int working = 0;  // helpers in one of its items now
  Task* link = nullptr;
  std::condition_variable finished;
};

struct Pool {
  std::mutex m;
  std::condition_variable work;
  Task* first = nullptr;  // tasks with items left, oldest first
  // Time lent threads spent in items since the last measure.
  std::atomic<int64_t> busy_ns{0};
  Task* last = nullptr;
  // Changed under m; read without it to leave at once when none is lent.
  std::atomic<int> lenders{0};
  // Lent threads in an item now (under m), and how many may be at once:
  // the processors the system had to spare, measured by the callers.
  int busy = 0;
  int allowance = 0;

  // Takes the next item of t (under m); unlinks t when it was its last.
  int take(Task* t) {
    const int k = t->next++;
    if (t->next == t->n) {
      // Only the first task can be exhausted by helpers; the caller may
      // exhaust its own anywhere in the list.
      Task** at = &first;
      Task* before = nullptr;
      while (*at != t) before = *at, at = &(*at)->link;
      *at = t->link;
      if (last == t) last = before;
    }
    return k;
  }

  // The oldest task with items left and room for a helper (under m).
  Task* open_task() {
    for (Task* t = first; t; t = t->link)
      if (t->working < t->room) return t;
    return nullptr;
  }

  void lend(int* released) {
    std::unique_lock<std::mutex> lock(m);
    ++lenders;
    for (;;) {
      Task* t = nullptr;
      work.wait(lock, [&] { return *released || (busy < allowance && (t = open_task())); });
      if (*released) break;
      const int k = take(t);
      ++t->working;
      ++busy;
      lock.unlock();
      const auto from = std::chrono::steady_clock::now();
      (*t->body)(k);
      busy_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now() - from)
                     .count();
      lock.lock();
      --busy;
      --t->working;
      // Told while the lock is held: the caller cannot see the count and
      // leave (ending t) before the notice is given.
      if (++t->done == t->n) t->finished.notify_one();
    }
    --lenders;
  }
};

Pool& pool() {
  static Pool p;
  return p;
}

std::atomic<int> g_forced_idle{0};

// The processors lent threads may use at once, measured at most every
// 50 ms (between measures the last figure stands): those the system left
// idle over the last period, and those the lent threads themselves kept
// busy then, which are theirs to keep. None beyond the idle ones while
// more threads are runnable than there are processors: a lent thread would
// then take a processor from a busy worker of some job. All processors
// when the kernel's counters cannot be read.
int spare_processors(Pool& p) {
  if (const int forced = g_forced_idle.load()) return forced;
  static std::mutex m;
  static uint64_t last_idle = 0, last_total = 0;
  static std::chrono::steady_clock::time_point last_time;
  static int spare = processorCount();
  std::lock_guard<std::mutex> lock(m);
  const auto now = std::chrono::steady_clock::now();
  if (last_total && now - last_time < std::chrono::milliseconds(50)) return spare;
  FILE* f = std::fopen("/proc/stat", "r");
  if (!f) return spare;
  unsigned long long v[8] = {};
  const int got = std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2],
                              &v[3], &v[4], &v[5], &v[6], &v[7]);
  // The threads running or waiting for a processor now, this one included.
  int running = -1;
  char line[512];
  while (got >= 5 && std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "procs_running %d", &running) == 1) break;
    // A line longer than the buffer (the interrupt counts) is read on in
    // pieces, none of which starts with the word.
  }
  std::fclose(f);
  if (got < 5) return spare;
  uint64_t total = 0;
  for (unsigned long long x : v) total += x;
  const uint64_t idle_time = v[3] + v[4];  // idle and waiting for input
  const int64_t busy_ns = p.busy_ns.exchange(0);
  if (last_total && total > last_total) {
    const int processors = processorCount();
    const double share = double(idle_time - last_idle) / double(total - last_total);
    const int idle = int(share * processors + 0.5);
    const double period_ns =
        double(std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_time).count());
    const int lent = period_ns > 0 ? int(double(busy_ns) / period_ns + 0.5) : 0;
    spare = running > processors ? idle : std::min(idle + lent, processors);
  }
  last_idle = idle_time;
  last_total = total;
  last_time = now;
  return spare;
}

}  // namespace

void forceIdleProcessorsForTest(int n) { g_forced_idle = n; }

void lendToWorkPool(int* released) { pool().lend(released); }

void releaseWorkPoolLenders(int* released) {
  Pool& p = pool();
  {
    std::lock_guard<std::mutex> lock(p.m);
    *released = 1;
  }
  p.work.notify_all();
}

int workPoolLenders() { return pool().lenders.load(); }

void runOnWorkPool(int n, const std::function<void(int)>& body) {
  if (n <= 0) return;
  Pool& p = pool();
  if (p.lenders.load(std::memory_order_relaxed) == 0) {
    for (int k = 0; k < n; ++k) body(k);
    return;
  }
  if (n == 1) {
    body(0);
    return;
  }
  // Helpers only on processors the system has to spare: on a loaded
  // machine a helper that took an item may wait for a processor while the
  // caller waits for it.
  const int spare = spare_processors(p);
  const int room = std::min(n - 1, spare);
  std::unique_lock<std::mutex> lock(p.m);
  p.allowance = spare;
  if (p.lenders == 0 || room <= 0) {
    lock.unlock();
    for (int k = 0; k < n; ++k) body(k);
    return;
  }
  Task t;
  t.body = &body;
  t.n = n;
  t.room = room;
  if (p.last)
    p.last->link = &t;
  else
    p.first = &t;
  p.last = &t;
  // Wakes as many lent threads as may work on it.
  const int wanted = room, helpers = p.lenders.load();
  lock.unlock();
  if (wanted >= helpers)
    p.work.notify_all();
  else
    for (int i = 0; i < wanted; ++i) p.work.notify_one();
  lock.lock();
  while (t.next < t.n) {
    const int k = p.take(&t);
    lock.unlock();
    body(k);
    lock.lock();
    ++t.done;
  }
  t.finished.wait(lock, [&] { return t.done == t.n; });
}

}  // namespace plat
