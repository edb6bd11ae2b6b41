// Rows of a prediction choice chosen by a lent thread, by the threads whose
// search has ended and by the coder while it waits for the choice, while
// the picture's searches go on: the stream is the one made when every row
// is chosen after the whole search, whatever the threads' timing (searches
// that report rows slowly, a chooser that takes them slowly, the coder
// handing over reconstruction rows slowly, or all at random) and however
// many threads are lent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "enc_util.h"
#include "lent_encode.h"
#include "mve_choice_rows.h"
#include "mve_recon_rows.h"
#include "mve_state.h"
#include "support/sys.h"

namespace {

using namespace mvetest;

enum Delay { kNoDelay, kSlowSearch, kSlowChooser, kSlowCoder, kRandom };
const char* const kDelayNames[] = {"no delay", "slow search", "slow chooser", "slow coder",
                                   "random"};

std::atomic<int> g_delay{kNoDelay};
std::atomic<int> g_chosen_early{0};
std::atomic<int> g_chosen_by_coder{0};
// The coder runs on the thread that calls the encoder.
std::thread::id g_coder;
std::atomic<uint32_t> g_calls{0};

void pause_us(int us) {
  if (us) std::this_thread::sleep_for(std::chrono::microseconds(us));
}

int random_us(int row) {
  uint32_t h = (g_calls++ * 2654435761u) ^ uint32_t(row * 40503);
  h ^= h >> 13;
  return (h & 3) == 0 ? int(h >> 4) % 250 : 0;
}

void delay_choice(int row, bool chooser) {
  if (chooser) ++g_chosen_early;
  if (chooser && std::this_thread::get_id() == g_coder) ++g_chosen_by_coder;
  const int d = g_delay.load();
  if (d == kRandom) return pause_us(random_us(row));
  pause_us((d == kSlowSearch && !chooser) || (d == kSlowChooser && chooser) ? 120 : 0);
}

void delay_recon(int row, bool coder) {
  const int d = g_delay.load();
  if (d == kRandom) return pause_us(random_us(row));
  pause_us(d == kSlowCoder && coder ? 120 : 0);
}

// Picture n of a scene moving dx, dy samples a field: moment 2n in its top
// field, 2n + 1 in its bottom field (dy 0: a progressive pan).
bool scene(int n, int dx, int dy, Picture* p) {
  if (!dy) return synthetic(352, 288, 1, n, p, dx, 2);
  Picture b;
  synthetic(352, 288, 1, 2 * n, p, dx, dy);
  synthetic(352, 288, 1, 2 * n + 1, &b, dx, dy);
  for (int y = 1; y < 288; y += 2)
    std::copy(b.y.begin() + y * 352, b.y.begin() + (y + 1) * 352, p->y.begin() + y * 352);
  return true;
}

RunResult encode_with(const mve_params& p, int pictures, int dx, int dy, int lent_threads) {
  Source src;
  src.next = [=](int n, Picture* pic) { return n < pictures && scene(n, dx, dy, pic); };
  return encode_lent(p, src, lent_threads);
}

TEST(MveChoiceRows, AnyTimingGivesTheChoiceAfterTheWholeSearch) {
  struct Case {
    const char* name;
    int preset;
    int anchor_distance;
    int dx, dy;            // motion a field (dy 0: progressive)
    int structure = 0;     // 1: field pictures
    bool own_row = false;  // the preset's row without smoothing rounds
  };
  const Case cases[] = {
      {"B pictures, pan", 1, 3, 9, 0},
      // P after P: the choice reads the reference the coder is still
      // reconstructing; with field and dual-prime predictions (a row with
      // them and no smoothing rounds) it may read further than the search
      // does, the more so with fast vertical motion.
      {"P pictures only, field and dual-prime predictions", 8, 1, 3, 1, 0, true},
      {"fast vertical motion, field and dual-prime predictions", 8, 1, 2, 7, 0, true},
      {"B pictures, field predictions", 8, 3, 3, 1, 0, true},
      {"B pictures, interlaced", 4, 3, 3, 1},
      {"field pictures", 2, 3, 3, 1, 1},
  };
  for (const Case& c : cases) {
    mve_params p = base_params(352, 288, 2000000, 3, 12, c.anchor_distance);
    p.preset = c.preset;
    mve_mpeg2_ext m2 = mpeg2_node(4, 8, false);
    m2.structure_mode = c.structure;
    mve_preset row = mve_builtin_presets[c.preset];
    row.smoothing = 0;
    if (c.own_row) m2.next = reinterpret_cast<ext_node*>(&row);
    p.ext = reinterpret_cast<ext_node*>(&m2);
    mve::choice_rows_off = true;
    mve::recon_rows_off = true;
    const RunResult whole = encode_with(p, 20, c.dx, c.dy, 0);
    mve::choice_rows_off = false;
    mve::recon_rows_off = false;
    ASSERT_EQ(whole.error, 0) << c.name;
    ASSERT_FALSE(whole.stream.empty()) << c.name;
    g_coder = std::this_thread::get_id();
    mve::choice_rows_delay = delay_choice;
    mve::recon_rows_delay = delay_recon;
    for (int lent : {0, 1, 3, 8})
      for (int d = kNoDelay; d <= kRandom; ++d) {
        g_delay = d;
        g_chosen_early = 0;
        g_chosen_by_coder = 0;
        const RunResult rows = encode_with(p, 20, c.dx, c.dy, lent);
        ASSERT_EQ(rows.error, 0) << c.name;
        EXPECT_TRUE(rows.stream == whole.stream)
            << c.name << ", " << lent << " lent, " << kDelayNames[d];
        // With a thread to spare some rows are chosen during the search.
        if (lent >= 3 && d == kSlowSearch) {
          EXPECT_GT(g_chosen_early, 0) << c.name << ", " << lent << " lent";
        }
        // A coder that waits for slow searches chooses rows meanwhile: with
        // at most one lent thread the chooser's part is still free while
        // the searches run (with more, a lent thread takes it at once and
        // the coder only finds the rows it has not reached, which depends
        // on timing).
        if (lent <= 1 && d == kSlowSearch) {
          EXPECT_GT(g_chosen_by_coder, 0) << c.name << ", " << lent << " lent";
        }
      }
    mve::choice_rows_delay = nullptr;
    mve::recon_rows_delay = nullptr;
  }
}

}  // namespace
