// What the picture search asks of its kernels, counted: this program links
// a routine table of its own in place of the engine's, whose block-matching
// members count their calls and note the blocks they match.
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "search_fixture.h"
#include "support/avce_routines.h"

namespace {

using namespace avce_motion_test;

struct Calls {
  int qpel16 = 0, qpel8 = 0, sad16_at = 0, windows = 0;
  std::map<const uint8_t*, int> sad8_at;  // by current block
};
Calls calls;
avce_match_kernels real;

int32_t count_qpel16(const avce_subpel_planes* p, int32_t qx, int32_t qy, const uint8_t* cur,
                     int32_t cs) {
  ++calls.qpel16;
  return real.sad_qpel_16x16(p, qx, qy, cur, cs);
}
int32_t count_qpel8(const avce_subpel_planes* p, int32_t qx, int32_t qy, const uint8_t* cur,
                    int32_t cs) {
  ++calls.qpel8;
  return real.sad_qpel_8x8(p, qx, qy, cur, cs);
}
// The sweeps match a quarter-sample position as the mean of its pair of
// phase-plane blocks: a match all the same.
int32_t count_avg16(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs, const uint8_t* cur,
                    int32_t cs) {
  ++calls.qpel16;
  return real.sad_avg_16x16(a, as, b, bs, cur, cs);
}
int32_t count_avg8(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs, const uint8_t* cur,
                   int32_t cs) {
  ++calls.qpel8;
  return real.sad_avg_8x8(a, as, b, bs, cur, cs);
}
// A half-sample position's pair is one block twice, which the sweeps
// match by its plain SAD.
int32_t count_sad16(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs) {
  ++calls.qpel16;
  return real.sad_16x16(a, as, b, bs);
}
int32_t count_sad8(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs) {
  ++calls.qpel8;
  return real.sad_8x8(a, as, b, bs);
}
// Two macroblocks in one call are two matches.
avce_sad_pair count_sad_twin16(const uint8_t* a, int32_t stride, const uint8_t* cur, int32_t cs) {
  calls.qpel16 += 2;
  return real.sad_16x16_twin(a, stride, cur, cs);
}
avce_sad_pair count_twin16(const uint8_t* a, const uint8_t* b, int32_t stride, const uint8_t* cur,
                           int32_t cs) {
  calls.qpel16 += 2;
  return real.sad_avg_16x16_twin(a, b, stride, cur, cs);
}
// Two 8x8 blocks in one call are two matches.
avce_sad_pair count_sad_twin8(const uint8_t* a, int32_t stride, const uint8_t* cur, int32_t cs) {
  calls.qpel8 += 2;
  return real.sad_8x8_twin(a, stride, cur, cs);
}
// Where a test sets it, the cost the four blocks' match reports instead of
// theirs.
int32_t quad_cost = -1;
avce_sad_quad count_sad_quad8(const uint8_t* a, int32_t stride, const uint8_t* cur, int32_t cs) {
  calls.qpel8 += 4;
  if (quad_cost >= 0) return {quad_cost, quad_cost, quad_cost, quad_cost};
  return real.sad_8x8_quad(a, stride, cur, cs);
}
avce_sad_pair count_sad_stacked8(const uint8_t* a, int32_t stride, const uint8_t* cur, int32_t cs) {
  calls.qpel8 += 2;
  return real.sad_8x8_stacked(a, stride, cur, cs);
}
avce_sad_pair count_sad_pair8(const uint8_t* a0, const uint8_t* a1, int32_t stride,
                              const uint8_t* cur, int32_t cs) {
  calls.qpel8 += 2;
  return real.sad_8x8_pair(a0, a1, stride, cur, cs);
}
avce_sad_pair count_pair8(const uint8_t* a0, const uint8_t* b0, const uint8_t* a1,
                          const uint8_t* b1, int32_t stride, const uint8_t* cur, int32_t cs) {
  calls.qpel8 += 2;
  return real.sad_avg_8x8_pair(a0, b0, a1, b1, stride, cur, cs);
}
avce_sad_pair count_twin8(const uint8_t* a, const uint8_t* b, int32_t stride, const uint8_t* cur,
                          int32_t cs) {
  calls.qpel8 += 2;
  return real.sad_avg_8x8_twin(a, b, stride, cur, cs);
}
avce_sad_pair count_stacked8(const uint8_t* a, const uint8_t* b, int32_t stride, const uint8_t* cur,
                             int32_t cs) {
  calls.qpel8 += 2;
  return real.sad_avg_8x8_stacked(a, b, stride, cur, cs);
}
avce_sad_quad count_quad8(const uint8_t* a, const uint8_t* b, int32_t stride, const uint8_t* cur,
                          int32_t cs) {
  calls.qpel8 += 4;
  return real.sad_avg_8x8_quad(a, b, stride, cur, cs);
}
int32_t count_sad16_at(const uint8_t* ref, int32_t rs, int32_t x, int32_t y, const uint8_t* cur,
                       int32_t cs) {
  ++calls.sad16_at;
  return real.sad_16x16_at(ref, rs, x, y, cur, cs);
}
int32_t count_sad8_at(const uint8_t* ref, int32_t rs, int32_t x, int32_t y, const uint8_t* cur,
                      int32_t cs) {
  ++calls.sad8_at[cur];
  return real.sad_8x8_at(ref, rs, x, y, cur, cs);
}
template <avce_search_fn avce_match_kernels::*Slot>
avce_match count_window(const uint8_t* ref, int32_t rs, int32_t x0, int32_t y0, int32_t x1,
                        int32_t y1, const uint8_t* cur, int32_t cs) {
  ++calls.windows;
  return (real.*Slot)(ref, rs, x0, y0, x1, y1, cur, cs);
}

// The current block of the macroblock at (x, y) as the border searches
// match it, on the half-resolution plane.
const uint8_t* half_block(const avce_plane_set* s, int32_t x, int32_t y) {
  return s->half_res + ptrdiff_t(y >> 1) * s->half_res_pitch + (x >> 1);
}

// Identical pictures: every start is zero motion and passes its early test
// at cost 0, and every proposal of the sweeps equals what its block holds.
struct Still {
  Texture tex;
  OwnedSet ref, cur;
  std::vector<mb_motion_cell> cells;
  Still(int32_t w, int32_t h) : tex(w, h, 31), ref(w, h, tex), cur(w, h, tex) {
    calls = {};
    cells = search(make_params(cur.get(), {ref.get()}), cur.get());
  }
};

}  // namespace

const avce_routines& avce_rt_load() {
  static const avce_routines table = [] {
    avce_routines t;
    avce_select_routines(plat::cpuLevel(), &t);
    real = t.match;
    avce_match_kernels& k = t.match;
    k.sad_qpel_16x16 = count_qpel16;
    k.sad_qpel_8x8 = count_qpel8;
    k.sad_avg_16x16 = count_avg16;
    k.sad_avg_8x8 = count_avg8;
    k.sad_16x16 = count_sad16;
    k.sad_8x8 = count_sad8;
    k.sad_8x8_stacked = count_sad_stacked8;
    k.sad_8x8_twin = count_sad_twin8;
    k.sad_16x16_twin = count_sad_twin16;
    k.sad_avg_16x16_twin = count_twin16;
    k.sad_8x8_quad = count_sad_quad8;
    k.sad_8x8_pair = count_sad_pair8;
    k.sad_avg_8x8_pair = count_pair8;
    k.sad_avg_8x8_twin = count_twin8;
    k.sad_avg_8x8_stacked = count_stacked8;
    k.sad_avg_8x8_quad = count_quad8;
    k.sad_16x16_at = count_sad16_at;
    k.sad_8x8_at = count_sad8_at;
    k.sad_search_2x2 = count_window<&avce_match_kernels::sad_search_2x2>;
    k.sad_search_4x4 = count_window<&avce_match_kernels::sad_search_4x4>;
    k.sad_search_8x8 = count_window<&avce_match_kernels::sad_search_8x8>;
    k.sad_search_16x16 = count_window<&avce_match_kernels::sad_search_16x16>;
    return t;
  }();
  return table;
}

namespace {

TEST(PictureSearchCalls, EqualProposalsAreNeverEvaluated) {
  const int32_t w = 176, h = 144, mbs = (w / 16) * (h / 16);
  Still s(w, h);
  int32_t checked = 0;
  ASSERT_EQ(0, misses(s.cells, w, h, global({0, 0}), &checked));
  // Only the starts are matched: one 16x16 early test per macroblock, one
  // per 8x8 block and one per 32x32 block of stage 1 (x 32..128, y
  // 32..96); the sweeps propose nothing new, and nothing is searched.
  EXPECT_EQ(mbs, calls.qpel16);
  EXPECT_EQ(4 * mbs, calls.qpel8);
  EXPECT_EQ(4 * 3, calls.sad16_at);
  EXPECT_EQ(0, calls.windows);
}

TEST(PictureSearchCalls, ProposalsThatDifferAreEvaluated) {
  // Unrelated pictures: each block finds its own motion, so the sweeps
  // propose positions their blocks do not hold, and match them.
  const int32_t w = 176, h = 144, mbs = (w / 16) * (h / 16);
  OwnedSet ref(w, h, Texture(w, h, 32));
  OwnedSet cur(w, h, Texture(w, h, 33));
  calls = {};
  search(make_params(cur.get(), {ref.get()}), cur.get());
  EXPECT_GT(calls.qpel16, mbs);
  EXPECT_GT(calls.qpel8, 4 * mbs);
}

// The 8x8 pass keeps a block's proposal when it costs at most the early
// cost, 390, and searches the block's window when it costs more: identical
// pictures, whose 8x8 blocks all start at zero motion and are matched four
// at a time, with that match reporting the cost at the edge and one above.
TEST(PictureSearchCalls, EightByEightProposalsAtTheEarlyCostAreKept) {
  const int32_t w = 176, h = 144;
  for (const int32_t reported : {390, 391}) {
    SCOPED_TRACE(reported);
    quad_cost = reported;
    Still s(w, h);
    quad_cost = -1;
    const bool kept = reported <= 390;
    if (kept)
      EXPECT_EQ(0, calls.windows);
    else
      EXPECT_GE(calls.windows, 4 * (w / 16) * (h / 16));
    for (const mb_motion_cell& m : s.cells)
      for (const mb_motion_block& b : m.sub) {
        // Kept, the block holds the reported cost; searched, the true one
        // of its zero motion.
        EXPECT_EQ(kept ? reported : 0, b.cost);
      }
  }
}

// When W - 16 is a multiple of 32 the last column is the one after the
// last 32x32 block, and only the outermost ring's choice between a
// neighbour's motion and zero motion (two matches) handles it; likewise the
// last row when H - 16 is.
TEST(PictureSearchCalls, LastColumnAndRowAfterTheGridAreOnlyChosen) {
  const int32_t w = 176, h = 144;
  Still s(w, h);
  const avce_plane_set* cur = s.cur.get();
  for (int32_t y = 0; y < h; y += 16)
    EXPECT_EQ(2, calls.sad8_at[half_block(cur, w - 16, y)]) << "last column, y " << y;
  for (int32_t x = 0; x < w; x += 16)
    EXPECT_EQ(2, calls.sad8_at[half_block(cur, x, h - 16)]) << "last row, x " << x;
}

TEST(PictureSearchCalls, InnerBorderColumnAndRowAreSearched) {
  // 192x160: the column at x 160 and the row at y 128 lie between the grid
  // and the outermost ring, so the border search matches their start once.
  const int32_t w = 192, h = 160;
  Still s(w, h);
  const avce_plane_set* cur = s.cur.get();
  for (int32_t y = 16; y < 128; y += 16)
    EXPECT_EQ(1, calls.sad8_at[half_block(cur, 160, y)]) << "column 160, y " << y;
  for (int32_t x = 16; x < w - 16; x += 16)
    EXPECT_EQ(1, calls.sad8_at[half_block(cur, x, 128)]) << "row 128, x " << x;
}

}  // namespace
