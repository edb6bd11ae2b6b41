// The psychoacoustic partition tables: their counts, their line ranges and
// the bounds their thresholds and spreading rows keep.
#include "encoder/psy_tables.h"

#include <gtest/gtest.h>

#include <cmath>

#include "decoder/band_tables.h"

namespace {

// Ten times the logarithm, so the values are taken as energies: 1e4 gives 40 dB.
double dB(double v) { return 10 * std::log10(v); }

TEST(EncoderPsyTables, CountsEndsAndPadding) {
  // One count per sampling index, for 1024 lines here and for 128 lines below.
  const int32_t longCounts[12] = {102, 101, 99, 86, 85, 82, 75, 74, 68, 61, 59, 53};
  const int32_t shortCounts[12] = {60, 60, 60, 60, 60, 60, 60, 60, 59, 58, 58, 55};
  for (int32_t s = 0; s < 12; ++s) {
    for (int32_t lines : {1024, 128}) {
      const AacPsyPartitions& p = aac_psy_partitions(s, lines);
      EXPECT_EQ(p.count, lines == 1024 ? longCounts[s] : shortCounts[s]);
      // Together with the next check this makes countRounded the count rounded up to a multiple of
      // four: 102 becomes 104, and 60 stays 60.
      EXPECT_EQ(p.countRounded % 4, 0);
      EXPECT_LT(p.countRounded - p.count, 4);
      int32_t prev = 0;
      for (int32_t i = 0; i < p.count; ++i) {
        // Strictly rising ends from 0 mean that no partition is empty, and the check after the
        // loop that the last one ends at lines means that they cover the spectrum without gaps.
        EXPECT_GT(p.ends[i], prev) << s << " " << i;
        prev = p.ends[i];
      }
      EXPECT_EQ(prev, lines);
      for (int32_t i = p.count; i < p.countRounded; ++i) EXPECT_EQ(p.quiet[i], 0.0f);
      for (int32_t i = 0; i < p.count; ++i) {
        const AacSpreadRow& r = p.rows[i];
        // A row's weights lie in [lo, hi), which starts and ends on multiples of four and contains
        // partition i itself. hi may reach into the padding, up to countRounded.
        EXPECT_EQ(r.lo % 4, 0);
        EXPECT_EQ(r.hi % 4, 0);
        EXPECT_LE(r.lo, i);
        EXPECT_GT(r.hi, i);
        EXPECT_LE(r.hi, p.countRounded);
        int32_t peak = r.lo;
        for (int32_t j = 0; j < kAacPsyMaxPartitions; ++j) {
          // Weights outside the row's range must be zero, and so must those inside it that fall on
          // padding.
          if (j < r.lo || j >= r.hi || j >= p.count) {
            EXPECT_EQ(r.weights[j], 0.0f) << i << " " << j;
          }
          if (r.weights[j] > r.weights[peak]) peak = j;
        }
        EXPECT_LE(std::abs(peak - i), 1) << s << " " << lines << " " << i;
        // Steeper towards lower partitions than towards higher ones.
        if (i > 0 && i + 1 < p.count) {
          EXPECT_LT(r.weights[i - 1], r.weights[i + 1]) << s << " " << i;
        }
      }
    }
  }
}

TEST(EncoderPsyTables, TheFortyEightKilohertzTables) {
  const AacPsyPartitions& l = aac_psy_partitions(3, 1024);
  int32_t start = 0;
  for (int32_t i = 0; i < l.count; ++i) {
    if (l.ends[i] <= 44) {
      EXPECT_EQ(l.ends[i] - start, 2) << i;
    }
    if (start >= 44) {
      EXPECT_GT(l.ends[i] - start, 2) << i;
    }
    start = l.ends[i];
  }
  EXPECT_EQ(l.ends[l.count - 1] - l.ends[l.count - 2], 48);
  const AacPsyPartitions& s = aac_psy_partitions(3, 128);
  start = 0;
  for (int32_t i = 0; i < s.count; ++i) {
    if (s.ends[i] <= 31) {
      EXPECT_EQ(s.ends[i] - start, 1) << i;
    }
    start = s.ends[i];
  }
  EXPECT_EQ(s.ends[s.count - 1] - s.ends[s.count - 2], 6);
  // Thresholds in quiet: about 85 dB at the bottom, about 40 dB near
  // 3.4 kHz, at most 103 dB at the top.
  EXPECT_NEAR(dB(l.quiet[0]), 85.0, 3.0);
  int32_t least = 0;
  for (int32_t i = 0; i < l.count; ++i) {
    if (l.quiet[i] < l.quiet[least]) least = i;
    EXPECT_LE(dB(l.quiet[i]), 103.0 + 1e-3);
    EXPECT_GE(dB(l.quiet[i]), 35.0);
  }
  const double hz = ((least ? l.ends[least - 1] : 0) + l.ends[least]) * 0.5 * 24000 / 1024;
  EXPECT_GT(hz, 2500);
  EXPECT_LT(hz, 4500);
  EXPECT_NEAR(dB(l.quiet[least]), 40.0, 3.0);
  EXPECT_NEAR(dB(l.quiet[l.count - 1]), 103.0, 1e-3);
  EXPECT_NEAR(l.rows[0].weights[0], 0.0079, 0.0008);
  EXPECT_NEAR(s.rows[0].weights[0], 0.0158, 0.003);
}

}  // namespace
