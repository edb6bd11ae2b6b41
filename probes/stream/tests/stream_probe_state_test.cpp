// The probe driven in-process: the job error word it leaves, and the
// time-code rules.
#include <gtest/gtest.h>

#include "media_tools.h"
#include "parsers.h"
#include "probe_driver.h"
#include "probe_state.h"
#include "synthetic_streams.h"

namespace {

// An earlier different failure stays in the job error word when the scan
// later runs into the end of the input; the probe still answers -8.
TEST(StreamProbeJobWord, FirstFailureWinsOverEndOfInput) {
  Bytes ps = WrapProgramStream(SyntheticVideo(50, 12), SyntheticMp2(60));
  ps.resize(10007);
  std::string path = TestDataDir() + "/state_cut.mpg";
  WriteAll(path, ps);

  ClearJobError();
  EXPECT_EQ(sp::Probe(reinterpret_cast<const SourceFileGroup*>(path.c_str())), -8);
  sp::FreeProbeResources();
  EXPECT_EQ(GetJobResult(), -8);

  ClearJobError();
  SetJobError(-5);
  EXPECT_EQ(sp::Probe(reinterpret_cast<const SourceFileGroup*>(path.c_str())), -8);
  sp::FreeProbeResources();
  EXPECT_EQ(GetJobResult(), -5);
  ClearJobError();
}

struct TimecodeCase {
  uint32_t num, den;
  bool gop;  // GOP time code, else a DV pack
  uint32_t h, m, s, f;
  bool drop;
  int64_t units;
};

TEST(StreamProbeTimecodes, ConvertToHundredthsOfAFrame) {
  const TimecodeCase cases[] = {
      {30000, 1001, true, 0, 0, 1, 0, true, 2997},
      {30000, 1001, true, 0, 0, 1, 0, false, 3000},
      {25, 1, true, 1, 2, 3, 4, false, ((3600 + 120 + 3) * 25 + 4) * 100},
      {60000, 1001, false, 0, 0, 1, 10, false, 8000},
      {25, 1, false, 0, 1, 0, 10, false, 1500 * 100 + 1000},
      {50, 1, false, 0, 0, 2, 3, false, 10000 + 600},
  };
  auto bcd = [](uint32_t v) { return (v / 10) << 4 | (v % 10); };
  for (const auto& c : cases) {
    sp::ResetProbeState();
    sp::g.frame_num = c.num;
    sp::g.frame_den = c.den;
    int64_t got;
    if (c.gop) {
      got = sp::GopTimecodeUnits(c.h, c.m, c.s, c.f, c.drop);
    } else {
      uint32_t pack =
          bcd(c.f) | (c.drop ? 0x40 : 0) | bcd(c.s) << 8 | bcd(c.m) << 16 | bcd(c.h) << 24;
      got = sp::DvTimecodeUnits(pack);
    }
    EXPECT_EQ(got, c.units) << c.num << "/" << c.den << " " << c.h << ":" << c.m << ":" << c.s
                            << "." << c.f;
  }
}

}  // namespace
