// Rate control: its bounds, the last resort, the result buffers, long random
// runs under random rate settings, and the scale factors actually sent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "decoder/spectral.h"
#include "encoder/scalefactor_continuity.h"
#include "encoder/tests/synthetic_block.h"

namespace {

// The J that stands for the last resort, in which the bands are zeroed whatever their NMR.
constexpr int32_t kAllZero = 16777216;

// Rounds up for both signs, given a positive b, since C++ division truncates towards zero: 7 over
// 8 gives 1, -7 over 8 gives 0 and -9 over 8 gives -1.
int64_t ceilDiv(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

struct Bounds {
  int64_t minBytes, maxBytes, over;
};

// Works out the limits for the next block independently of the encoder. It has to be taken before
// rate control runs, so that it sees the fill the block starts with.
Bounds boundsOf(const AacEncCore& c) {
  // The fill and the frame's share are counted in units of 1/frameBitsDen bit, which keeps
  // fractions exact. At 128000 bit/s and 48 kHz a frame earns 2730.67 bits, held as 128000 * 1024
  // over 48000.
  const int64_t avail = c.reservoirFill + c.frameBitsNum;
  Bounds b;
  // A block may neither exceed the frame limit nor spend more than the reservoir and this frame's
  // share hold.
  b.maxBytes = std::min(c.maxFrameBits / 8, avail / (8 * c.frameBitsDen));
  // The bytes that must be spent so that what remains fits in the reservoir. It is zero or
  // negative while there is room.
  b.over = ceilDiv(avail - c.reservoirSize * c.frameBitsDen, 8 * c.frameBitsDen);
  b.minBytes = std::max((c.minFrameBits + 7) / 8, b.over);
  return b;
}

void silent(TestEncoder& enc) {
  std::mt19937 rng(1);
  BlockShape shape;
  shape.zeroBands = 1.0;
  shape.tnsShare = 0.0;
  makeRandomBlock(rng, enc.core, shape, enc.block.get());
}

TEST(AacRateControl, SilentBlockIsSideInformationOrTheOverflowBound) {
  TestEncoder enc(2);
  silent(enc);
  enc.setRate(128000, 6144, 6144 * 2, 3000);  // min_frame_bits asks for 375 bytes
  const Bounds before = boundsOf(enc.core);
  const int32_t bytes = aac_enc_rate_control(&enc.core);
  EXPECT_EQ(enc.core.nmrLow, 1.0f);
  EXPECT_EQ(enc.core.nmrHigh, 1.0f);
  // Both NMR ends are 1, whose J is 66.67 * log10(1) = 0, so J = 0 gives the size of the side
  // information alone.
  const int32_t side = frame_bytes_at(&enc.core, 0);
  EXPECT_EQ(bytes, std::max<int64_t>(side, before.over));
  // A silent block is not filled up to min_frame_bits; just the overflow bound can make it larger
  // than its side information.
  EXPECT_LT(bytes, 375);
  // With a full reservoir the overflow bound makes it spend the average.
  enc.core.reservoirFill = enc.core.reservoirSize * enc.core.frameBitsDen;
  const int32_t full = aac_enc_rate_control(&enc.core);
  // With a full reservoir the whole share of the frame must go out. A share of 2730.67 bits is
  // 341.33 bytes, so at least 342.
  EXPECT_GE(full, ceilDiv(enc.core.frameBitsNum, 8 * enc.core.frameBitsDen));
  EXPECT_LE(enc.core.reservoirFill, enc.core.reservoirSize * enc.core.frameBitsDen);
}

TEST(AacRateControl, FullReservoirSpendsAtLeastTheAverage) {
  std::mt19937 rng(9);
  TestEncoder enc(2);
  enc.setRate(96000, 8000, 6144 * 2, 0);
  for (int32_t f = 0; f < 20; ++f) {
    makeRandomBlock(rng, enc.core, BlockShape{}, enc.block.get());
    // Filled again for each block, so that the bound applies to all twenty and not just the first.
    enc.core.reservoirFill = enc.core.reservoirSize * enc.core.frameBitsDen;
    const int32_t bytes = aac_enc_rate_control(&enc.core);
    EXPECT_GE(bytes, ceilDiv(enc.core.frameBitsNum, 8 * enc.core.frameBitsDen));
    aac_enc_rate_feedback(&enc.core, bytes);
  }
}

TEST(AacRateControl, UnaffordableSideInformationZeroesEveryBandThenRestartsAtJHi) {
  std::mt19937 rng(4);
  TestEncoder enc(2);
  BlockShape shape;
  shape.sequence = kEightShort;
  shape.tnsShare = 1.0;
  makeRandomBlock(rng, enc.core, shape, enc.block.get());
  // Eight short windows with TNS make side information that six bytes cannot hold, even with the
  // spectrum coarsened.
  enc.setRate(64000, 6144, 48, 0);  // 6 bytes at most
  const Bounds before = boundsOf(enc.core);
  const int32_t bytes = aac_enc_rate_control(&enc.core);
  EXPECT_EQ(enc.core.nmrIndex, kAllZero);
  const AacEncResult* r = result_buffer_holding(&enc.core, kAllZero);
  ASSERT_NE(r, nullptr);
  for (int32_t ch = 0; ch < 2; ++ch) EXPECT_EQ(r->channels[ch].maxSfb, 0);
  // The overflow bound still holds at the last resort, so the block may be sent longer than its
  // contents need.
  EXPECT_EQ(bytes, std::max<int64_t>(r->bytes, before.over));
  aac_enc_rate_feedback(&enc.core, bytes);
  // A generous budget next: the search starts, and stays, at the block's J_hi.
  makeRandomBlock(rng, enc.core, BlockShape{}, enc.block.get());
  enc.setRate(64000, 1 << 21, 1 << 20, 0);
  enc.core.reservoirFill = (int64_t{1} << 19) * enc.core.frameBitsDen;
  aac_enc_rate_control(&enc.core);
  // J is a logarithmic scale of the NMR target, 200 steps for a factor of 1000. Rounding up puts
  // J_hi at or just above the block's highest NMR.
  const int32_t jHi = static_cast<int32_t>(std::ceil(66.666664 * std::log10(enc.core.nmrHigh)));
  EXPECT_EQ(enc.core.nmrIndex, jHi);
  // The index left by the block before was kAllZero, which is no starting point for a search.
  // Starting at J_hi fits the budget at once, hence a single evaluation.
  EXPECT_EQ(enc.core.evaluations, 1);
}

TEST(AacRateControl, ResultBuffersKeepTheLatestEvaluationOnEachSide) {
  std::mt19937 rng(6);
  TestEncoder enc(1);
  makeRandomBlock(rng, enc.core, BlockShape{}, enc.block.get());
  // The band choices must be set up before frame_bytes_at is called directly.
  enc.choose();
  frame_bytes_at(&enc.core, 0);
  frame_bytes_at(&enc.core, 10);
  frame_bytes_at(&enc.core, 5);
  EXPECT_EQ(enc.core.results[kResultLow]->j, 0);
  EXPECT_EQ(enc.core.results[kResultMiddle]->j, 5);
  EXPECT_EQ(enc.core.results[kResultHigh]->j, 10);
  const int32_t evaluations = enc.core.evaluations;
  // J = 10 is still held, so asking again must not cost an evaluation.
  frame_bytes_at(&enc.core, 10);
  EXPECT_EQ(enc.core.evaluations, evaluations);
  // 7 falls between 5 and 10: it takes the middle, 5 moves to the low side, 10 stays, and the
  // result for 0 is given up.
  frame_bytes_at(&enc.core, 7);
  EXPECT_EQ(enc.core.results[kResultLow]->j, 5);
  EXPECT_EQ(enc.core.results[kResultMiddle]->j, 7);
  EXPECT_EQ(enc.core.results[kResultHigh]->j, 10);
}

// Settings that the encoder's set-up accepts: the smallest block fits the
// average frame and the reservoir holds the rounding of the average.
void randomSettings(std::mt19937& rng, TestEncoder& enc) {
  // Between 24000 and about 124000 bit/s a channel.
  const int64_t rate =
      24000 * enc.core.channels + static_cast<int64_t>(rng() % 200000) * enc.core.channels / 2;
  enc.core.frameBitsNum = rate * 1024;
  enc.core.frameBitsDen = aac_sampling_rate(enc.core.samplingIndex);
  // lo and hi are the average frame in bytes rounded down and up, for example 341 and 342. The
  // frame limit is at least hi, the minimum stays below lo, and the reservoir holds at least the 8
  // * (hi - lo) bits between them.
  const int64_t lo = enc.core.frameBitsNum / (8 * enc.core.frameBitsDen);
  const int64_t hi = ceilDiv(enc.core.frameBitsNum, 8 * enc.core.frameBitsDen);
  enc.core.maxFrameBits = 8 * hi + static_cast<int64_t>(rng() % 6144) * enc.core.channels;
  enc.core.minFrameBits = static_cast<int64_t>(rng() % (8 * lo));
  enc.core.reservoirSize = 8 * (hi - lo) + static_cast<int64_t>(rng() % 6144) * enc.core.channels;
  enc.core.reservoirFill =
      static_cast<int64_t>(rng() % (enc.core.reservoirSize + 1)) * enc.core.frameBitsDen;
  // Starts the search anywhere from J -200 to 199, which is an NMR from 0.001 to nearly 1000.
  enc.core.nmrIndex = static_cast<int32_t>(rng() % 400) - 200;
}

TEST(AacRateControl, LongRandomRunsKeepTheReservoirAndTheBounds) {
  std::mt19937 rng(77);
  int64_t frames = 0, evaluations = 0;
  for (const int32_t code : {1, 2, 6, 7, 9}) {
    for (int32_t run = 0; run < 3; ++run) {
      TestEncoder enc(code, 3 + run);
      randomSettings(rng, enc);
      enc.core.pceInterval = run;
      const int64_t startFill = enc.core.reservoirFill;
      int64_t bits = 0;
      const int32_t n = 40;
      for (int32_t f = 0; f < n; ++f) {
        BlockShape shape;
        shape.maxLevel = 1.0 + (f % 7);
        // Blocks 0, 11, 22 and 33 are silent, so the reservoir fills up and the overflow bound
        // comes into play between loud blocks.
        shape.zeroBands = f % 11 == 0 ? 1.0 : 0.2;
        makeRandomBlock(rng, enc.core, shape, enc.block.get());
        // Settled before rate control, so that sizing and writing the block agree on whether it
        // carries a program config element. With interval 2 it is due in blocks 0, 2, 4 and so on.
        enc.core.pceDue = enc.core.pceInterval > 0 && enc.core.pceCounter == 0;
        const Bounds b = boundsOf(enc.core);
        const int32_t bytes = aac_enc_rate_control(&enc.core);
        evaluations += enc.core.evaluations;
        // A cap on the work for one block, which also shows that the search ends.
        ASSERT_LE(enc.core.evaluations, 40);
        ASSERT_GE(enc.core.reservoirFill, 0);
        ASSERT_LE(enc.core.reservoirFill, enc.core.reservoirSize * enc.core.frameBitsDen);
        // The chosen result must still sit in one of the buffers, since the writer below takes it
        // from there.
        const AacEncResult* r = result_buffer_holding(&enc.core, enc.core.nmrIndex);
        ASSERT_NE(r, nullptr);
        // Above the bounds only at the last resort or the overflow bound;
        // below them only when the finest J cannot reach min_frame_bits.
        if (bytes > b.maxBytes) {
          ASSERT_TRUE(enc.core.nmrIndex == kAllZero || bytes == b.over);
        }
        if (bytes < b.minBytes) {
          ASSERT_EQ(bytes, std::max<int64_t>(r->bytes, b.over));
        }
        std::vector<uint8_t> out(bytes);
        // bytes can be more than r->bytes when the overflow bound decides, and the writer must
        // still produce a block of exactly that length without an error.
        ASSERT_EQ(aac_run_entry([&] {
                    write_raw_data_block(&enc.core, r, bytes, out.data(), bytes, nullptr);
                  }),
                  0);
        if (enc.core.pceInterval > 0)
          enc.core.pceCounter = (enc.core.pceCounter + 1) % enc.core.pceInterval;
        // Feedback comes after the block is written and before the next one is sized.
        aac_enc_rate_feedback(&enc.core, bytes);
        bits += 8 * static_cast<int64_t>(bytes);
        ++frames;
      }
      // Whatever the settings, the stream keeps the average within the
      // reservoir.
      const double drift = static_cast<double>(bits) -
                           static_cast<double>(n) * enc.core.frameBitsNum / enc.core.frameBitsDen;
      EXPECT_LE(std::fabs(drift), static_cast<double>(enc.core.reservoirSize) + 1.0);
      // The books balance exactly in integers: what was spent is what was earned plus what the
      // reservoir gave up. It follows that the drift above is the change of the fill, which cannot
      // exceed the reservoir's size; the extra 1.0 there covers rounding.
      EXPECT_EQ(bits * enc.core.frameBitsDen,
                startFill - enc.core.reservoirFill + n * enc.core.frameBitsNum);
    }
  }
  std::printf("%.2f frame_bytes_at evaluations a frame\n",
              static_cast<double>(evaluations) / frames);
}

TEST(AacRateControl, SearchEndsWhereBytesAreNotMonotoneInJ) {
  std::mt19937 rng(31);
  int32_t crafted = 0;
  for (int32_t trial = 0; trial < 40 && crafted < 4; ++trial) {
    TestEncoder enc(2);
    BlockShape shape;
    shape.maxLevel = 3.0;
    makeRandomBlock(rng, enc.core, shape, enc.block.get());
    enc.choose();
    const int32_t jLo = static_cast<int32_t>(std::floor(66.666664 * std::log10(enc.core.nmrLow)));
    const int32_t jHi = static_cast<int32_t>(std::ceil(66.666664 * std::log10(enc.core.nmrHigh)));
    int32_t at = -1, rise = 0;
    // Looks for a step where a coarser target costs more bytes than the finer one before it, which
    // a search by bisection does not expect.
    for (int32_t j = jLo; j < jHi && at < 0; ++j) {
      const int32_t a = frame_bytes_at(&enc.core, j), b = frame_bytes_at(&enc.core, j + 1);
      if (b > a) {
        at = j;
        rise = b;
      }
    }
    if (at < 0) continue;
    ++crafted;
    // A budget just below the rise, from starting points on both sides.
    for (const int32_t start : {jLo, at, at + 1, jHi}) {
      // Minimum and maximum are both rise - 1 bytes. J = at fits, and J = at + 1 is at least one
      // byte too long.
      enc.setRate(64000, 6144, 8 * (rise - 1), 8 * (rise - 1));
      // Sets the fill so that reservoir and share together make exactly rise - 1 bytes. Where the
      // share alone is larger, the fill stops at 0 and the frame limit does the work.
      enc.core.reservoirFill =
          8 * static_cast<int64_t>(rise - 1) * enc.core.frameBitsDen - enc.core.frameBitsNum;
      if (enc.core.reservoirFill < 0) enc.core.reservoirFill = 0;
      enc.core.nmrIndex = start;
      aac_enc_rate_control(&enc.core);
      EXPECT_LE(enc.core.evaluations, 40);
    }
  }
  // Without such a block the loop would have tested nothing.
  EXPECT_GT(crafted, 0) << "no block with bytes rising in J was found";
}

// Two neighbouring bands whose own scale factors lie 75 apart.
TEST(AacScalefactorContinuity, BandsFarApartDecodeWithinTheirTargetAndNeverLouder) {
  TestEncoder enc(1);
  AacEncChannelBlock& c = enc.block->channels[0];
  std::memset(&c, 0, sizeof c);
  c.windowSequence = kOnlyLong;
  c.groupCount = 1;
  c.groupEnd[0] = 1;
  const uint16_t* o = enc.core.bands.longOffsets;
  std::mt19937 rng(8);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  // One scale factor step is a factor of 2^(1/4) in amplitude, so 75 steps make the loud band
  // about 440000 times the quiet one.
  const float quiet = 2.0f, loud = quiet * std::exp2(75.0f / 4.0f);
  for (int32_t b = 0; b < enc.core.bands.longBands; ++b) c.invThreshold[0][b] = 1.0f;
  double energy[2] = {};
  for (int32_t k = 0; k < 2; ++k)
    for (int32_t i = o[10 + k]; i < o[11 + k]; ++i) {
      c.spectrum[i] = (k ? loud : quiet) * normal(rng);
      energy[k] += static_cast<double>(c.spectrum[i]) * c.spectrum[i];
    }
  // The same 20 dB signal-to-noise target for both.
  c.invThreshold[0][10] = static_cast<float>(100.0 / energy[0]);
  c.invThreshold[0][11] = static_cast<float>(100.0 / energy[1]);
  enc.choose();
  const int32_t j = 0;  // NMR target 1
  frame_bytes_at(&enc.core, j);
  const AacEncResult* r = result_buffer_holding(&enc.core, j);
  const int32_t own10 = band_scalefactor_for(&enc.core.records[0][10], enc.core.arenas, 1.0f);
  const int32_t own11 = band_scalefactor_for(&enc.core.records[0][11], enc.core.arenas, 1.0f);
  ASSERT_GE(own11 - own10, 70);
  const AacEncChannelResult& ch = r->channels[0];
  // AAC codes a scale factor as a difference from the one before, and that difference may not
  // exceed 60. The bands' own choices lie at least 70 apart, so one has to give way.
  EXPECT_EQ(ch.scalefactor[0][11] - ch.scalefactor[0][10], 60);
  // Read back and reconstruct both bands as a decoder does.
  const std::vector<uint8_t> bytes = writeBlock(enc, j);
  const ParsedBlock p = parseBlock(1, 3, bytes);
  ASSERT_EQ(p.code, 0);
  const AacIcs& ics = p.state->elements[0].ics[0];
  const int32_t* q = reinterpret_cast<const int32_t*>(p.state->elements[0].values[0]);
  for (int32_t k = 0; k < 2; ++k) {
    const int32_t band = 10 + k, lo = o[band], width = o[band + 1] - lo;
    std::vector<float> x(width);
    dequantise_magnitudes(width, q + lo, x.data());
    const float scale = aac_power_quarter(ics.bandValue[0][band]);
    double noise = 0.0, decoded = 0.0;
    for (int32_t i = 0; i < width; ++i) {
      const double v = x[i] * scale;
      noise += (v - c.spectrum[lo + i]) * (v - c.spectrum[lo + i]);
      decoded += v * v;
    }
    // Noise times inverse threshold is the NMR reached, and the target was 1; the factor 1.0001
    // allows for rounding. The two checks after it keep the decoded energy within a quarter of the
    // source's.
    EXPECT_LE(noise * c.invThreshold[0][band], 1.0 * 1.0001) << "band " << band;
    EXPECT_LE(decoded, energy[k] * 1.25) << "band " << band;
    EXPECT_GE(decoded, energy[k] * 0.75) << "band " << band;
  }
}

TEST(AacScalefactorContinuity, ChainsStayWithinSixtyAndCodable) {
  struct Case {
    // own is what each band would choose, lo its finest useful value, hi its zero value, and sent
    // the chain expected back.
    std::vector<int32_t> own, lo, hi, sent;
  };
  // In the first case 95 lies 75 above 20 and comes down to 80, which its lo of 10 allows. In the
  // third it can come down no further than 90, so its neighbour rises from 20 to 30, still within
  // its hi of 40.
  const Case cases[] = {
      // Pulled finer: the loud band follows the quiet one down.
      {{20, 95}, {0, 10}, {40, 120}, {20, 80}},
      {{95, 20}, {10, 0}, {120, 40}, {80, 20}},
      // A band that cannot go below its finest useful value raises its
      // neighbour instead.
      {{20, 95}, {0, 90}, {40, 120}, {30, 90}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> sent(c.own.size());
    EXPECT_EQ(scalefactor_continuity(c.own.data(), c.lo.data(), c.hi.data(), sent.data(),
                                     static_cast<int32_t>(sent.size())),
              0);
    EXPECT_EQ(sent, c.sent);
  }
  // No chain fits: the band that would have to go above its zero value is named.
  const int32_t own[] = {20, 130}, lo[] = {0, 125}, hi[] = {40, 140};
  int32_t sent[2];
  // The second band can go no lower than 125, so the first would have to rise to 65, above its 40.
  // As 0 means that a chain was found, the first band is reported as 1.
  EXPECT_EQ(scalefactor_continuity(own, lo, hi, sent, 2), 1);
}

}  // namespace

namespace {

TEST(AacRateControl, UnusableSettingsAreRefused) {
  TestEncoder enc(2);
  silent(enc);
  enc.setRate(128000, 6144, 6144, 0);
  // A zero denominator would end in a division by zero, so sizing and feedback both have to refuse
  // it with an error code.
  enc.core.frameBitsDen = 0;
  EXPECT_EQ(aac_run_entry([&] { aac_enc_rate_control(&enc.core); }), AAC_ERR_UNSUPPORTED);
  EXPECT_EQ(aac_run_entry([&] { aac_enc_rate_feedback(&enc.core, 10); }), AAC_ERR_UNSUPPORTED);
  AacEncCore core{};
  // The codes 0 and 11 lie just outside the range 1 to 10, and the sampling index 12 below is one
  // past the last.
  for (const int32_t code : {0, 11}) {
    EXPECT_EQ(aac_run_entry([&] { aac_enc_core_init(&core, code, 3, 0.0f); }), AAC_ERR_UNSUPPORTED);
    // Release is called after an init that failed, and the same core is then used again, so
    // release must cope with a core that was not fully set up.
    aac_enc_core_release(&core);
  }
  EXPECT_EQ(aac_run_entry([&] { aac_enc_core_init(&core, 2, 12, 0.0f); }), AAC_ERR_UNSUPPORTED);
  aac_enc_core_release(&core);
}

}  // namespace
