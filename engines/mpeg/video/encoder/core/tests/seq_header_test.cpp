// How often the sequence header is repeated, read back from the stream and
// checked by ffmpeg's strict decode.
#include <gtest/gtest.h>

#include <string>

#include "oracle_util.h"
#include "stream_parse.h"

namespace {

using namespace mvetest;

// Per GOP header of the stream: whether a sequence header stands before it.
std::string headers_per_group(const std::vector<uint8_t>& s) {
  std::string out;
  bool seq = false;
  for (size_t i = 0; i + 3 < s.size(); ++i) {
    if (s[i] || s[i + 1] || s[i + 2] != 1) continue;
    if (s[i + 3] == 0xB3) seq = true;
    if (s[i + 3] == 0xB8) out += seq ? 'S' : '-', seq = false;
  }
  return out;
}

TEST(MveSequenceHeader, RepeatedEveryPeriodGroups) {
  struct Case {
    int period;
    bool mpeg2;
    const char* groups;
  };
  const Case cases[] = {
      {0, true, "S------"},  {1, true, "SSSSSSS"},  {2, true, "S-S-S-S"},  {3, true, "S--S--S"},
      {-1, true, "S------"}, {0, false, "S------"}, {3, false, "S--S--S"},
  };
  for (const Case& c : cases) {
    const std::string name = "seq_period_" + std::to_string(c.period) + (c.mpeg2 ? "_m2" : "_m1");
    SCOPED_TRACE(name);
    Source src;
    src.next = [](int n, Picture* p) { return n < 42 && synthetic(176, 144, 1, n, p); };
    mve_params p = base_params(176, 144, 1500000, 3, 6, 3);
    p.flags = mve_closed_gop | mve_no_scene_cut;
    p.seq_header_period = c.period;
    mve_mpeg2_ext m2 = mpeg2_node(4, 8, true);
    if (c.mpeg2) p.ext = reinterpret_cast<ext_node*>(&m2);
    if (!c.mpeg2) p.aspect_ratio_code = 1;
    RunResult run = encode(p, src);
    ASSERT_EQ(run.error, 0);
    ASSERT_EQ(run.pictures.size(), 42u);
    EXPECT_EQ(headers_per_group(run.stream), c.groups);
    // The delivered pictures that carry one say so.
    size_t flagged = 0;
    for (const Delivered& d : run.pictures) flagged += (d.flags & mve_io_seq_header) != 0;
    EXPECT_EQ(flagged, size_t(parse_stream(run.stream).sequence_headers));
    EXPECT_EQ(strict_errors(name, run.stream), "");
    EXPECT_EQ(mvdtest::decode(run.stream).pictures.size(), 42u);
  }
}

}  // namespace
