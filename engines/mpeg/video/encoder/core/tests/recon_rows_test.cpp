// A picture whose prediction choice searches a reference the coder is still
// reconstructing row by row: the stream is the one made when the choice
// waits for the whole reconstruction, whatever the threads' timing (rows
// handed over slowly, taken slowly, or both at random) and however many
// threads are lent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "enc_util.h"
#include "lent_encode.h"
#include "mve_recon_rows.h"
#include "mve_state.h"
#include "support/sys.h"

namespace {

using namespace mvetest;

enum Delay { kNoDelay, kSlowCoder, kSlowTaker, kRandom };
const char* const kDelayNames[] = {"no delay", "slow coder", "slow taker", "random"};

std::atomic<int> g_delay{kNoDelay};
std::atomic<int> g_handed{0};
std::atomic<uint32_t> g_calls{0};

void delay_row(int row, bool coder) {
  if (coder) ++g_handed;
  int us = 0;
  switch (g_delay.load()) {
    case kSlowCoder:
      us = coder ? 120 : 0;
      break;
    case kSlowTaker:
      us = coder ? 0 : 120;
      break;
    case kRandom: {
      uint32_t h = (g_calls++ * 2654435761u) ^ uint32_t(row * 40503);
      h ^= h >> 13;
      us = (h & 3) == 0 ? int(h >> 4) % 250 : 0;
      break;
    }
    default:
      break;
  }
  if (us) std::this_thread::sleep_for(std::chrono::microseconds(us));
}

RunResult encode_with(const mve_params& p, int pictures, int dx, int lent_threads) {
  Source src;
  src.next = [pictures, dx](int n, Picture* pic) {
    return n < pictures && synthetic(352, 288, 1, n, pic, dx, 1);
  };
  return encode_lent(p, src, lent_threads);
}

TEST(MveReconRows, AnyTimingGivesTheStreamOfTheWholeReconstruction) {
  struct Case {
    const char* name;
    int preset;
    int dx;                 // pan per picture
    int structure = 0;      // 1: field pictures (decided after the whole picture)
    bool recode_i = false;  // each I picture's first try dropped
  };
  const Case cases[] = {
      {"fast pan", 1, 14},
      // Intra VLC formats tried both ways: a try handed over and dropped.
      {"smoothing rounds, both intra VLC formats", 10, 6},
      {"I pictures coded twice", 2, 5, 0, true},
      {"field pictures", 9, 5, 1},
  };
  for (const Case& c : cases) {
    mve_params p = base_params(352, 288, 2000000, 3, 12, 3);
    p.preset = c.preset;
    mve_mpeg2_ext m2 = mpeg2_node(4, 8, false);
    m2.structure_mode = c.structure;
    p.ext = reinterpret_cast<ext_node*>(&m2);
    mve::rate_recode_first_i = c.recode_i;
    mve::recon_rows_off = true;
    const RunResult whole = encode_with(p, 24, c.dx, 0);
    mve::recon_rows_off = false;
    ASSERT_EQ(whole.error, 0) << c.name;
    ASSERT_FALSE(whole.stream.empty()) << c.name;
    mve::recon_rows_delay = delay_row;
    for (int lent : {0, 1, 2, 4})
      for (int d = kNoDelay; d <= kRandom; ++d) {
        g_delay = d;
        g_handed = 0;
        const RunResult rows = encode_with(p, 24, c.dx, lent);
        ASSERT_EQ(rows.error, 0) << c.name;
        EXPECT_TRUE(rows.stream == whole.stream)
            << c.name << ", " << lent << " lent, " << kDelayNames[d];
        if (c.structure)
          EXPECT_EQ(g_handed, 0) << c.name;
        else
          EXPECT_GT(g_handed, 0) << c.name << ", " << lent << " lent, " << kDelayNames[d];
      }
    mve::recon_rows_delay = nullptr;
    mve::rate_recode_first_i = false;
  }
}

}  // namespace
