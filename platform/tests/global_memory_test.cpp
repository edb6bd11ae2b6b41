/*
 * Takes a block through allocation, nested locks and release, and checks that null and foreign
 * pointers are refused.
 */
#include "plat/global_memory.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(GlobalMemory, BlockIsZeroedLockedAndFreed) {
  plat::GlobalHandle h = plat::GlobalAlloc(plat::kGlobalHandleFlags, 1000);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(plat::GlobalSize(h), 1000u);
  auto* p = static_cast<unsigned char*>(plat::GlobalLock(h));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(p[i], 0) << i;
  std::memset(p, 7, 1000);
  // A second lock reaches the same bytes; unlock reports the remaining lock.
  EXPECT_EQ(plat::GlobalLock(h), p);
  EXPECT_TRUE(plat::GlobalUnlock(h));
  // False here means the count went from 1 to 0, not that the unlock failed.
  EXPECT_FALSE(plat::GlobalUnlock(h));
  EXPECT_FALSE(plat::GlobalUnlock(h));  // not locked: no count below 0
  EXPECT_EQ(plat::GlobalFree(h), nullptr);
}

TEST(GlobalMemory, NullAndStrayHandlesAreRefused) {
  EXPECT_EQ(plat::GlobalLock(nullptr), nullptr);
  EXPECT_EQ(plat::GlobalSize(nullptr), 0u);
  EXPECT_EQ(plat::GlobalFree(nullptr), nullptr);
  alignas(16) unsigned char stray[64] = {};
  EXPECT_EQ(plat::GlobalLock(stray), nullptr);
  // A refused free hands the handle back, while success gives null, so freeing null reads the same
  // as a success.
  EXPECT_EQ(plat::GlobalFree(stray), static_cast<plat::GlobalHandle>(stray));
}
