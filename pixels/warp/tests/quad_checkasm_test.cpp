// Every SIMD member of roll's line filters against the plain one: the same
// source lines (each exactly as long as the span, so a read past it shows
// under the sanitizers) and bank taps; the quad entries and the guard words
// around them must agree exactly.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "filter_bank.h"
#include "quad/crawl.h"
#include "quad/roll.h"

namespace warp {
namespace {

constexpr int kGuard = 8;
constexpr int16_t kGuardWord = 0x5A5A;

std::vector<plat::CpuLevel> levels() {
  plat::CpuLevel l[5];
  const int n = plat::availableCpuLevels(l);
  return std::vector<plat::CpuLevel>(l, l + n);
}

TEST(QuadCheckasm, RollFilters) {
  roll_filter_routines plain;
  rollFilterInitPlain(&plain);
  std::mt19937 rng(44);
  const map_bank_id banks[] = {kBankA, kBankB, kBankC, kBankD, kBankE};
  const int32_t widths[] = {1, 2, 3, 4, 5, 7, 8, 16, 17, 33, 101, 1920, 4093};
  int compared = 0;
  for (plat::CpuLevel level : levels()) {
    roll_filter_routines t;
    rollFilterInit(level, &t);
    for (int premul = 0; premul < 2; ++premul)
      for (int slot = 0; slot < kRollSlots; ++slot) {
        const roll_filter_fn a = premul ? plain.premul_filter[slot] : plain.filter[slot];
        const roll_filter_fn b = premul ? t.premul_filter[slot] : t.filter[slot];
        if (a == b) continue;
        ++compared;
        const int n = slot == 0 ? 1 : 2 * slot;
        for (int32_t w : widths)
          for (int trial = 0; trial < 4; ++trial) {
            std::vector<std::vector<uint8_t>> lines(n, std::vector<uint8_t>(size_t(4) * w));
            for (auto& l : lines)
              for (auto& v : l) v = trial == 1 ? ((rng() & 1) ? 255 : 0) : uint8_t(rng());
            std::vector<const uint8_t*> rows;
            for (auto& l : lines) rows.push_back(l.data());
            int16_t taps[10];
            if (slot == 0) {
              taps[0] = 16384;
            } else {
              const map_filter_bank& bank = map_bank(banks[rng() % 5]);
              const int32_t bw = 16 + int32_t(rng() % 7);
              const int16_t* row = bank.rows(bw)[rng() % 16];
              const int h = slot;
              for (int j = 1 - h; j <= h; ++j) taps[j - (1 - h)] = row[7 + j];
            }
            std::vector<int16_t> qa(size_t(4) * w + 2 * kGuard, kGuardWord), qb(qa);
            a(qa.data() + kGuard, rows.data(), taps, w);
            b(qb.data() + kGuard, rows.data(), taps, w);
            ASSERT_EQ(qa, qb) << plat::cpuLevelName(level) << (premul ? " premul" : "") << " slot "
                              << slot << " width " << w << " trial " << trial;
          }
      }
  }
  if (plat::detectedCpuLevel() >= plat::CpuLevel::SSE2) {
    EXPECT_GT(compared, 0);
  }
}

// The quad line holds premultiplied words of any sign (filtered roll lines
// overshoot); the sums must agree for every bank row and column count.
TEST(QuadCheckasm, CrawlSixTapSums) {
  crawl_span_routines plain;
  crawlSpanInitPlain(&plain);
  std::mt19937 rng(45);
  const map_bank_id banks[] = {kBankA, kBankB, kBankC, kBankD, kBankE};
  const int32_t counts[] = {1, 2, 3, 5, 8, 63, 64, 65, 4080};
  int compared = 0;
  for (plat::CpuLevel level : levels()) {
    crawl_span_routines t;
    crawlSpanInit(level, &t);
    if (t.sixtap == plain.sixtap) continue;
    ++compared;
    for (int32_t n : counts)
      for (int trial = 0; trial < 4; ++trial) {
        // Entries -2 to n + 3 exist and nothing beyond.
        std::vector<int16_t> quad(size_t(4) * (n + 5));
        std::uniform_int_distribution<int> word(trial == 0 ? 0 : -12000, 16383);
        for (auto& v : quad) v = int16_t(word(rng));
        const int16_t* R = map_bank(banks[rng() % 5]).rows(16)[rng() % 16];
        const int16_t* C = map_bank(banks[rng() % 5]).rows(32 + 4 * int32_t(rng() % 4))[rng() % 16];
        std::vector<int32_t> sa(size_t(4) * n + 2 * kGuard, 0x5A5A5A5A), sb(sa);
        plain.sixtap(sa.data() + kGuard, quad.data() + 8, R, C, n);
        t.sixtap(sb.data() + kGuard, quad.data() + 8, R, C, n);
        ASSERT_EQ(sa, sb) << plat::cpuLevelName(level) << " columns " << n << " trial " << trial;
      }
  }
  if (plat::detectedCpuLevel() >= plat::CpuLevel::SSE2) {
    EXPECT_GT(compared, 0);
  }
}

// Linear sums over the words a crawl copy gives (0 to 16383), every
// fraction, both chroma offsets, odd and even counts.
TEST(QuadCheckasm, CrawlLinearSums) {
  crawl_span_routines plain;
  crawlSpanInitPlain(&plain);
  std::mt19937 rng(46);
  const int32_t counts[] = {1, 2, 3, 4, 7, 64, 65, 4080};
  int compared = 0;
  for (plat::CpuLevel level : levels()) {
    crawl_span_routines t;
    crawlSpanInit(level, &t);
    if (t.linear == plain.linear) continue;
    ++compared;
    for (int32_t n : counts)
      for (int trial = 0; trial < 6; ++trial) {
        const int32_t f = trial == 0 ? 0 : trial == 1 ? 32768 : int32_t(rng() % 65536);
        const int32_t early = 65536 * 8 + f - 32768;
        const int32_t h = early & 0xFFFF, offset = (early >> 16) - 8;
        // Entries offset to n + 2 exist and nothing beyond.
        std::vector<int16_t> quad(size_t(4) * (n + 4));
        for (int i = 0; i < int(quad.size()); ++i)
          quad[i] = int16_t(i % 4 == 3 ? rng() % 16384 : rng() % 8161);
        std::vector<int32_t> sa(size_t(4) * n + 2 * kGuard, 0x5A5A5A5A), sb(sa);
        const int16_t* at = quad.data() + 4;  // entry 1: room for offset -1
        plain.linear(sa.data() + kGuard, at, f, h, offset, n);
        t.linear(sb.data() + kGuard, at, f, h, offset, n);
        ASSERT_EQ(sa, sb) << plat::cpuLevelName(level) << " columns " << n << " f " << f;
      }
  }
  if (plat::detectedCpuLevel() >= plat::CpuLevel::SSE2) {
    EXPECT_GT(compared, 0);
  }
}

}  // namespace
}  // namespace warp
