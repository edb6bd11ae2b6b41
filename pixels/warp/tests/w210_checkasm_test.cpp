// Every member of the 10-bit fetch routine table that differs from the
// plain one runs on the same random word rows and weights as the plain one;
// the words and the guard words around them must agree exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "w210_fetch.h"

namespace warp {
namespace {

constexpr int kGuard = 16;
constexpr int16_t kGuardWord = 0x5A5A;

std::vector<plat::CpuLevel> levels() {
  plat::CpuLevel l[5];
  const int n = plat::availableCpuLevels(l);
  return std::vector<plat::CpuLevel>(l, l + n);
}

struct Sizes {
  int32_t words, src_misalign, dst_misalign;
};
const Sizes kSizes[] = {{4, 0, 0},  {8, 1, 0},  {12, 0, 1},  {16, 0, 0},   {20, 3, 2},
                        {28, 2, 3}, {60, 5, 1}, {132, 7, 4}, {2880, 0, 0}, {3844, 3, 1}};

struct Guarded {
  std::vector<int16_t> out;
  int16_t* dst(int misalign) { return out.data() + kGuard + misalign; }
  explicit Guarded(int32_t words) : out(words + 2 * kGuard + 8, kGuardWord) {}
};

// Rows of words: 10-bit samples, or any word in every third trial.
std::vector<uint16_t> wordRows(std::mt19937& rng, size_t n, int trial) {
  std::vector<uint16_t> rows(n);
  for (auto& w : rows)
    w = trial % 3 == 2   ? uint16_t(rng())
        : trial % 3 == 1 ? uint16_t(rng() % 4096)
                         : uint16_t(rng() % 1024);
  return rows;
}

// Filter taps of a resampling row: signed, their magnitudes summing to at
// most twice the unit gain.
void randomTaps(std::mt19937& rng, int16_t* taps) {
  std::uniform_int_distribution<int> tap(-2048, 4096);
  for (int t = 0; t < 16; ++t) taps[t] = int16_t(tap(rng));
}

TEST(W210FetchCheckasm, FiltersAndSums) {
  w210_fetch_routines plain;
  w210FetchInitPlain(&plain);
  std::mt19937 rng(210);
  int compared = 0;
  for (plat::CpuLevel level : levels()) {
    w210_fetch_routines t;
    w210FetchInit(level, &t);
    // Members 2..8 are the filters; 0, 1 and 9 stand for sum2, sum3, sumn.
    for (int m = 0; m <= 9; ++m) {
      const bool same = m == 0   ? t.sum2 == plain.sum2
                        : m == 1 ? t.sum3 == plain.sum3
                        : m == 9 ? t.sumn == plain.sumn
                                 : t.filter[m] == plain.filter[m];
      if (same) continue;
      ++compared;
      for (const Sizes& s : kSizes)
        for (int trial = 0; trial < 6; ++trial) {
          const int32_t pitch = s.words + int32_t(rng() % 9) + s.src_misalign;
          const std::vector<uint16_t> rows = wordRows(rng, size_t(pitch) * 24 + 64, trial);
          int16_t taps[16];
          randomTaps(rng, taps);
          const uint16_t* row0 = rows.data() + 7 * pitch + s.src_misalign;
          const int32_t f = int32_t(rng() % 16385), g = int32_t(rng() % (16385 - f));
          const int32_t n = 2 + int32_t(rng() % 12);
          Guarded a(s.words), b(s.words);
          int16_t* da = a.dst(s.dst_misalign);
          int16_t* db = b.dst(s.dst_misalign);
          if (m == 0) {
            // Trials 4 and 5 give the second row no weight: the lone tap of
            // a 1:1 row (any signed weight), and the copy (16384) on any word.
            const int32_t w0 = trial == 5 ? 16384 : trial == 4 ? taps[3] : f;
            const int32_t w1 = trial >= 4 ? 0 : 16384 - f;
            plain.sum2(da, row0, pitch, s.words, w0, w1);
            t.sum2(db, row0, pitch, s.words, w0, w1);
          } else if (m == 1) {
            plain.sum3(da, row0, pitch, s.words, f, g, 16384 - f - g);
            t.sum3(db, row0, pitch, s.words, f, g, 16384 - f - g);
          } else if (m == 9) {
            const int32_t mid = (16384 - f) / (n + 1), last = trial == 0 ? 0 : 16384 - f - n * mid;
            plain.sumn(da, row0, pitch, s.words, f, last, mid, n);
            t.sumn(db, row0, pitch, s.words, f, last, mid, n);
          } else {
            plain.filter[m](da, row0, pitch, s.words, taps);
            t.filter[m](db, row0, pitch, s.words, taps);
          }
          ASSERT_EQ(a.out, b.out) << plat::cpuLevelName(level) << " member " << m << " words "
                                  << s.words << " trial " << trial;
          for (int k = 0; k < kGuard + s.dst_misalign; ++k) ASSERT_EQ(kGuardWord, b.out[k]);
        }
    }
  }
  if (plat::detectedCpuLevel() >= plat::CpuLevel::SSE2) {
    EXPECT_GE(compared, 10);
  }
}

// The premultiplying copy and two-row sum on random rows: 10-bit words,
// words to 4095 and any word, alpha to opaque, to 8191 and any sample, and
// weights of either sign, colour and alpha lines with guard words.
TEST(W210FetchCheckasm, PremultiplyingCopyAndSum) {
  w210_fetch_routines plain;
  w210FetchInitPlain(&plain);
  std::mt19937 rng(211);
  int compared = 0;
  for (plat::CpuLevel level : levels()) {
    w210_fetch_routines t;
    w210FetchInit(level, &t);
    for (int m = 0; m < 3; ++m) {
      if (m == 0   ? t.premul_copy == plain.premul_copy
          : m == 1 ? t.premul_sum2 == plain.premul_sum2
                   : t.premul_rows == plain.premul_rows)
        continue;
      ++compared;
      for (const Sizes& s : kSizes)
        for (int trial = 0; trial < 9; ++trial) {
          const int32_t pixels = s.words / 2;
          const int32_t pitch = s.words + 2 * int32_t(rng() % 5) + s.src_misalign;
          const int32_t apitch = pixels + int32_t(rng() % 7);
          const std::vector<uint16_t> rows = wordRows(rng, size_t(pitch) * 16 + 16, trial);
          std::vector<uint16_t> arows(size_t(apitch) * 16 + 16);
          for (auto& a : arows)
            a = trial / 3 == 2   ? uint16_t(rng())
                : trial / 3 == 1 ? uint16_t(rng() % 8192)
                                 : uint16_t(rng() % 4097);
          if (trial == 0) std::fill(arows.begin(), arows.end(), uint16_t(4096));
          const uint16_t* row0 = rows.data() + s.src_misalign;
          const uint16_t* arow0 = arows.data() + s.src_misalign;
          const int32_t w0 = trial & 1 ? int32_t(rng() % 16385) : int32_t(rng() >> 1) - (1 << 30);
          const int32_t w1 = trial & 1 ? 16384 - w0 : int32_t(rng() % 65536) - 32768;
          Guarded ca(s.words), cb(s.words), aa(pixels), ab(pixels);
          if (m == 0) {
            plain.premul_copy(pixels, ca.dst(s.dst_misalign), row0, aa.dst(s.dst_misalign), arow0);
            t.premul_copy(pixels, cb.dst(s.dst_misalign), row0, ab.dst(s.dst_misalign), arow0);
          } else if (m == 2) {
            // A filter's rows: up to 16, taps as a resampling row has them
            // or, in some trials, large enough to need the 64-bit sums.
            const int32_t count = 1 + int32_t(rng() % 16);
            const uint16_t* rp[16];
            const uint16_t* ap[16];
            int32_t taps[16];
            int16_t t16[16];
            randomTaps(rng, t16);
            for (int32_t r = 0; r < count; ++r) {
              rp[r] = row0 + r * pitch;
              ap[r] = arow0 + r * apitch;
              taps[r] = trial % 4 == 3 ? int32_t(rng()) : t16[r];
            }
            plain.premul_rows(rp, ap, taps, count, ca.dst(s.dst_misalign), aa.dst(s.dst_misalign),
                              pixels);
            t.premul_rows(rp, ap, taps, count, cb.dst(s.dst_misalign), ab.dst(s.dst_misalign),
                          pixels);
          } else {
            plain.premul_sum2(ca.dst(s.dst_misalign), pixels, row0, pitch, aa.dst(s.dst_misalign),
                              arow0, apitch, w0, w1);
            t.premul_sum2(cb.dst(s.dst_misalign), pixels, row0, pitch, ab.dst(s.dst_misalign),
                          arow0, apitch, w0, w1);
          }
          ASSERT_EQ(ca.out, cb.out) << plat::cpuLevelName(level) << " member " << m << " words "
                                    << s.words << " trial " << trial;
          ASSERT_EQ(aa.out, ab.out) << plat::cpuLevelName(level) << " member " << m << " words "
                                    << s.words << " trial " << trial;
        }
    }
  }
  if (plat::detectedCpuLevel() >= plat::CpuLevel::SSE2) {
    EXPECT_GE(compared, 3);
  }
}

}  // namespace
}  // namespace warp
