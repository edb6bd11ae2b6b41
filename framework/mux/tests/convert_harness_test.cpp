// The strict-decode filter of the conversion tests lets through exactly the
// report our closing sequence_end_code gives, and nothing else.
#include "convert_harness.h"

#include <gtest/gtest.h>

#include <string>

using convert_test::KeepDecodeReports;

namespace {

const char* kEnd = "[mpeg2video @ 0x1] end mismatch left=34 0 at 0 30\n";
const char* kWarn = "[mpeg2video @ 0x1] Warning MVs not available\n";

TEST(StrictDecodeFilter, KeepsEverythingButTheEndCodeReport) {
  struct Case {
    std::string text;
    int height;
    bool clean;
  } cases[] = {
      {std::string(kEnd) + kWarn, 480, true},
      {kEnd, 480, true},
      {"", 480, true},
      // Interlaced 1080 rows count in pairs of field rows: 68.
      {"[mpeg2video @ 0x1] end mismatch left=32 0 at 0 68\n", 1080, true},
      // A report in a row inside the picture, too many bits, not at the
      // row's start, or not the last report: a real error.
      {"[mpeg2video @ 0x1] end mismatch left=34 0 at 0 12\n", 480, false},
      {"[mpeg2video @ 0x1] end mismatch left=50 0 at 0 30\n", 480, false},
      {"[mpeg2video @ 0x1] end mismatch left=34 0 at 5 30\n", 480, false},
      {std::string(kEnd) + kWarn + "[mpeg2video @ 0x1] ac-tex damaged at 3 4\n", 480, false},
      // Two end-code-like reports: only the last can be the end code.
      {std::string(kEnd) + kWarn + kEnd + kWarn, 480, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(KeepDecodeReports(c.text, c.height).empty(), c.clean);
  }
}

}  // namespace
