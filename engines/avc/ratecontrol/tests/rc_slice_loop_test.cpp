// Rate control driven by the real slice loop: the tests' decision stage
// codes every macroblock (intra 16x16 and 4x4, P_Skip and inter
// macroblocks with residuals) at the QP rate control gives it, the slice
// loop writes, checkpoints and counts. What rate control counts as written
// equals the slices' bits, the stream meets its rate, and a decoder's buffer
// fed at the signalled rate never underflows or overflows; every decision
// sees the lambdas of its QP; the QP sum
// holds every macroblock once, also where a bit limit moved one into the
// next slice.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>

#include "avce_encoder.h"
#include "picture/picture_encoder.h"
#include "picture/slice.h"
#include "picture/tests/threaded_coding.h"
#include "ratecontrol/rate_control.h"
#include "stream_fixture.h"
#include "support/decision_stage.h"
#include "support/test_event.h"

namespace {

using namespace avce_rc_test;
using avce_picture_test::code_single;

std::atomic<int64_t> passes_checked{0}, count_mismatches{0}, pcm_forced{0}, qp_mismatches{0};
std::atomic<int64_t> first_counted{0}, first_written{0};
int32_t bit_limits = 0;

// The bits of every slice NAL unit of the access unit: payload after the
// header byte, emulation prevention removed, up to its trailing bits.
int64_t slice_payload_bits(const avce_picture_encoder* pe) {
  Unit u;
  u.bytes.assign(pe->bitstream, pe->bitstream + pe->bitstream_size);
  int64_t bits = 0;
  size_t i = size_t(pe->nal_offsets[3]);
  while (i + 3 < u.bytes.size()) {
    if (!(u.bytes[i] == 0 && u.bytes[i + 1] == 0 && u.bytes[i + 2] == 1)) {
      ++i;
      continue;
    }
    const int type = u.bytes[i + 3] & 31;
    std::vector<uint8_t> p = nal_payload(u, int32_t(i));
    while (!p.empty() && p.back() == 0) p.pop_back();
    if (type >= 1 && type <= 5) bits += 8 * int64_t(p.size());
    i += 4;
  }
  return bits;
}

int32_t checked_recode(avce_picture_encoder* pe) {
  const int64_t bits = slice_payload_bits(pe);
  if (bits != pe->rc.rc_written_bits) {
    if (count_mismatches++ == 0) {
      first_counted = pe->rc.rc_written_bits;
      first_written = bits;
    }
  }
  // The QP sum the picture's mean QP comes from: every macroblock once, as
  // written (I_PCM keeps no QP of its own in the record).
  int64_t qp_sum = 0;
  bool pcm = false;
  for (int32_t a = 0; a < pe->mb_count; ++a) {
    qp_sum += pe->mb_info[a].qp_y + pe->rc.qp_bd_offset_y;
    pcm = pcm || pe->mb_info[a].mb_type == avce_shape_pcm;
  }
  if (!pcm && qp_sum != pe->rc.rc_qp_sum) ++qp_mismatches;
  ++passes_checked;
  return rc_pass_check(pe);
}

int32_t limited_slice(avce_picture_encoder* pe, int32_t first_mb) {
  pe->slice_bit_limits = bit_limits;
  return slice_encode(pe, first_mb);
}

std::atomic<int64_t> lambda_mismatches{0};

int32_t counting_decision(avce_picture_encoder* pe) {
  if (pe->force_pcm) ++pcm_forced;
  // The lambdas the decision weighs bits with follow the QP it was given.
  const double k = pe->slice_type == 2 ? 2.6 : pe->slice_type == 0 ? 2.0 : 0.7;
  const double mode = k * std::exp((pe->mb_qp_next + pe->rc.qp_bd_offset_y) / 7.0);
  if (std::fabs(pe->rc.lambda_mode - mode) > 1e-9 * mode ||
      std::fabs(pe->rc.lambda_motion - std::sqrt(mode)) > 1e-9 * mode)
    ++lambda_mismatches;
  return avce_test::decision_stage(pe);
}

struct LoopStage {
  LoopStage() {
    avce_stages.code_slice = limited_slice;
    avce_stages.decide_mb = counting_decision;
    avce_stages.rc_recode = checked_recode;
    avce_test::decision_mix = avce_test::DecisionMix{};
    avce_test::decision_mix.pcm = false;
    avce_test::decision_mix.intra_nxn = true;
    passes_checked = count_mismatches = pcm_forced = qp_mismatches = lambda_mismatches = 0;
  }
  ~LoopStage() {
    avce_stages = avce_default_stages();
    avce_test::decision_mix = avce_test::DecisionMix{};
  }
};

struct LoopRun {
  const char* name;
  int32_t frames;
  int32_t interlace;  // 1 field pictures, 2 MBAFF frames
  int32_t bit_rate;
  int32_t slices;  // macroblocks (bits with bit_limits) per slice, 0 one slice
  Content content;
  int32_t bit_limits = 0;
};

class SliceLoopRate : public ::testing::TestWithParam<LoopRun> {};

// The rate is met within 5 % at constant rate over two seconds: the last
// pictures' share of the buffer correction is still open at the end.
TEST_P(SliceLoopRate, WrittenBitsRateAndDecoderBuffer) {
  const LoopRun& run = GetParam();
  LoopStage stage;
  Synthetic syn;
  syn.frames = run.frames;
  syn.content = run.content;
  syn.cuts = {run.frames / 2};
  avce_encoder_param p = stream_record(syn);
  p.bit_rate = run.bit_rate;
  p.interlace = run.interlace ? 1 : 0;
  p.field_coding = run.interlace == 1 ? 1 : 0;
  p.mbaff = run.interlace == 2 ? -1 : 0;
  std::vector<int32_t> sizes = {run.slices};
  if (run.slices) {
    p.slice_count = 1;
    p.slice_sizes = sizes.data();
  }
  bit_limits = run.bit_limits;
  Stream s(p, &syn);
  ASSERT_TRUE(s.e) << s.result;
  const std::vector<Unit> units = code_single(s.e);
  ASSERT_EQ(size_t(run.frames * (run.interlace == 1 ? 2 : 1)), units.size());
  EXPECT_GE(passes_checked.load(), int64_t(units.size()));
  EXPECT_EQ(0, count_mismatches.load())
      << "rate control counted " << first_counted << " bits, the slices hold " << first_written;
  EXPECT_EQ(0, qp_mismatches.load());
  EXPECT_EQ(0, lambda_mismatches.load());
  const double rate = mean_rate(s.e, units, run.frames);
  EXPECT_NEAR(1.0, rate / run.bit_rate, 0.05) << rate;
  EXPECT_EQ("", check_constant_rate_buffer(s.e, units));
  // Zero bytes after a unit's last slice are rate control's padding.
  double padding = 0, total = 0;
  for (const Unit& u : units) {
    total += 8.0 * double(u.bytes.size());
    for (size_t k = u.bytes.size(); k > 0 && u.bytes[k - 1] == 0; --k) padding += 8;
  }
  std::printf(
      "%s: %.4f Mbit/s for %.4f, %.1f %% padding, %.2f passes per picture, %lld macroblocks "
      "forced to I_PCM\n",
      run.name, rate / 1e6, run.bit_rate / 1e6, 100.0 * padding / total,
      double(passes_checked.load()) / double(units.size()), (long long)pcm_forced.load());
  if (run.content == Content::flat) {
    // More than QP 0 spends: the drained buffer takes I_PCM macroblocks.
    EXPECT_GT(pcm_forced.load(), 0);
  }
}

// Each body reads the model after its predecessor's update, and no
// slice's first checkpoint sees the last slice its encoder coded: the
// worker count changes no byte, with either entropy coder.
TEST(SliceLoopRateThreads, WorkersGiveTheSameStream) {
  LoopStage stage;
  std::vector<Unit> expect;
  for (int32_t cabac : {0, 1})
    for (int workers : {1, 2, 4}) {
      SCOPED_TRACE(workers);
      SCOPED_TRACE(cabac);
      Synthetic syn;
      syn.frames = 24;
      syn.cuts = {10};
      avce_encoder_param p = stream_record(syn);
      p.cabac = cabac;
      p.bit_rate = 3000000;
      if (workers > 1) p.events = avce_test::test_events();
      Stream s(p, &syn);
      ASSERT_TRUE(s.e) << s.result;
      if (workers == 1) {
        expect = code_single(s.e);
        ASSERT_EQ(size_t(syn.frames), expect.size());
        continue;
      }
      avce_picture_test::Watchdog dog(30);
      const std::vector<Unit> got = avce_picture_test::code_threaded(s.e, workers);
      ASSERT_EQ(expect.size(), got.size());
      for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == expect[i]) << "picture " << i;
    }
}

// Nothing of a slice is written at its first checkpoint, whatever the
// slice before it left in the arithmetic coder's record.
TEST(SliceLoopRateCheckpoints, SliceStartsCountNoBits) {
  LoopStage stage;
  static std::atomic<int64_t> starts{0}, nonzero{0};
  starts = nonzero = 0;
  avce_stages.rc_mb_checkpoint = [](avce_picture_encoder* pe, int32_t mb, int32_t slice_start) {
    if (slice_start) {
      ++starts;
      if (slice_bits(pe) != 0) ++nonzero;
    }
    rc_checkpoint(pe, mb, slice_bits(pe), slice_start != 0);
  };
  for (int32_t cabac : {0, 1}) {
    Synthetic syn;
    syn.frames = 6;
    avce_encoder_param p = stream_record(syn);
    p.cabac = cabac;
    std::vector<int32_t> sizes = {70};
    p.slice_count = 1;
    p.slice_sizes = sizes.data();
    Stream s(p, &syn);
    ASSERT_TRUE(s.e) << s.result;
    EXPECT_EQ(size_t(syn.frames), code_single(s.e).size());
  }
  EXPECT_GT(starts.load(), 12);
  EXPECT_EQ(0, nonzero.load());
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SliceLoopRate,
    ::testing::Values(LoopRun{"progressive", 50, 0, 3000000, 0, Content::textured},
                      LoopRun{"fields_and_slices", 30, 1, 3000000, 70, Content::textured},
                      LoopRun{"flat_at_a_high_rate", 20, 0, 6000000, 0, Content::flat},
                      LoopRun{"bit_limited_slices", 30, 0, 3000000, 20000, Content::textured, 1},
                      LoopRun{"mbaff_frames", 30, 2, 3000000, 0, Content::textured}),
    [](const ::testing::TestParamInfo<LoopRun>& i) { return std::string(i.param.name); });

}  // namespace
