#include "filter_bank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace warp {
namespace {

// The kernels, written out again for the test.
double tent(double x) { return std::max(0.0, 1 - std::fabs(x)); }
std::function<double(double)> lanczos(int a) {
  return [a](double x) {
    if (x == 0) return 1.0;
    if (std::fabs(x) >= a) return 0.0;
    const double pi = M_PI;
    return a * std::sin(pi * x) * std::sin(pi * x / a) / (pi * pi * x * x);
  };
}
double keys(double x) {
  const double t = std::fabs(x);
  if (t < 1) return t * t * t - 2 * t * t + 1;
  if (t < 2) return -t * t * t + 5 * t * t - 8 * t + 4;
  return 0;
}

struct BankModel {
  map_bank_id id;
  std::function<double(double)> kernel;
  int radius;
  int lastWidth;
};

const std::vector<BankModel>& models() {
  static const std::vector<BankModel> m = {
      {kBankA, tent, 1, 128}, {kBankB, lanczos(1), 1, 128}, {kBankC, lanczos(2), 2, 64},
      {kBankD, keys, 2, 64},  {kBankE, lanczos(3), 3, 43},  {kBankF, lanczos(4), 4, 16},
  };
  return m;
}

struct Tap {
  int offset;
  double weight;
};

// The support of a row: every integer offset within the stretched radius of
// the position, also those past the 16 taps.
std::vector<Tap> support(const BankModel& b, int w, int p) {
  std::vector<Tap> taps;
  const double s = w / 16.0, pos = p / 16.0;
  for (int d = -20; d <= 20; ++d)
    if (std::fabs(d - pos) < b.radius * s) taps.push_back({d, b.kernel((d - pos) / s)});
  return taps;
}

// Each tap's share k / F multiplies the error carried into it; a weight rest
// F this close to 0 (relative to the tap's weight) lets the error grow.
constexpr double kMaxShare = 2.0;

struct WalkResult {
  int16_t taps[16] = {};
  bool restNearZero = false;  // some tap's share of the rest was large
};

// Nearest integer; what lies within rounding noise of a half is an exact tie
// and goes to the even neighbour.
double nearest(double x) {
  const double f = x - std::floor(x);
  if (std::fabs(f - 0.5) < 1e-8) {
    const long long lo = static_cast<long long>(std::floor(x));
    return static_cast<double>(lo % 2 == 0 ? lo : lo + 1);
  }
  return std::round(x);
}

// The row walk: left to right over the taps, each taking its weight's share
// of what is left of 16384. Past the point where nothing is left every tap is
// 0 (the weight rest can be exactly 0 there).
WalkResult walk(const BankModel& b, int w, int p) {
  const std::vector<Tap> sup = support(b, w, p);
  double F = 0;
  for (const Tap& t : sup) F += t.weight;
  double R = 16384;
  WalkResult out;
  for (const Tap& t : sup) {
    if (t.offset < -7 || t.offset > 8) continue;
    const double v = R == 0 ? 0.0 : nearest(t.weight * R / F);
    if (std::fabs(t.weight) > kMaxShare * std::fabs(F)) out.restNearZero = true;
    out.taps[t.offset + 7] = static_cast<int16_t>(v);
    R -= v;
    F -= t.weight;
  }
  return out;
}

TEST(FilterBanks, EveryRowEqualsTheWalkAndKeepsItsShape) {
  int rows = 0, compared = 0;
  for (const BankModel& b : models()) {
    const map_filter_bank& bank = map_bank(b.id);
    ASSERT_EQ(b.lastWidth, bank.last_width);
    for (int w = 16; w <= b.lastWidth; ++w) {
      for (int p = 0; p < 16; ++p) {
        SCOPED_TRACE(testing::Message() << bank.name << "[" << w << "] phase " << p);
        const int16_t* row = bank.rows(w)[p];
        const WalkResult expect = walk(b, w, p);
        int sum = 0;
        for (int t = 0; t < 16; ++t) {
          ASSERT_EQ(expect.taps[t], row[t]) << "tap " << t;
          sum += row[t];
          // Nothing outside the kernel's stretched width.
          if (!(std::fabs((t - 7) - p / 16.0) < b.radius * w / 16.0)) {
            ASSERT_EQ(0, row[t]);
          }
        }
        const bool lossy = b.id == kBankE && w == 43 && p == 0;
        ASSERT_EQ(lossy ? 16383 : 16384, sum);
        ++rows;
        if (expect.restNearZero) continue;
        // Where the walk's divisor stays away from 0, the carried error stays
        // small: within 2 of the normalised continuous kernel.
        const std::vector<Tap> sup = support(b, w, p);
        double S = 0;
        for (const Tap& t : sup) S += t.weight;
        for (const Tap& t : sup)
          if (t.offset >= -7 && t.offset <= 8) {
            ASSERT_NEAR(16384 * t.weight / S, row[t.offset + 7], 2.0) << "tap " << t.offset + 7;
          }
        ++compared;
      }
    }
  }
  EXPECT_EQ(353 * 16, rows);
  // Most rows are well conditioned; the test must not silently skip them.
  EXPECT_GT(compared, rows * 3 / 4);
}

TEST(FilterBanks, PhaseZeroOfTheOwnSizeIsTheIdentity) {
  for (const BankModel& b : models()) {
    const int16_t* row = map_bank(b.id).rows(16)[0];
    for (int t = 0; t < 16; ++t) EXPECT_EQ(t == 7 ? 16384 : 0, row[t]) << map_bank(b.id).name;
  }
}

TEST(FilterBanks, PrintedRows) {
  struct Printed {
    map_bank_id bank;
    int w, p, firstTap;
    std::vector<int> taps;
  };
  const Printed printed[] = {
      {kBankA, 32, 0, 6, {4096, 8192, 4096}},
      {kBankA, 32, 1, 6, {3840, 7936, 4352, 256}},
      {kBankB, 16, 4, 7, {14746, 1638}},
      {kBankB, 32, 0, 6, {3667, 9049, 3668}},
      {kBankC, 16, 8, 6, {-1024, 9216, 9216, -1024}},
      {kBankC, 26, 8, 5, {-564, 565, 8191, 8191, 405, -404}},
      {kBankD, 16, 1, 6, {-900, 16260, 1084, -60}},
      {kBankD, 16, 8, 6, {-2048, 10240, 10240, -2048}},
      {kBankE, 16, 8, 5, {401, -2226, 10017, 10017, -2226, 401}},
      {kBankF, 16, 8, 4, {-207, 979, -2720, 10140, 10140, -2720, 979, -207}},
      {kBankE,
       43,
       0,
       0,
       {104, 179, -212, -838, -490, 1698, 4693, 6115, 4693, 1700, -491, -839, -211, 178, 104, 0}},
  };
  for (const Printed& r : printed) {
    const int16_t* row = map_bank(r.bank).rows(r.w)[r.p];
    for (size_t i = 0; i < r.taps.size(); ++i)
      EXPECT_EQ(r.taps[i], row[r.firstTap + i])
          << map_bank(r.bank).name << "[" << r.w << "] phase " << r.p << " tap " << r.firstTap + i;
  }
  for (int p = 0; p < 16; ++p) {
    EXPECT_EQ(16384 - 1024 * p, map_bank(kBankA).rows(16)[p][7]);
    EXPECT_EQ(1024 * p, map_bank(kBankA).rows(16)[p][8]);
  }
}

}  // namespace
}  // namespace warp
