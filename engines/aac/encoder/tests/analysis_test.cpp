// The analysis steps one by one: the filterbank against the MDCT's
// definition, the silent block, TNS of a pair, grouping and M/S.
#include "encoder/analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "decoder/decoder_state.h"
#include "dsp/window_tables.h"

namespace {

// Checks the encoder's analysis steps against independent calculations or hand-built blocks.
// Filterbank output is compared with a direct cosine sum, and silence with thresholds worked out
// from the quiet values of the partitions. The TNS, grouping and M/S tests skip the filterbank and
// fill AacEncChannelBlock themselves, then look at what the step changed. Fixed random seeds make
// each run repeat the same data.
std::vector<float> randomFrame(std::mt19937& rng) {
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> f(1024);
  for (float& v : f) v = u(rng);
  return f;
}

// The MDCT of 2n windowed samples, times 65536 (gain 1).
std::vector<double> directMdct(const std::vector<double>& x, const std::vector<double>& w) {
  // n is the number of coefficients, half the input length, so the same sum serves 2048-sample
  // long blocks and 256-sample short windows.
  const size_t n = x.size() / 2;
  std::vector<double> out(n);
  for (size_t k = 0; k < n; ++k) {
    double s = 0;
    for (size_t i = 0; i < 2 * n; ++i)
      s += x[i] * w[i] * std::cos(M_PI / n * (i + 0.5 + n / 2.0) * (k + 0.5));
    out[k] = 65536.0 * s;
  }
  return out;
}

// The error limit is relative to the largest expected coefficient, not to each one: with a peak of
// 1e6, every line may be off by just under 20. An all-zero expectation would fail, since 0 is not
// below 0.
void expectClose(const float* got, const std::vector<double>& want, const char* what) {
  double peak = 0, worst = 0;
  for (size_t k = 0; k < want.size(); ++k) {
    peak = std::max(peak, std::fabs(want[k]));
    worst = std::max(worst, std::fabs(got[k] - want[k]));
  }
  EXPECT_LT(worst, 2e-5 * peak) << what;
}

TEST(EncoderFilterbank, EverySequenceIsTheMdctOfItsWindow) {
  std::mt19937 rng(17);
  const auto ws = std::make_unique<AacEncWindowSet>();
  aac_enc_fill_window_set(ws.get(), 1.0f);
  const AacWindowTables& t = aacWindowTables();
  const auto f0 = randomFrame(rng), f1 = randomFrame(rng), f2 = randomFrame(rng);
  std::vector<double> x(2048);
  // The block under test spans f1 and f2; f0 serves only to run the block before it.
  for (int32_t i = 0; i < 1024; ++i) {
    x[i] = f1[i];
    x[1024 + i] = f2[i];
  }
  std::vector<double> kbd(2048), start(2048), stop(2048);
  for (int32_t i = 0; i < 1024; ++i) {
    kbd[i] = start[i] = t.kbdLong[i];
    // The falling half mirrors the rising half. The stop window shares this fall and the start
    // window shares the rise, so each needs just its other half filled in below.
    kbd[2047 - i] = stop[2047 - i] = t.kbdLong[i];
  }
  for (int32_t i = 1024; i < 2048; ++i) {
    // The start window stays at 1 for 448 samples, falls over 128 and is 0 for the last 448.
    // Sample 1472 takes sineShort[127] and sample 1599 takes sineShort[0].
    start[i] = i < 1472 ? 1.0 : i < 1600 ? t.sineShort[127 - (i - 1472)] : 0.0;
    const int32_t j = i - 1024;
    // The stop window's first half is the mirror image: 0 up to 448, a rise over 128 samples, then
    // 1 until the long fall begins.
    stop[j] = j < 448 ? 0.0 : j < 576 ? t.sineShort[j - 448] : 1.0;
  }
  alignas(16) float out[1024], fall[512], rise[512], fallPrev[512], riseNext[512];
  // The block before folds the rising half that this block takes over.
  mdct_only_long(out, fallPrev, riseNext, nullptr, f0.data(), f1.data(), ws->longKbd);
  // riseNext comes from the call above, which folded the rising half of f1. Passing it here must
  // give the same spectrum as the call below, which gets nullptr and has to fold f1 itself.
  mdct_only_long(out, fall, rise, riseNext, f1.data(), f2.data(), ws->longKbd);
  expectClose(out, directMdct(x, kbd), "only long, carried half");
  mdct_only_long(out, fall, rise, nullptr, f1.data(), f2.data(), ws->longKbd);
  expectClose(out, directMdct(x, kbd), "only long, first block");
  // The start window shares its rising half with the long block, so riseNext from the first call
  // still fits here.
  mdct_long_start(out, riseNext, f2.data(), *ws);
  expectClose(out, directMdct(x, start), "long start");
  // fall holds the folded falling half of f2, left by the only-long calls above. Moving this call
  // before them would read an unset array.
  mdct_long_stop(out, fall, f1.data(), *ws);
  expectClose(out, directMdct(x, stop), "long stop");
  mdct_eight_short(out, f1.data(), f2.data(), *ws);
  for (int32_t w = 0; w < 8; ++w) {
    std::vector<double> xs(256), win(256);
    for (int32_t i = 0; i < 256; ++i) {
      // Short window w begins at sample 448 + 128 * w of the long block, so window 0 covers 448 to
      // 703 and window 7 ends at 1599.
      xs[i] = x[448 + 128 * w + i];
      win[i] = i < 128 ? t.sineShort[i] : t.sineShort[255 - i];
    }
    expectClose(out + 128 * w, directMdct(xs, win), "eight short");
  }
}

// One single-channel element with everything its analysis context needs. ctx points into the
// object itself, so a Mono must be used where it was built; after a move the pointers would still
// name the old object.
struct Mono {
  AacEncTables tables;
  std::unique_ptr<AacEncWindowSet> ws = std::make_unique<AacEncWindowSet>();
  const AacEncWindowSet* sets[8];
  int32_t kind[1] = {kSce};
  int32_t first[1] = {0};
  AacEncAnalysisContext ctx;
  Mono() {
    aac_enc_band_tables_for(3, &tables);
    aac_enc_fill_window_set(ws.get(), 1.0f);
    // All eight entries share one window set, which ws keeps alive for the life of the fixture.
    for (auto& s : sets) s = ws.get();
    ctx = {1, kind, first, &tables, sets};
  }
};

TEST(EncoderAnalysis, SilenceHasNoAttackNoTnsAndScaledQuietThresholds) {
  Mono m;
  auto rec = std::make_unique<AacEncAnalysis>();
  // The record starts as all zero bytes, so no value from an earlier block can influence the
  // result.
  std::memset(static_cast<void*>(rec.get()), 0, sizeof *rec);
  const std::vector<float> zero(1024, 0.0f);
  aac_enc_analyse_block(m.ctx, rec.get(), nullptr, zero.data(), zero.data());
  EXPECT_EQ(rec->channels[0].attack, 0);
  EXPECT_EQ(rec->channels[0].peLong, 0.0f);
  aac_enc_decide_block(m.ctx, rec.get(), nullptr, nullptr, zero.data(), zero.data());
  const AacEncChannelBlock& c = rec->block.channels[0];
  EXPECT_EQ(c.windowSequence, kOnlyLong);
  EXPECT_EQ(c.tnsOn, 0);
  const AacPsyPartitions& p = *m.tables.psyLong;
  const AacBandTables& b = m.tables.bands;
  // part is kept from band to band, since both the band offsets and the partition ends rise.
  int32_t part = 0;
  for (int32_t band = 0; band < b.longBands; ++band) {
    while (p.ends[part] <= b.longOffsets[band]) ++part;
    double least = 1e30;
    for (int32_t q = part; q < p.count && (q ? p.ends[q - 1] : 0) < b.longOffsets[band + 1]; ++q)
      least = std::min(least, static_cast<double>(p.quiet[q]));
    const double want =
        1.0 / ((b.longOffsets[band + 1] - b.longOffsets[band]) * least * 2.5118865e-10);
    // Dividing by the expected value makes the tolerance relative, which matters as the inverse
    // thresholds are very large numbers.
    EXPECT_NEAR(c.invThreshold[0][band] / want, 1.0, 1e-4) << band;
  }
}

// A spectrum with AR(1) structure along frequency, whose prediction gain is
// about 1 / (1 - a^2).
void arSpectrum(float* x, double a, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> n(0.0, 1000.0);
  double prev = 0;
  // Each line is a times the line before plus fresh noise. The noise depends on the seed alone, so
  // two spectra with one seed and different a share their excitation.
  for (int32_t k = 0; k < 1024; ++k) x[k] = static_cast<float>(prev = a * prev + n(rng));
}

std::unique_ptr<AacEncChannelBlock> longChannel(double a, uint32_t seed) {
  auto c = std::make_unique<AacEncChannelBlock>();
  std::memset(static_cast<void*>(c.get()), 0, sizeof *c);
  c->windowSequence = kOnlyLong;
  arSpectrum(c->spectrum, a, seed);
  // Equal inverse thresholds weight all lines alike, so the spectrum alone decides the filter.
  for (float& v : c->invThreshold[0]) v = 1.0f;
  return c;
}

// By the 1 / (1 - a^2) rule the two channels have gains of 2.0 and 2.1, a ratio of 1.05 or about
// 0.21 dB, which is inside the limit. The pair result is compared with what each channel gets on
// its own.
TEST(EncoderTns, PairsWithinThreeTenthsOfADecibelShareOneFilter) {
  Mono m;
  int32_t averaged = 0;
  for (uint32_t seed = 1; seed < 40; ++seed) {
    // Gains of about 2.0 and 2.1 from the same excitation.
    auto l = longChannel(std::sqrt(0.5), seed), r = longChannel(std::sqrt(1 - 1 / 2.1), seed);
    // Copies are taken before any analysis, because the analysis works on the block in place.
    auto lAlone = std::make_unique<AacEncChannelBlock>(*l);
    auto rAlone = std::make_unique<AacEncChannelBlock>(*r);
    tns_analyse_channel(m.tables, lAlone.get());
    tns_analyse_channel(m.tables, rAlone.get());
    tns_analyse_pair(m.tables, l.get(), r.get());
    ASSERT_TRUE(lAlone->tns[0].filterOn && rAlone->tns[0].filterOn);
    int32_t diff = 0;
    for (int32_t i = 0; i < kAacTnsMaxOrder; ++i)
      diff = std::max(diff, std::abs(lAlone->tns[0].index[i] - rAlone->tns[0].index[i]));
    // Seeds whose separate filters differ by more than one index step are skipped; the test makes
    // no claim about them.
    if (diff > 1) continue;
    EXPECT_EQ(l->tns[0].order, r->tns[0].order);
    EXPECT_EQ(std::memcmp(l->tns[0].index, r->tns[0].index, sizeof l->tns[0].index), 0);
    // Counts the pairs whose own filters really differed. Without at least one, the equality above
    // could hold merely because both channels had chosen the same filter.
    averaged += diff == 1;
  }
  EXPECT_GT(averaged, 0);
  // Gains far apart: each channel keeps its own filter.
  auto l = longChannel(0.9, 3), r = longChannel(0.6, 4);
  auto lAlone = std::make_unique<AacEncChannelBlock>(*l);
  tns_analyse_channel(m.tables, lAlone.get());
  tns_analyse_pair(m.tables, l.get(), r.get());
  EXPECT_EQ(std::memcmp(&l->tns[0], &lAlone->tns[0], sizeof l->tns[0]), 0);
  EXPECT_EQ(std::memcmp(l->spectrum, lAlone->spectrum, sizeof l->spectrum), 0);
  // White spectra get no filter.
  auto w = longChannel(0.0, 5);
  // With a = 0 the lines are independent and the expected prediction gain is 1, so there is
  // nothing for a filter to win.
  tns_analyse_channel(m.tables, w.get());
  EXPECT_EQ(w->tnsOn, 0);
}

std::unique_ptr<AacEncChannelBlock> shortChannel() {
  auto c = std::make_unique<AacEncChannelBlock>();
  std::memset(static_cast<void*>(c.get()), 0, sizeof *c);
  c->windowSequence = kEightShort;
  for (auto& row : c->invThreshold)
    for (float& v : row) v = 1.0f;
  return c;
}

TEST(EncoderGrouping, AWindowFarFromItsGroupStartsANewOne) {
  Mono m;
  auto c = shortChannel();
  // Window 4 differs from those before and after it, so it stands alone and the groups are 0 to 3,
  // 4, and 5 to 7. groupEnd is exclusive, hence 4, 5 and 8.
  for (float& v : c->invThreshold[4]) v = 1000.0f;  // 30 dB apart
  c->invThreshold[6][3] = 200.0f;                   // 23 dB: joins
  group_windows(m.tables, c.get());
  ASSERT_EQ(c->groupCount, 3);
  EXPECT_EQ(c->groupEnd[0], 4);
  EXPECT_EQ(c->groupEnd[1], 5);
  EXPECT_EQ(c->groupEnd[2], 8);
  // In a pair, a band of either channel splits both.
  auto l = shortChannel(), r = shortChannel();
  // A ratio of 300 is about 24.8 dB, just enough to split where 200 was not. It is set in the
  // right channel alone, yet both channels must get the groups 0 to 1, 2, and 3 to 7.
  r->invThreshold[2][7] = 300.0f;
  group_windows_pair(m.tables, l.get(), r.get());
  EXPECT_EQ(l->groupCount, 3);
  EXPECT_EQ(r->groupCount, 3);
  EXPECT_EQ(l->groupEnd[0], 2);
  EXPECT_EQ(l->groupEnd[1], 3);
}

TEST(EncoderMs, OneVotingWindowConvertsTheBandInTheWholeGroup) {
  Mono m;
  auto l = shortChannel(), r = shortChannel();
  l->groupCount = r->groupCount = 1;
  l->groupEnd[0] = r->groupEnd[0] = 8;
  std::mt19937 rng(8);
  std::normal_distribution<float> n(0.0f, 1.0f);
  for (int32_t i = 0; i < 1024; ++i) {
    l->spectrum[i] = n(rng);
    r->spectrum[i] = 0.1f * n(rng);
  }
  const uint16_t* off = m.tables.bands.shortOffsets;
  const int32_t band = 5;
  // In window 3 this band is made identical in both channels, so its side signal is zero and M/S
  // pays off there. Elsewhere the channels are independent noise at different levels.
  for (int32_t i = off[band]; i < off[band + 1]; ++i)
    r->spectrum[3 * 128 + i] = l->spectrum[3 * 128 + i];
  // Snapshots of left and right, needed because ms_decide overwrites the spectra with mid and
  // side.
  const auto l0 = std::make_unique<AacEncChannelBlock>(*l);
  const auto r0 = std::make_unique<AacEncChannelBlock>(*r);
  AacEncPairBlock p{};
  ms_decide(m.tables, l.get(), r.get(), &p);
  EXPECT_EQ(p.msMaskPresent, 1);
  for (int32_t b = 0; b < m.tables.bands.shortBands; ++b) EXPECT_EQ(p.msUsed[0][b], b == band) << b;
  for (int32_t w = 0; w < 8; ++w) {
    for (int32_t i = off[band]; i < off[band + 1]; ++i) {
      const int32_t k = 128 * w + i;
      // All eight windows must be converted, though window 3 alone favours it, as the group shares
      // one flag per band.
      EXPECT_FLOAT_EQ(l->spectrum[k], (l0->spectrum[k] + r0->spectrum[k]) * 0.5f);
      EXPECT_FLOAT_EQ(r->spectrum[k], (l0->spectrum[k] - r0->spectrum[k]) * 0.5f);
    }
    // Both channels started with an inverse threshold of 1; after conversion it is 2, so the
    // allowed noise is halved.
    EXPECT_EQ(l->invThreshold[w][band], 2.0f);
    // The first line after the band must be untouched, which catches a conversion that runs one
    // line too far.
    EXPECT_EQ(l->spectrum[128 * w + off[band + 1]], l0->spectrum[128 * w + off[band + 1]]);
  }
}

TEST(EncoderDecisions, WindowSequenceTable) {
  struct Case {
    // An attack now, or attacks on both sides, gives eight short windows: a long block can change
    // shape at its start or at its end, but no sequence does both.
    int32_t now, before, next, sequence;
  } cases[] = {{1, 0, 0, kEightShort}, {1, 1, 1, kEightShort}, {0, 1, 1, kEightShort},
               {0, 1, 0, kLongStop},   {0, 0, 1, kLongStart},  {0, 0, 0, kOnlyLong}};
  for (const Case& c : cases)
    EXPECT_EQ(aac_enc_window_sequence(c.now, c.before, c.next), c.sequence)
        << c.now << c.before << c.next;
}

}  // namespace
