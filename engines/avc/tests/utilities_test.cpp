// Random table and draws, macroblock walk, aligned blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "record.h"
#include "support/aligned_alloc.h"
#include "support/mb_address.h"
#include "support/random.h"
#include "support/sys.h"

namespace {

TEST(RandomTable, FixedStartAndUnchangedByOtherEncoders) {
  avce_random_fill();
  const uint16_t* t = avce_random_table();
  EXPECT_EQ(41, t[0]);
  EXPECT_EQ(18467, t[1]);
  EXPECT_EQ(6334, t[2]);
  EXPECT_EQ(26500, t[3]);
  // The copy is taken before two encoders are initialised on separate threads, so a table refilled
  // with other values would show in the comparison.
  std::vector<uint16_t> before(t, t + avce_random_table_size);
  auto init_one = [] {
    avce_encoder_param p = avce_test::base_record();
    avce_test::Handle h(&p);
    EXPECT_TRUE(h.e);
  };
  std::thread a(init_one), b(init_one);
  a.join();
  b.join();
  EXPECT_EQ(0, std::memcmp(before.data(), t, before.size() * sizeof(uint16_t)));
}

TEST(RandomDraws, InRangeAndRepeatableForEqualSeeds) {
  avce_random_fill();
  avce_picture_encoder a{}, b{};
  avce_random_seed(&a, 7);
  avce_random_seed(&b, 7);
  // Both ends of a range are inclusive, so {3, 3} can only give 3, and {-6, 6} covers a negative
  // lower end.
  const int32_t ranges[][2] = {{0, 5000}, {0, 14}, {-6, 6}, {3, 3}};
  for (int i = 0; i < 2000; ++i) {
    // As 4 divides 32, a slot meets the same range each time it comes round: slot 5 draws from {0,
    // 14} only. What varies between its draws is the state kept in the encoder.
    int slot = i % 32;
    auto& r = ranges[i % 4];
    int32_t va = avce_random(&a, slot, r[0], r[1]);
    int32_t vb = avce_random(&b, slot, r[0], r[1]);
    EXPECT_EQ(va, vb);
    EXPECT_GE(va, r[0]);
    EXPECT_LE(va, r[1]);
  }
  // The seed rotates the counter bases by the coding number.
  avce_picture_encoder c{};
  avce_random_seed(&c, 33);
  EXPECT_EQ(0u, c.random_counter[1]);
  EXPECT_EQ(10u, c.random_counter[2]);
  EXPECT_EQ(757u, c.random_counter[0]);
}

// With 8160 macroblocks the last address is 8159, and its successor is -1 rather than 8160.
TEST(MacroblockWalk, EndsAfterTheLast) {
  avce_picture_encoder pe{};
  pe.mb_count = 8160;
  EXPECT_EQ(1, avce_next_mb_address(&pe, 0));
  EXPECT_EQ(8159, avce_next_mb_address(&pe, 8158));
  EXPECT_EQ(-1, avce_next_mb_address(&pe, 8159));
}

TEST(AlignedBlocks, AlignedWritableAndFreedBySysFree) {
  // Sizes 1 and 17 are multiples of neither alignment, so the block's size cannot be what brings
  // its address into line.
  for (size_t size : {size_t(1), size_t(17), size_t(4096), size_t(100000)}) {
    auto* a = static_cast<uint8_t*>(avce_alloc_aligned16(size));
    auto* b = static_cast<uint8_t*>(avce_alloc_aligned64(size));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(a) % 16);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(b) % 64);
    std::memset(a, 0xAB, size);
    std::memset(b, 0xCD, size);
    sys_free_aligned(a);
    sys_free_aligned(b);
  }
  // Padding this size for alignment would wrap round: adding 64 to SIZE_MAX - 8 leaves 55. The
  // allocator has to return null instead of a tiny block.
  EXPECT_EQ(nullptr, avce_alloc_aligned64(SIZE_MAX - 8));
  sys_free_aligned(nullptr);
}

}  // namespace
