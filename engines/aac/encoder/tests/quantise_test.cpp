// The band quantiser: its scale factor range, the search against an
// exhaustive scan, and the zero choice.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "dsp/kernels.h"
#include "encoder/band_node.h"
#include "frame/aac_error.h"

namespace {

// Owns the two arenas that the band nodes and their quantised values come from. The calls run
// inside aac_run_entry, whose return value is the error code, 0 for none.
struct Arenas {
  AacQuantArenas a{};
  Arenas() {
    aac_run_entry([&] {
      a.nodes = frame_arena_create(30720, 4);
      a.values = frame_arena_create(61440, 16);
    });
  }
  ~Arenas() {
    frame_arena_destroy(a.nodes);
    frame_arena_destroy(a.values);
  }
  // Run before a new random band is set up, so a record from an earlier trial must not be used
  // after it.
  void reset() {
    frame_arena_reset(a.nodes);
    frame_arena_reset(a.values);
  }
};

struct Band {
  std::vector<float> lines;    // windows x windowLength
  std::vector<float> weights;  // one per window
  int32_t width, windows;
};

// Gives a width of 4 to 32 in steps of four and 1 to 3 windows. Levels run from 0.1 to 1e6 and
// weights from 1e-14 to 1, both spread evenly in the exponent. The windows start 128 floats apart,
// and the lines beyond the width stay zero.
Band randomBand(std::mt19937& rng) {
  Band b;
  b.width = 4 * (1 + static_cast<int32_t>(rng() % 8));
  b.windows = 1 + static_cast<int32_t>(rng() % 3);
  b.lines.assign(b.windows * 128, 0.0f);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  const float level = std::pow(10.0f, std::uniform_real_distribution<float>(-1, 6)(rng));
  for (int32_t w = 0; w < b.windows; ++w)
    for (int32_t i = 0; i < b.width; ++i) b.lines[w * 128 + i] = level * normal(rng);
  for (int32_t w = 0; w < b.windows; ++w)
    b.weights.push_back(std::pow(10.0f, std::uniform_real_distribution<float>(-14, 0)(rng)));
  return b;
}

void setUp(AacBandRecord* r, const AacQuantArenas& a, Band& b) {
  band_choices_setup(r, a, b.lines.data(), b.weights.data(), 128, 1, b.width, b.windows);
}

TEST(AacQuantiser, SearchMatchesAnExhaustiveScan) {
  std::mt19937 rng(5);
  Arenas arenas;
  int32_t searches = 0, coarsest = 0;
  for (int32_t trial = 0; trial < 300; ++trial) {
    arenas.reset();
    Band b = randomBand(rng);
    AacBandRecord r;
    // A failed ASSERT inside the lambda leaves the lambda but not the test, so the loop would go
    // on with the next trial.
    ASSERT_EQ(aac_run_entry([&] {
                setUp(&r, arenas.a, b);
                ASSERT_LT(r.sLo, r.sHi);
                std::vector<float> nmr;
                // Builds the table that the search is judged by: nmr[s - r.sLo] is the NMR at
                // scale factor s, for s from sLo up to but not including sHi.
                for (int32_t s = r.sLo; s < r.sHi; ++s) {
                  const AacBandNode* n = band_node_at(&r, arenas.a, s);
                  nmr.push_back(n->nmr);
                  int32_t top = 0;
                  for (int32_t i = 0; i < b.width * b.windows; ++i)
                    top = std::max(top, std::abs(n->values[i]));
                  ASSERT_LE(top, kAacEscapeLimit);
                  if (s == r.sLo) {
                    // At the finest scale factor the largest value must use more than half of the
                    // escape range, so the range does not start coarser than it has to.
                    ASSERT_GT(top, kAacEscapeLimit / 2);
                  }
                }
                // At s_hi every line quantises to zero.
                std::vector<int32_t> q(b.width * b.windows);
                aac_vectors.vec_quantise(q.data(), r.x34, aac_pow_minus_three_sixteenths(r.sHi),
                                         b.width * b.windows);
                for (const int32_t v : q) ASSERT_EQ(v, 0);
                for (int32_t k = 0; k < 8; ++k) {
                  // The target lies within a factor of two of a scanned NMR, so it falls where
                  // neighbouring scale factors really differ.
                  const float x = nmr[rng() % nmr.size()] *
                                  std::pow(2.0f, std::uniform_real_distribution<float>(-1, 1)(rng));
                  const int32_t s = band_scalefactor_for(&r, arenas.a, x);
                  int32_t best = r.sLo;
                  for (int32_t t = r.sLo; t < r.sHi; ++t)
                    if (nmr[t - r.sLo] <= x) best = t;
                  // When zeroing the band already meets the target, the answer is sHi, which
                  // stands for the zero choice.
                  if (x >= r.zeroNmr) {
                    ASSERT_EQ(s, r.sHi);
                    continue;
                  }
                  ASSERT_GE(s, r.sLo);
                  ASSERT_LT(s, r.sHi);
                  // If even the finest scale factor misses the target, or just meets it, the
                  // finest is what the search must return.
                  if (nmr[0] >= x) {
                    ASSERT_EQ(s, r.sLo);
                    continue;
                  }
                  // Not above the target, and the next coarser one is.
                  ASSERT_LE(nmr[s - r.sLo], x);
                  // This accepts a crossing that need not be the last one. With NMRs 1, 3, 2, 5
                  // and target 2.5, both the first and the third entry pass, while best is the
                  // third.
                  if (s + 1 < r.sHi) {
                    ASSERT_GT(nmr[s + 1 - r.sLo], x);
                  }
                  ++searches;
                  coarsest += s == best;
                }
              }),
              0);
  }
  std::printf("the search found the coarsest of the scan in %d of %d searches\n", coarsest,
              searches);
  // The bisection finds a boundary of the target; the NMR of narrow bands
  // is not monotone in s, so a coarser value above the boundary may pass.
  EXPECT_GT(coarsest, searches * 3 / 4);
}

TEST(AacQuantiser, HugePeakStaysAtItsFinestScalefactor) {
  Arenas arenas;
  Band b;
  b.width = 4;
  b.windows = 1;
  b.lines.assign(128, 0.0f);
  b.lines[1] = -std::pow(2.0f, 160.0f / 3.0f);  // |x|^(3/4) = 2^40
  b.lines[2] = 3.0f;
  b.weights = {1e-30f};
  AacBandRecord r;
  ASSERT_EQ(aac_run_entry([&] {
              setUp(&r, arenas.a, b);
              // The tolerance of 2^24 on 2^40 is a relative error of 2^-16.
              EXPECT_NEAR(r.peak, std::pow(2.0f, 40.0f), std::pow(2.0f, 24.0f));
              for (const float x : {0.0f, 1e-30f, 1e-10f, 1.0f, 1e10f}) {
                const int32_t s = band_scalefactor_for(&r, arenas.a, x);
                // The peak's energy is about 1.3e32, which the weight of 1e-30 brings to a zero
                // NMR of about 130. The target 1e10 is above that and gets the zero choice, which
                // has no values to check.
                if (s >= r.sHi) continue;
                ASSERT_GE(s, r.sLo);
                const AacBandNode* n = band_node_at(&r, arenas.a, s);
                EXPECT_LE(std::abs(n->values[1]), kAacEscapeLimit);
                // The input line is negative, so the sign has to survive quantising.
                EXPECT_LT(n->values[1], 0);
              }
              // Below s_lo the node of s_lo is all the band offers.
              EXPECT_EQ(band_node_at(&r, arenas.a, r.sLo - 20)->scalefactor, r.sLo);
            }),
            0);
}

TEST(AacQuantiser, ZeroNodeNmrIsTheWorstWindowsEnergyTimesItsWeight) {
  Arenas arenas;
  Band b;
  b.width = 8;
  b.windows = 3;
  b.lines.assign(3 * 128, 0.0f);
  for (int32_t i = 0; i < 8; ++i) {
    b.lines[i] = 100.0f;         // energy 80000
    b.lines[128 + i] = 10.0f;    // 800
    b.lines[256 + i] = 1000.0f;  // 8e6
  }
  b.weights = {1.0f, 1000.0f, 1e-3f};  // 80000, 800000, 8000
  AacBandRecord r;
  ASSERT_EQ(aac_run_entry([&] { setUp(&r, arenas.a, b); }), 0);
  // The windows give 80000, 800000 and 8000, and the largest counts. A sum would be 888000.
  EXPECT_FLOAT_EQ(r.zeroNmr, 800000.0f);
  EXPECT_EQ(r.zero->cls, 0);
  // A silent band, or one that must not be coded, has only its zero choice.
  Band silent = b;
  silent.lines.assign(3 * 128, 0.0f);
  Band never = b;
  never.weights[1] = INFINITY;
  // Lines that are not numbers, or too large for any scale factor.
  Band broken = b;
  broken.lines[128 + 3] = NAN;
  Band huge = b;
  huge.lines[5] = 1e30f;
  for (Band* x : {&silent, &never, &broken, &huge}) {
    ASSERT_EQ(aac_run_entry([&] { setUp(&r, arenas.a, *x); }), 0);
    // Equal ends leave no scale factor to choose from, so even a target of 0 gets sHi. The zero
    // NMR becomes 1 in place of an energy that would be zero, infinite or not a number.
    EXPECT_EQ(r.sLo, r.sHi);
    EXPECT_EQ(r.zeroNmr, 1.0f);
    AacBandRecord copy = r;
    EXPECT_EQ(aac_run_entry([&] { EXPECT_EQ(band_scalefactor_for(&copy, arenas.a, 0.0f), r.sHi); }),
              0);
  }
}

}  // namespace
