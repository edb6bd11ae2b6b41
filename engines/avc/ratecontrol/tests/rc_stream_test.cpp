// Whole streams coded by the synthetic coder: the rate lands on the target,
// a decoder's buffer never underflows or overflows at constant rate, the
// worker count changes nothing, and black, flat and I-only sources keep
// every QP in range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>

#include "avce_encoder.h"
#include "picture/tests/threaded_coding.h"
#include "ratecontrol/rate_control.h"
#include "stream_fixture.h"
#include "support/test_event.h"

namespace {

using namespace avce_rc_test;
using avce_picture_test::code_single;
using avce_picture_test::code_threaded;

// One source and GOP layout, run at both constant and variable rate. The cuts are handed to the
// synthetic source as they stand, and an anchor distance of 0 gives the I-only case.
struct Scenario {
  const char* name;
  int32_t frames;
  int32_t interlace;
  int32_t anchor;
  std::vector<int32_t> cuts;
};

const Scenario kScenarios[] = {
    {"progressive GOP 15, M 3, cuts", 150, 0, 3, {37, 80, 121}},
    {"field pictures", 60, 1, 3, {23}},
    {"I only", 30, 0, 0, {11}},
};

// Fills s as well as the returned record. At variable rate the record points into s, so s has to
// outlive every stream opened from it; the tests declare the Synthetic before the Stream, which is
// then destroyed first.
avce_encoder_param scenario_record(Synthetic& s, const Scenario& sc, bool vbr) {
  s.frames = sc.frames;
  s.cuts = sc.cuts;
  avce_encoder_param p = stream_record(s);
  p.interlace = sc.interlace;
  p.field_coding = sc.interlace ? 1 : 0;
  p.anchor_distance = sc.anchor;
  if (vbr) {
    // Peak 1.5 Mbit/s, the average kept over the whole stream, no minimum
    // QPs.
    s.rate_block = {1, 1500000, sc.frames, 0, 0, 0, 0, 0, 0, 0, 0};
    // Only the pointer is stored here, so rate_block must not be reassigned or moved while the
    // record is in use.
    p.rate_control = s.rate_block.data();
    // A variable-rate buffer is full most of the time; steering it to an end
    // level would pad the last picture by the difference.
    p.rc_buffer_reference = 0;
  }
  return p;
}

struct Tally {
  int64_t pictures = 0, passes = 0;
};

// Adds one stream's log to a running tally. Passes are numbered from 0, so a picture's count is
// its highest pass number plus 1: records 0, 1 and 2 mean three passes. Keying by coding_count
// makes the result independent of the log's order.
void count_passes(const std::vector<PassRecord>& log, Tally* t) {
  std::map<int32_t, int32_t> passes;
  for (const PassRecord& r : log)
    passes[r.coding_count] = std::max(passes[r.coding_count], r.pass + 1);
  for (const auto& [cc, n] : passes) {
    ++t->pictures;
    t->passes += n;
  }
}

// Codes each scenario at both rate modes and checks the mean rate within 3 % of 1 Mbit/s. The
// buffer check is for constant rate alone, because it assumes bits arrive without a pause.
TEST(RateControlStream, MeanRateAndConstantRateBuffer) {
  SyntheticStage stage;
  Tally tally[2];
  for (int vbr = 0; vbr < 2; ++vbr)
    for (const Scenario& sc : kScenarios) {
      SCOPED_TRACE(std::string(sc.name) + (vbr ? ", variable rate" : ", constant rate"));
      Synthetic syn;
      Stream s(scenario_record(syn, sc, vbr), &syn);
      ASSERT_TRUE(s.e) << s.result;
      const std::vector<Unit> units = code_single(s.e);
      // Field coding yields two units per frame, so 60 interlaced frames give 120 units.
      ASSERT_EQ(size_t(sc.frames * (sc.interlace ? 2 : 1)), units.size());
      const double rate = mean_rate(s.e, units, sc.frames);
      EXPECT_NEAR(1.0, rate / 1e6, 0.03) << rate;
      std::printf("%s, %s rate: %.4f Mbit/s\n", sc.name, vbr ? "variable" : "constant", rate / 1e6);
      if (!vbr) {
        EXPECT_EQ("", check_constant_rate_buffer(s.e, units));
        // The model above must see a unit that no buffer could hold.
        std::vector<Unit> fat = units;
        // One byte more than the whole buffer: a size of 1000000 bits gives 125001 bytes, or
        // 1000008 bits. The change is made on a copy, so the coded units stay as they were.
        fat[units.size() / 2].bytes.resize(size_t(s.e->hrd_cpb_size / 8 + 1));
        EXPECT_NE("", check_constant_rate_buffer(s.e, fat));
      }
      EXPECT_EQ(0, s.e->warnings & 1);
      const std::vector<PassRecord> log = sorted_log(&syn);
      if (getenv("RC_DUMP"))
        for (const PassRecord& r : log)
          std::printf(
              "K %d cc %d type %d pass %d bits %lld target %lld max %lld min %lld qp %d..%d avg "
              "%.1f\n",
              r.complexity, r.coding_count, r.slice_type, r.pass, (long long)r.bits,
              (long long)r.target, (long long)r.max, (long long)r.min, r.qp_min, r.qp_max,
              double(r.qp_sum) / 300);
      // The log has a record for each pass, so a QP out of range fails here even in a pass that
      // was coded again.
      for (const PassRecord& r : log) {
        EXPECT_GE(r.qp_min, 0);
        EXPECT_LE(r.qp_max, 51);
      }
      count_passes(log, &tally[vbr]);
    }
  for (int vbr = 0; vbr < 2; ++vbr)
    std::printf("%s rate: %lld pictures, %.2f passes per picture\n", vbr ? "variable" : "constant",
                static_cast<long long>(tally[vbr].pictures),
                double(tally[vbr].passes) / double(tally[vbr].pictures));
}

// The reference is coded by code_single without events. One worker is compared too, which
// separates a difference in the threaded path itself from one that needs several workers.
TEST(RateControlStream, WorkersChangeNothing) {
  SyntheticStage stage;
  for (int vbr = 0; vbr < 2; ++vbr) {
    SCOPED_TRACE(vbr ? "variable rate" : "constant rate");
    const Scenario sc{"cuts", 40, 0, 3, {17}};
    Synthetic one;
    Stream s1(scenario_record(one, sc, vbr), &one);
    ASSERT_TRUE(s1.e);
    const std::vector<Unit> expect = code_single(s1.e);
    const std::vector<PassRecord> expect_log = sorted_log(&one);
    for (int workers : {1, 2, 4}) {
      SCOPED_TRACE(workers);
      Synthetic syn;
      avce_encoder_param p = scenario_record(syn, sc, vbr);
      p.events = avce_test::test_events();
      Stream s(p, &syn);
      ASSERT_TRUE(s.e);
      avce_picture_test::Watchdog dog(30);
      const std::vector<Unit> got = code_threaded(s.e, workers);
      // The sizes must match before the loop, which indexes both vectors by the same i.
      ASSERT_EQ(expect.size(), got.size());
      for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == expect[i]) << "picture " << i;
      // Workers may finish passes in a varying order, so the entry by entry comparison relies on
      // both logs being sorted the same way.
      const std::vector<PassRecord> log = sorted_log(&syn);
      ASSERT_EQ(expect_log.size(), log.size());
      for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(expect_log[i].coding_count, log[i].coding_count);
        EXPECT_EQ(expect_log[i].pass, log[i].pass);
        // Comparing QP sums and bits per pass also covers passes that were coded again, whose
        // differences need not show in the final bytes.
        EXPECT_EQ(expect_log[i].qp_sum, log[i].qp_sum) << "pass record " << i;
        EXPECT_EQ(expect_log[i].bits, log[i].bits) << "pass record " << i;
      }
    }
  }
}

TEST(RateControlStream, BlackFlatAndIntraOnlySourcesKeepQpsInRange) {
  SyntheticStage stage;
  for (Content content : {Content::black, Content::flat})
    for (int32_t anchor : {3, 0})
      for (int vbr = 0; vbr < 2; ++vbr) {
        SCOPED_TRACE(::testing::Message()
                     << "content " << int(content) << ", anchor " << anchor << ", vbr " << vbr);
        Synthetic syn;
        syn.content = content;
        const Scenario sc{"", 20, 0, anchor, {}};
        Stream s(scenario_record(syn, sc, vbr), &syn);
        ASSERT_TRUE(s.e);
        const std::vector<Unit> units = code_single(s.e);
        EXPECT_EQ(20u, units.size());
        const std::vector<PassRecord> log = sorted_log(&syn);
        ASSERT_FALSE(log.empty());
        for (const PassRecord& r : log) {
          EXPECT_GE(r.qp_min, 0);
          EXPECT_LE(r.qp_max, 51);
          // Even a black picture has to cost some bits in every pass.
          EXPECT_GT(r.bits, 0);
        }
        const avce_rate_control* rc = s.e->rate_model;
        // Looked at after the last picture, when all updates have been applied. An infinity or NaN
        // picked up on the way would tend to persist in the model's state.
        for (double x : rc->model_x) EXPECT_TRUE(std::isfinite(x));
        EXPECT_LE(rc->cpb_level, rc->buffer_size);
      }
}

}  // namespace
