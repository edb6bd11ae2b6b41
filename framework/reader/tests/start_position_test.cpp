#include <gtest/gtest.h>

#include "reader/stream_reader.h"

namespace {

TEST(StartPosition, Rules) {
  struct Case {
    int64_t start, fileSize, gopBytes;
    uint32_t packetSize;
    int64_t expected;
  };
  const Case cases[] = {
      {-501, 1000000, 50000, 188, 500000 - 500000 % 188},  // per mille, on a packet border
      {-501, 1000000, 50000, 192, 500000 - 500000 % 192},
      {-1, 1000000, 50000, 188, 0},
      {300000, 1000000, 0, 188, 0},                          // no measured GOP: from the start
      {990000, 1000000, 50000, 188, 900000 - 900000 % 188},  // two GOPs before the end
      {1000000, 1000000, 50000, 188, 0},                     // at or past the end
      {100, 1000, 600, 188, 0},                              // file smaller than two GOPs
      {400000, 1000000, 50000, 188, 400000 - 400000 % 188},
      // A per mille of 1000 or more, and starts whose product overflows 64
      // bits, stay inside the file.
      {-1001, 1000000, 50000, 188, 0},
      {INT64_MIN, 1000000, 50000, 188, 0},
      {-1000, int64_t(1) << 61, 1, 188, 2303537166204480116},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StartPositionFor(c.start, c.fileSize, c.gopBytes, c.packetSize), c.expected)
        << c.start << " " << c.fileSize << " " << c.gopBytes;
  }
}

}  // namespace
