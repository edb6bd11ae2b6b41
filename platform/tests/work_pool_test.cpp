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

namespace {

// A thread of an owner (group) lent while it waits for another of the
// owner's threads, for the life of the object.
class Waiting {
 public:
  explicit Waiting(const void* group)
      : thread_([this, group] {
          ran_ = std::this_thread::get_id();
          plat::lendWaitingThread(&released_, group);
        }) {
    while (plat::workPoolHelpers(group) == plat::workPoolLenders()) std::this_thread::yield();
  }
  ~Waiting() { release(); }
  void release() {
    plat::releaseWorkPoolLenders(&released_);
    if (thread_.joinable()) thread_.join();
  }
  std::thread::id id() const { return ran_; }

 private:
  int released_ = 0;
  std::thread::id ran_;
  std::thread thread_;
};

}  // namespace

// With no processor to spare, a waiting thread still runs its own group's
// items (it stands for itself), while a thread lent the ordinary way runs
// none; items of another group, or of none, it never runs, even with
// processors to spare.
TEST(WorkPool, AWaitingThreadRunsOnlyItsGroupsItemsAndNeedsNoSpareProcessor) {
  plat::forceIdleProcessorsForTest(-1);
  int mine = 0, other = 0;
  {
    Lent lent(1);
    Waiting waiting(&mine);
    EXPECT_EQ(plat::workPoolLenders(), 1);
    EXPECT_EQ(plat::workPoolHelpers(&mine), 2);
    EXPECT_EQ(plat::workPoolHelpers(&other), 1);
    const std::thread::id caller = std::this_thread::get_id();
    for (const void* group : {static_cast<const void*>(&mine), static_cast<const void*>(&other),
                              static_cast<const void*>(nullptr)}) {
      // Other groups' items are handed out only with processors to spare,
      // to the ordinary lent thread.
      plat::forceIdleProcessorsForTest(group == &mine ? -1 : 4);
      plat::setWorkPoolGroup(group);
      for (int round = 0; round < 20; ++round) {
        std::atomic<int> byWaiting{0}, byOthers{0};
        std::vector<std::atomic<int>> runs(8);
        plat::runOnWorkPool(8, [&](int k) {
          runs[size_t(k)].fetch_add(1);
          const std::thread::id me = std::this_thread::get_id();
          if (me == waiting.id()) {
            byWaiting.fetch_add(1);
          } else if (me != caller) {
            byOthers.fetch_add(1);
          } else if (k == 0 && group == &mine) {
            // The caller's first item waits (a while) until the waiting
            // thread ran one.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (byWaiting.load() == 0 && std::chrono::steady_clock::now() < until)
              std::this_thread::yield();
          } else {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
        });
        for (auto& r : runs) ASSERT_EQ(r.load(), 1);
        if (group == &mine) {
          EXPECT_GT(byWaiting.load(), 0);
          EXPECT_EQ(byOthers.load(), 0);
        } else {
          EXPECT_EQ(byWaiting.load(), 0);
        }
      }
    }
    // Another group's items handed out while the waiting thread is busy
    // with its own group's: it moves on to none of them.
    plat::forceIdleProcessorsForTest(4);
    std::atomic<bool> stop{false};
    std::atomic<int> strayed{0};
    std::thread otherCaller([&] {
      plat::setWorkPoolGroup(&other);
      while (!stop.load())
        plat::runOnWorkPool(8, [&](int) {
          if (std::this_thread::get_id() == waiting.id()) strayed.fetch_add(1);
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        });
    });
    plat::setWorkPoolGroup(&mine);
    for (int round = 0; round < 200; ++round)
      plat::runOnWorkPool(8,
                          [&](int) { std::this_thread::sleep_for(std::chrono::microseconds(50)); });
    stop = true;
    otherCaller.join();
    EXPECT_EQ(strayed.load(), 0);
    plat::setWorkPoolGroup(nullptr);
    // Released, it returns, and no helper of the group is left.
    waiting.release();
    EXPECT_EQ(plat::workPoolHelpers(&mine), 1);
  }
  // A waiting thread lent with a flag already raised returns at once.
  int released = 0;
  plat::releaseWorkPoolLenders(&released);
  plat::lendWaitingThread(&released, &mine);
  plat::rearmWorkPoolLenders(&released);
  EXPECT_EQ(released, 0);
  plat::forceIdleProcessorsForTest(0);
}

// Two threads of one owner taking turns, as an encoder's coder and its
// prediction thread do: each lends itself while the other works, released
// when the other hands back; every item of either runs once, and neither
// waits for ever, however the releases and rearmings fall.
TEST(WorkPool, TwoThreadsOfAGroupLendingInTurnNeverLoseARelease) {
  plat::forceIdleProcessorsForTest(-1);
  int group = 0;
  int busyReleased = 1, idleReleased = 1;
  std::atomic<int> state{0};  // 0 idle, 1 asked, 2 done, 3 quit
  std::atomic<int> items{0};
  std::thread ahead([&] {
    plat::setWorkPoolGroup(&group);
    for (;;) {
      plat::rearmWorkPoolLenders(&idleReleased);
      int s = state.load();
      if (s != 1 && s != 3) plat::lendWaitingThread(&idleReleased, &group);
      while ((s = state.load()) != 1 && s != 3) std::this_thread::yield();
      if (s == 3) return;
      plat::runOnWorkPool(6, [&](int) { items.fetch_add(1); });
      plat::releaseWorkPoolLenders(&busyReleased);
      state.store(2);
    }
  });
  plat::setWorkPoolGroup(&group);
  for (int round = 0; round < 500; ++round) {
    plat::rearmWorkPoolLenders(&busyReleased);
    state.store(1);
    plat::releaseWorkPoolLenders(&idleReleased);
    if (state.load() != 2) plat::lendWaitingThread(&busyReleased, &group);
    while (state.load() != 2) std::this_thread::yield();
    state.store(0);
    plat::runOnWorkPool(4, [&](int) { items.fetch_add(1); });
  }
  state.store(3);
  plat::releaseWorkPoolLenders(&idleReleased);
  ahead.join();
  plat::setWorkPoolGroup(nullptr);
  EXPECT_EQ(items.load(), 500 * 10);
  plat::forceIdleProcessorsForTest(0);
}
