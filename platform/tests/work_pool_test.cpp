#include "plat/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Threads lent to the pool for the life of the object, as a job's idle
// workers lend theirs.
class Lent {
 public:
  explicit Lent(int n) {
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { plat::lendToWorkPool(&released_); });
    while (plat::workPoolLenders() < n) std::this_thread::yield();
  }
  ~Lent() { release(); }
  void release() {
    plat::releaseWorkPoolLenders(&released_);
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  int released_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace

// Every item runs exactly once, on the caller and the lent threads; the
// lent threads take part (a caller's item waits until another thread has
// run one), and all return when released.
TEST(WorkPool, EveryItemRunsOnceAndLentThreadsReturnWhenReleased) {
  plat::forceIdleProcessorsForTest(4);
  {
    Lent lent(3);
    EXPECT_EQ(plat::workPoolLenders(), 3);
    for (int n : {0, 1, 2, 7, 200}) {
      std::vector<std::atomic<int>> runs(size_t(n) + 1);
      const std::thread::id caller = std::this_thread::get_id();
      std::atomic<int> elsewhere{0};
      plat::runOnWorkPool(n, [&](int k) {
        runs[size_t(k)].fetch_add(1);
        if (std::this_thread::get_id() != caller) {
          elsewhere.fetch_add(1);
        } else if (k == 0 && n > 1) {
          // The caller took the first item: another thread runs a later one.
          while (elsewhere.load() == 0) std::this_thread::yield();
        }
      });
      for (int k = 0; k < n; ++k) EXPECT_EQ(runs[size_t(k)].load(), 1) << n << " " << k;
      EXPECT_EQ(runs[size_t(n)].load(), 0) << n;
    }
    lent.release();
    EXPECT_EQ(plat::workPoolLenders(), 0);
  }
  // Without lent threads the caller runs the items itself, in order; a
  // thread lent with a flag already raised returns at once.
  std::vector<int> order;
  plat::runOnWorkPool(4, [&](int k) { order.push_back(k); });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  int released = 0;
  plat::releaseWorkPoolLenders(&released);
  plat::lendToWorkPool(&released);
  EXPECT_EQ(plat::workPoolLenders(), 0);
  plat::forceIdleProcessorsForTest(0);
}

// Several callers at once, each with items that wait for the item before
// them (taken earlier, so running): all finish, however the lent threads
// are shared out, even with fewer of them than waiting items; two owners'
// threads released one after the other.
TEST(WorkPool, CallersAtOnceWithItemsWaitingForEarlierOnesAllFinish) {
  plat::forceIdleProcessorsForTest(3);
  Lent first(1), second(1);
  std::vector<std::thread> callers;
  std::atomic<int> finished{0};
  for (int c = 0; c < 4; ++c)
    callers.emplace_back([&, c] {
      for (int round = 0; round < 20; ++round) {
        if (c == 0 && round == 10) first.release();
        std::vector<std::atomic<int>> done(16);
        plat::runOnWorkPool(16, [&](int k) {
          if (k > 0)
            while (!done[size_t(k - 1)].load()) std::this_thread::yield();
          done[size_t(k)].store(1);
        });
        for (auto& d : done) ASSERT_EQ(d.load(), 1);
      }
      finished.fetch_add(1);
    });
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(finished.load(), 4);
  second.release();
  EXPECT_EQ(plat::workPoolLenders(), 0);
  plat::forceIdleProcessorsForTest(0);
}

// The processors to spare bound the lent threads in items at once over
// all callers together, not for each caller: with two to spare, six lent
// threads and three callers, at most two lent threads work at a time.
TEST(WorkPool, SpareProcessorsBoundTheLentThreadsOfAllCallersTogether) {
  plat::forceIdleProcessorsForTest(2);
  Lent lent(6);
  std::atomic<int> inside{0}, most{0}, lentRuns{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < 3; ++c)
    callers.emplace_back([&] {
      const std::thread::id caller = std::this_thread::get_id();
      for (int round = 0; round < 5; ++round)
        plat::runOnWorkPool(12, [&](int) {
          if (std::this_thread::get_id() == caller) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return;
          }
          const int now = inside.fetch_add(1) + 1;
          int seen = most.load();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          lentRuns.fetch_add(1);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          inside.fetch_sub(1);
        });
    });
  for (std::thread& t : callers) t.join();
  lent.release();
  EXPECT_GT(lentRuns.load(), 0);
  EXPECT_LE(most.load(), 2);
  plat::forceIdleProcessorsForTest(0);
}
