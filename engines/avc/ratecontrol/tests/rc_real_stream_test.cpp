// Rate control on streams the whole engine codes: the default stages
// (pre-search, the preset level's decisions, the slice loop and the
// entropy writers) on moving textured scenes with cuts and a little grain.
// The mean rate lands on the target, a decoder's buffer fed at the
// signalled rate never underflows or overflows at constant rate, every
// macroblock is coded at the QP asked for with its own activity, and the
// worker count changes no byte.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "avce_encoder.h"
#include "picture/picture_encoder.h"
#include "picture/tests/threaded_coding.h"
#include "ratecontrol/rate_control.h"
#include "stream_fixture.h"
#include "support/test_event.h"

namespace {

using namespace avce_rc_test;
using avce_picture_test::code_single;
using avce_picture_test::code_threaded;

std::atomic<int64_t> passes{0}, stale_qps{0};

// The last QP request of this thread's picture encoder: its address and
// the activity it was asked with.
thread_local int32_t asked_mb = -1, asked_activity = -1;

int32_t counted_recode(avce_picture_encoder* pe) {
  ++passes;
  return rc_pass_check(pe);
}

int32_t watched_qp(avce_picture_encoder* pe, int32_t mb) {
  asked_mb = mb;
  asked_activity = pe->rc.rc_activity;
  return avce_default_stages().rc_mb_qp(pe, mb);
}

int32_t watched_decision(avce_picture_encoder* pe) {
  // The QP the decision codes with was asked for this macroblock after its
  // set-up measured its activity, the first of a slice included.
  if (asked_mb != pe->mb_addr || asked_activity != pe->rc.rc_activity) ++stale_qps;
  return avce_default_stages().decide_mb(pe);
}

struct WatchedStages {
  WatchedStages() {
    avce_stages = avce_default_stages();
    avce_stages.rc_recode = counted_recode;
    avce_stages.rc_mb_qp = watched_qp;
    avce_stages.decide_mb = watched_decision;
    passes = stale_qps = 0;
  }
  ~WatchedStages() { avce_stages = avce_default_stages(); }
};

struct RealRun {
  const char* name;
  int32_t frames;
  int32_t interlace;  // 1 field pictures, 2 MBAFF frames
  int32_t level;      // preset level
  bool vbr;
  int32_t cabac = 1;
  int32_t slice_mbs = 0;  // macroblocks per slice, 0 one slice
  int32_t width = 320, height = 240;
};

constexpr int32_t kRate = 1500000;

struct RealStream {
  Synthetic syn;
  std::array<int32_t, 11> block{};
  std::vector<int32_t> slices;
  avce_preset preset{};
  avce_encoder_param p;

  RealStream(const RealRun& run, bool threaded = false) {
    syn.width = run.width;
    syn.height = run.height;
    syn.frames = run.frames;
    syn.cuts = {run.frames / 3, 2 * run.frames / 3};
    // Without grain the shifted texture is predicted exactly, and a P or B
    // picture costs next to nothing at any QP.
    syn.grain = 2;
    p = stream_record(syn);
    preset.level = run.level;
    p.preset = reinterpret_cast<intptr_t>(&preset);
    p.cabac = run.cabac;
    p.bit_rate = kRate;
    p.interlace = run.interlace ? 1 : 0;
    p.field_coding = run.interlace == 1 ? 1 : 0;
    p.mbaff = run.interlace == 2 ? -1 : 0;
    if (run.slice_mbs) {
      slices = {run.slice_mbs};
      p.slice_count = 1;
      p.slice_sizes = slices.data();
    }
    if (run.vbr) {
      // Peak 1.5 times the average, the average kept over the whole
      // stream, no minimum QPs, no end level to pad to.
      block = {1, kRate * 3 / 2, run.frames, 0, 0, 0, 0, 0, 0, 0, 0};
      p.rate_control = block.data();
      p.rc_buffer_reference = 0;
    }
    if (threaded) p.events = avce_test::test_events();
  }
};

class RealStreamRate : public ::testing::TestWithParam<RealRun> {};

TEST_P(RealStreamRate, MeanRateAndDecoderBuffer) {
  const RealRun& run = GetParam();
  WatchedStages stages;
  RealStream rs(run);
  Stream s(rs.p, &rs.syn);
  ASSERT_TRUE(s.e) << s.result;
  const std::vector<Unit> units = code_single(s.e);
  ASSERT_EQ(size_t(run.frames * (run.interlace == 1 ? 2 : 1)), units.size());
  const double rate = mean_rate(s.e, units, run.frames);
  // Zero bytes after a unit's last slice are rate control's padding.
  double padding = 0, total = 0;
  for (const Unit& u : units) {
    total += 8.0 * double(u.bytes.size());
    for (size_t k = u.bytes.size(); k > 0 && u.bytes[k - 1] == 0; --k) padding += 8;
  }
  std::printf("%s: %.4f Mbit/s for %.4f (%+.3f %%), %.1f %% padding, %.2f passes per picture\n",
              run.name, rate / 1e6, kRate / 1e6, 100.0 * (rate / kRate - 1),
              100.0 * padding / total, double(passes.load()) / double(units.size()));
  EXPECT_NEAR(1.0, rate / kRate, 0.03) << rate;
  if (!run.vbr) {
    EXPECT_EQ("", check_constant_rate_buffer(s.e, units));
  }
  EXPECT_EQ(0, s.e->warnings & 1);
  EXPECT_EQ(0, stale_qps.load());
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RealStreamRate,
    ::testing::Values(RealRun{"progressive_constant", 45, 0, 3, false},
                      RealRun{"progressive_variable", 45, 0, 3, true},
                      RealRun{"fields_constant", 30, 1, 3, false},
                      RealRun{"fields_variable", 30, 1, 3, true},
                      RealRun{"mbaff_constant", 30, 2, 3, false},
                      RealRun{"cavlc_level0_slices_constant", 45, 0, 0, false, 0, 100},
                      RealRun{"full_search_slices_constant", 30, 0, 1, false, 1, 40, 176, 144}),
    [](const ::testing::TestParamInfo<RealRun>& i) { return std::string(i.param.name); });

// Each body reads the model after its predecessor's update: with re-coded
// pictures, padding and both rate modes the worker count changes no byte.
TEST(RealStreamRateThreads, WorkersGiveTheSameBytes) {
  const RealRun rows[] = {{"progressive_constant_slices", 15, 0, 3, false, 1, 40, 176, 144},
                          {"fields_variable", 10, 1, 3, true, 1, 0, 176, 144},
                          {"mbaff_pair_trials_constant", 8, 2, 1, false, 0, 0, 176, 144}};
  for (const RealRun& run : rows) {
    SCOPED_TRACE(run.name);
    std::vector<Unit> expect;
    {
      RealStream rs(run);
      Stream s(rs.p, &rs.syn);
      ASSERT_TRUE(s.e) << s.result;
      expect = code_single(s.e);
      ASSERT_EQ(size_t(run.frames * (run.interlace == 1 ? 2 : 1)), expect.size());
    }
    for (int workers : {1, 2, 4}) {
      SCOPED_TRACE(workers);
      RealStream rs(run, true);
      Stream s(rs.p, &rs.syn);
      ASSERT_TRUE(s.e) << s.result;
      avce_picture_test::Watchdog dog(60);
      const std::vector<Unit> got = code_threaded(s.e, workers);
      ASSERT_EQ(expect.size(), got.size());
      for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == expect[i]) << "picture " << i;
    }
  }
}

}  // namespace
