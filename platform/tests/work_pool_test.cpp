#include "plat/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// Every item runs exactly once, on the caller and the helpers, and the
// helpers end with the last user.
TEST(WorkPool, EveryItemRunsOnceAndTheHelpersEndWithTheLastUser) {
  plat::forceIdleProcessorsForTest(4);
  plat::attachWorkPool(3);
  plat::attachWorkPool(2);  // a second user: still three helpers
  EXPECT_EQ(plat::workPoolThreads(), 3);
  for (int n : {0, 1, 2, 7, 200}) {
    std::vector<std::atomic<int>> runs(size_t(n) + 1);
    plat::runOnWorkPool(n, [&](int k) { runs[size_t(k)].fetch_add(1); });
    for (int k = 0; k < n; ++k) EXPECT_EQ(runs[size_t(k)].load(), 1) << n << " " << k;
    EXPECT_EQ(runs[size_t(n)].load(), 0) << n;
  }
  plat::detachWorkPool();
  EXPECT_EQ(plat::workPoolThreads(), 3);
  plat::detachWorkPool();
  EXPECT_EQ(plat::workPoolThreads(), 0);
  // Without helpers the caller runs the items itself, in order.
  std::vector<int> order;
  plat::runOnWorkPool(4, [&](int k) { order.push_back(k); });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  plat::forceIdleProcessorsForTest(0);
}

// Several callers at once, each with items that wait for the item before
// them (taken earlier, so running): all finish, however the helpers are
// shared out, even with fewer helpers than waiting items.
TEST(WorkPool, CallersAtOnceWithItemsWaitingForEarlierOnesAllFinish) {
  plat::forceIdleProcessorsForTest(3);
  plat::attachWorkPool(2);
  std::vector<std::thread> callers;
  std::atomic<int> finished{0};
  for (int c = 0; c < 4; ++c)
    callers.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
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
  plat::detachWorkPool();
  EXPECT_EQ(plat::workPoolThreads(), 0);
  plat::forceIdleProcessorsForTest(0);
}
