// The level-3 decision on small pictures coded by the engine's own stages:
// which trials each P or B macroblock codes against the cost window, the
// P_Skip trial that replaces the pre-analysis's choice and is sent as
// P_Skip when it codes no residual, the fresh intra estimate of
// macroblocks whose slice hides a picture neighbour, no I_PCM trial in any
// picture type and no motion search, and the same bytes on every run and
// with 1, 2, 3, 4 and 8 workers.
#include "decision/level3.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <thread>
#include <vector>

#include "decision/intra_chroma.h"
#include "decision/intra_preselect.h"
#include "decision/md_decide.h"
#include "decision/mv_predict.h"
#include "decision/rd_compare.h"
#include "input/planes.h"
#include "level3_run.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"
#include "picture/search_lending.h"
#include "picture/slice_lending.h"
#include "picture/stages.h"

namespace {

using avce_level3_test::code_stream;
using avce_level3_test::module_record;
using avce_picture_test::Source;

// A pan over a texture with a still band on top and a patch of fresh
// noise every picture, then a cut to unrelated content. `combed`: every
// other frame has its two fields far apart, so its macroblock pairs want
// field coding and the others' frame coding; so has frame i where bit i of
// `combed_frames` is set, which a per-picture choice codes as two fields.
Source scene(int32_t width, int32_t height, int32_t frames, int32_t cut, bool combed = false,
             uint32_t combed_frames = 0) {
  Source s;
  s.width = width;
  s.height = height;
  for (int32_t i = 0; i < frames; ++i) {
    std::vector<uint8_t> f(size_t(width * height * 3 / 2));
    auto at = [&](int32_t x, int32_t y, int32_t c) -> uint8_t {
      uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(i) * 83492791u ^
                   uint32_t(c) * 2654435761u;
      h = (h ^ (h >> 13)) * 0x5bd1e995u;
      const bool apart = (combed && i % 2 == 0) || (i < 32 && (combed_frames >> i & 1));
      if (apart && c == 0) return uint8_t((y & 1) ? 40 + (x & 7) : 210 - (x & 7));
      if (i >= cut) return uint8_t(60 + ((x * x + 3 * y * y + 40 * c) >> 4) % 120);
      if (x >= 32 && x < 48 && y >= 32 && y < 48) return uint8_t(h >> 24);
      const int32_t m = y < 16 ? 0 : i;
      return uint8_t(100 + 40 * ((x + 2 * m) / 6 % 2) + ((x * 5 + y * 3 + c * 40 + 3 * m) & 31) +
                     ((y * 7) & 15));
    };
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) f[size_t(y * width + x)] = at(x, y, 0);
    uint8_t* c = f.data() + width * height;
    for (int32_t k = 1; k < 3; ++k)
      for (int32_t y = 0; y < height / 2; ++y)
        for (int32_t x = 0; x < width / 2; ++x) *c++ = at(2 * x, 2 * y, k);
    s.frames.push_back(std::move(f));
  }
  return s;
}

// What one decision of a P or B macroblock showed.
struct Seen {
  md_level3_view v{};
  int32_t addr = 0;
  bool slice_first = false, picture_neighbours = false;
  bool intra_compared = false, inter_compared = false;
  bool written = false, written_intra = false, written_skip = false, skip_vector = false;
  uint8_t cbp = 0;
  // A fresh estimate's cost made in full, with no stop at any bound.
  int32_t full_intra = INT_MAX;
  // The chroma mode the source samples give the macroblock as the decision
  // starts coding, and the one an intra macroblock was written with.
  int32_t source_chroma = -1, written_chroma = -1;
  bool mbaff = false;
};
std::vector<Seen> seen;
bool pcm_compared = false;
// Macroblocks whose decision ran a motion search: each search leaves its
// result in the picture encoder, over the marks set before the decision.
int searched = 0;

int32_t searchless_decision(avce_picture_encoder* pe) {
  pe->me16_dir = pe->me16x8_dir[0] = pe->me16x8_dir[1] = 99;
  pe->me8x16_dir[0] = pe->me8x16_dir[1] = 99;
  std::memset(pe->me8x8_best, 0xA5, sizeof(pe->me8x8_best));
  const int32_t cost = md_full_search_stage(pe);
  bool untouched = pe->me16_dir == 99 && pe->me16x8_dir[0] == 99 && pe->me16x8_dir[1] == 99 &&
                   pe->me8x16_dir[0] == 99 && pe->me8x16_dir[1] == 99;
  for (uint8_t b : pe->me8x8_best) untouched = untouched && b == 0xA5;
  searched += !untouched;
  return cost;
}

// The neighbours the picture gives macroblock a (frames and field
// pictures, no MBAFF): left, top, top-right, top-left.
uint8_t picture_mask(const avce_picture_encoder* pe, int32_t a) {
  const int32_t w = pe->width_mbs, x = a % w, y = a / w;
  return uint8_t((x > 0 ? 1 : 0) | (y > 0 ? 2 : 0) | (y > 0 && x < w - 1 ? 4 : 0) |
                 (y > 0 && x > 0 ? 8 : 0));
}

// The fresh estimate of the macroblock as the decision makes it, every
// block choice run to its end; the mode state it moves is put back.
int32_t full_estimate(avce_picture_encoder* pe, const md_level3_view& v) {
  avce_macroblock& mb = pe->mb;
  int8_t cache[sizeof mb.intra4x4_mode_cache];
  std::memcpy(cache, mb.intra4x4_mode_cache, sizeof cache);
  const uint8_t mode16 = mb.intra16x16_mode;
  const int32_t c16 = md_intra16x16_estimate(pe, pe->src_at_mb.p[0], pe->src_at_mb.stride[0]);
  int32_t best = c16;
  if ((c16 >> 1) > (v.shape ? v.inter : INT_MAX)) {
    best = INT_MAX;
  } else {
    int8_t m4[16];
    uint8_t m8[4];
    if (pe->try_intra4x4) best = std::min(best, md_intra4x4_preselect(pe, m4));
    if (pe->try_intra8x8) best = std::min(best, md_intra8x8_preselect(pe, m8));
  }
  std::memcpy(mb.intra4x4_mode_cache, cache, sizeof cache);
  mb.intra16x16_mode = mode16;
  return best;
}

void install_hooks() {
  seen.clear();
  pcm_compared = false;
  md_level3_probe = [](const avce_picture_encoder* pe, const md_level3_view& v) {
    Seen s;
    s.v = v;
    s.addr = pe->mb_addr;
    s.slice_first = pe->mb_addr == pe->slice.first_mb;
    uint8_t mask = 0;
    for (int k = 0; k < 4; ++k)
      if (pe->mb.nb_info[k]) mask |= uint8_t(1 << k);
    s.picture_neighbours = !pe->mbaff && mask == picture_mask(pe, pe->mb_addr);
    if (v.estimated) s.full_intra = full_estimate(const_cast<avce_picture_encoder*>(pe), v);
    s.source_chroma = md_intra_chroma_estimate(const_cast<avce_picture_encoder*>(pe));
    s.mbaff = pe->mbaff != 0;
    seen.push_back(s);
  };
  md_compare_hook = [](const avce_picture_encoder* pe, int32_t, int32_t) {
    const uint8_t shape = pe->mb.mb_shape;
    if (shape == avce_shape_pcm) pcm_compared = true;
    if (pe->slice_type == 2 || seen.empty() || seen.back().addr != pe->mb_addr) return;
    ((shape & 0xC0) ? seen.back().intra_compared : seen.back().inter_compared) = true;
  };
  mb_write_probe = [](avce_picture_encoder* pe, int32_t after) {
    if (after || pe->slice_type == 2 || seen.empty() || seen.back().addr != pe->mb_addr) return;
    Seen& s = seen.back();
    // The decision's write, not the I_PCM one that may replace it.
    if (s.written) return;
    const avce_macroblock& mb = pe->mb;
    s.written = true;
    s.written_intra = (mb.mb_shape & 0xC0) != 0;
    s.written_skip = !s.written_intra && (mb.mb_shape & avce_shape_skip);
    s.written_chroma = mb.intra_chroma_mode;
    s.cbp = mb.cbp;
    const uint32_t p = mvp_p_skip(pe);
    const int e = avce_grid(0, 0);
    s.skip_vector = mb.ref_idx_cache[0][e] == 0 && mb.mv_cache[0][e][0] == int16_t(p & 0xFFFF) &&
                    mb.mv_cache[0][e][1] == int16_t(p >> 16);
  };
}

void remove_hooks() {
  md_level3_probe = [](const avce_picture_encoder*, const md_level3_view&) {};
  md_compare_hook = [](const avce_picture_encoder*, int32_t, int32_t) {};
  mb_write_probe = [](avce_picture_encoder*, int32_t) {};
}

struct Totals {
  int intra_only = 0, inter_only = 0, both = 0, skip_won = 0, skip_written = 0;
  int estimated = 0, taken_over = 0, slice_firsts = 0, intra_chroma_checked = 0;
};

void check(const Seen& s, bool constrained, Totals* t) {
  SCOPED_TRACE(s.addr);
  const md_level3_view& v = s.v;
  const int64_t in = v.inter, i = v.intra;
  ASSERT_NE(0, v.shape);
  // The window, with divisions truncated toward zero.
  const uint8_t want = i < in * 77 / 128 - 20 ? 2 : i >= in * 180 / 128 + 20 ? 1 : 3;
  EXPECT_EQ(want, v.coded);
  // A lone trial is never compared: it is the result as it stands.
  ASSERT_TRUE(s.written);
  if (v.coded == 1) {
    EXPECT_FALSE(s.intra_compared || s.written_intra);
  } else if (v.coded == 2) {
    EXPECT_FALSE(s.inter_compared);
    EXPECT_TRUE(s.written_intra);
  } else {
    EXPECT_TRUE(s.inter_compared && s.intra_compared);
  }
  t->intra_only += v.coded == 2;
  t->inter_only += v.coded == 1;
  t->both += v.coded == 3;
  if (v.skip_won) {
    ++t->skip_won;
    EXPECT_EQ(avce_shape_16x16, v.shape);
    if (!s.written_intra) {
      // Reference 0 on the P_Skip vector, skipped exactly when nothing is
      // coded.
      EXPECT_TRUE(s.skip_vector);
      EXPECT_EQ(s.cbp == 0, s.written_skip);
      t->skip_written += s.written_skip;
    }
  }
  if (constrained) {
    EXPECT_TRUE(v.estimated);
  }
  if (!constrained && s.picture_neighbours) {
    EXPECT_FALSE(v.estimated);
  }
  if (s.slice_first && !s.picture_neighbours) {
    EXPECT_TRUE(v.estimated);
    ++t->slice_firsts;
  }
  // An intra macroblock codes the chroma mode its estimate chose on the
  // source samples, whether the estimate was made here or taken over (an
  // MBAFF pair takes the pre-analysis's own, made by the pair's rules).
  if (s.written_intra && (v.estimated || !s.mbaff)) {
    EXPECT_EQ(s.source_chroma, s.written_chroma);
    ++t->intra_chroma_checked;
  }
  if (v.estimated) {
    // Where the estimate can still change what is coded it is the full one;
    // from where inter alone is coded it need only stay there.
    const int64_t enough = in * 180 / 128 + 20;
    if (s.full_intra < enough)
      EXPECT_EQ(s.full_intra, v.intra);
    else
      EXPECT_GE(i, enough);
  }
  t->estimated += v.estimated;
  t->taken_over += !v.estimated;
}

struct Case {
  const char* name;
  int32_t rate = 400000;
  int32_t cabac = 1, t8x8 = -1, anchor = 3, refs = 2, constrained = 0, interlace = 0;
  std::vector<int32_t> slices = {};
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Level3Decision : public ::testing::TestWithParam<Case> {};

TEST_P(Level3Decision, TrialsFollowTheWindowAndTheSkipAndNeighbourRules) {
  const Case& c = GetParam();
  Source src = scene(96, 64, 9, 6);
  avce_encoder_param p = module_record(src, c.interlace, c.rate);
  p.cabac = c.cabac;
  p.transform_8x8 = c.t8x8;
  p.anchor_distance = c.anchor;
  p.max_num_ref_frames = c.refs;
  p.constrained_intra_pred = c.constrained;
  p.slice_count = int32_t(c.slices.size());
  p.slice_sizes = c.slices.empty() ? nullptr : c.slices.data();
  install_hooks();
  searched = 0;
  avce_stages.decide_mb = searchless_decision;
  const std::vector<uint8_t> bytes = code_stream(p, &src);
  avce_stages = avce_default_stages();
  remove_hooks();
  // The slice loop of level 3 searches no motion: the vectors are the
  // pre-analysis's, or the P_Skip and direct predictions.
  EXPECT_EQ(0, searched);
  ASSERT_FALSE(bytes.empty());
  EXPECT_FALSE(pcm_compared);
  ASSERT_FALSE(seen.empty());
  Totals t;
  for (const Seen& s : seen) check(s, c.constrained != 0, &t);
  // Every branch of the window is met, and so are the P_Skip trial and
  // both sources of the intra estimate.
  EXPECT_GT(t.intra_only, 0);
  EXPECT_GT(t.inter_only, 0);
  EXPECT_GT(t.both, 0);
  if (c.constrained || !c.slices.empty()) {
    EXPECT_GT(t.estimated, 0);
  }
  if (!c.constrained) {
    EXPECT_GT(t.taken_over, 0);
  }
  EXPECT_GT(t.skip_won, 0);
  EXPECT_GT(t.skip_written, 0);
  EXPECT_GT(t.intra_chroma_checked, 0);
  if (!c.slices.empty()) {
    EXPECT_GT(t.slice_firsts, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, Level3Decision,
                         ::testing::Values(Case{.name = "cabac_b_pictures"},
                                           Case{.name = "cavlc_p_only_four_slices",
                                                .cabac = 0,
                                                .t8x8 = 0,
                                                .anchor = 1,
                                                .refs = 3,
                                                .slices = {5}},
                                           Case{.name = "cabac_slices_mid_row", .slices = {4}},
                                           Case{.name = "constrained_intra", .constrained = 1}),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           return std::string(i.param.name);
                         });

// The same bytes on every run and whatever number of workers codes them.
TEST(Level3Determinism, SameBytesRepeatedAndWithTwoToEightWorkers) {
  struct Row {
    const char* name;
    int32_t interlace, mbaff, field_coding, cabac;
    std::vector<int32_t> slices;
    int32_t frames = 13, anchor = 3, gop = 15;
    bool combed = false;
    uint32_t combed_frames = 0;
    int32_t worker_runs = 1;  // of each worker count
    // 0 to 3: that level, every reference of the lists in use (the built-in
    // words let a picture use one a list); -1: the built-in level 3.
    int32_t level = -1;
    int32_t width = 96, height = 64;
  };
  // MBAFF with a second I picture: its pairs' field flags come from the
  // picture itself, not from whatever picture its encoder coded before. The
  // short P-only clips met the arithmetic coder's count of the last slice
  // an encoder coded at the next slice's first rate checkpoint. Field
  // pairs followed by frame pictures: a frame picture predicts from frames
  // made of two coded fields, whose planes it joins only in its body, long
  // after its own marking and those of the pictures headed behind it have
  // dropped the oldest pair from the buffer; run again and again, since a
  // fault there shows only under some timings.
  const Row rows[] = {
      {"progressive_four_slices", 0, -1, 0, 1, {6}},
      // Slices of whole rows are lent to the waiting workers, kept only
      // when the bits above them were guessed well enough; run again and
      // again, since which are lent and kept depends on timing.
      {"progressive_four_slices_cavlc", 0, -1, 0, 0, {6}, 13, 3, 15, false, 0, 4},
      // Lent slices long enough to pass several rate checkpoints, so that a
      // slice is found wrong part way and coded again, by its helper from a
      // better guess or here: the helper's copy must have stopped first.
      {"progressive_four_long_slices", 0, -1, 0, 1, {240}, 13, 3, 15, false, 0, 6, -1, 640, 384},
      {"field_pictures_two_slices", 1, -1, 1, 1, {12}, 13, 3, 15, false, 0, 4},
      {"field_pictures_two_slices_cavlc", 1, -1, 1, 0, {12}, 13, 3, 15, false, 0, 4},
      {"progressive_p_only", 0, -1, 0, 1, {6}, 9, 1},
      {"field_pictures", 1, -1, 1, 1, {}},
      {"field_pictures_p_only", 1, -1, 1, 1, {}, 9, 1},
      {"mbaff_pairs", 1, -1, 0, 0, {}},
      {"mbaff_two_intra_pictures", 1, -1, 0, 1, {}, 13, 3, 6, true},
      {"fields_or_frame_per_picture", 1, 0, -1, 1, {}, 13, 3, 15, false, 0x1FF, 4, 3},
      {"fields_or_frame_per_picture_level0", 1, 0, -1, 1, {}, 13, 3, 15, false, 0x1FF, 4, 0},
      {"fields_or_frame_per_picture_cavlc_level1", 1, 0, -1, 0, {}, 13, 3, 15, false, 0x1C7, 4, 1},
      {"fields_or_frame_per_picture_level2", 1, 0, -1, 1, {}, 13, 3, 15, false, 0x1FF, 4, 2},
      {"fields_or_mbaff_frame_per_picture", 1, -1, -1, 1, {}, 13, 3, 15, false, 0x1FF, 4, 3}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Source src = scene(r.width, r.height, r.frames, 6, r.combed, r.combed_frames);
    avce_encoder_param p = module_record(src, r.interlace, 1000000);
    p.cabac = r.cabac;
    p.anchor_distance = r.anchor;
    p.gop_length = r.gop;
    p.mbaff = r.mbaff;
    p.field_coding = r.field_coding;
    avce_preset every_reference{};
    if (r.level >= 0) {
      every_reference.level = r.level;
      every_reference.word6_24[1] = every_reference.word6_24[2] = 1;  // as the built-in words
      p.preset = reinterpret_cast<intptr_t>(&every_reference);
    }
    p.slice_count = int32_t(r.slices.size());
    p.slice_sizes = r.slices.empty() ? nullptr : r.slices.data();
    const std::vector<uint8_t> first = code_stream(p, &src);
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(first == code_stream(p, &src));
    for (int workers : {2, 3, 4, 8})
      for (int32_t run = 0; run < r.worker_runs; ++run)
        EXPECT_TRUE(first == code_stream(p, &src, workers)) << workers << " workers, run " << run;
  }
}

// With a compare hook installed every trial is counted: no trial is turned
// away on its distortion and no transform-size pair skips a count. The
// shortcuts taken without the hook must choose exactly as full counting
// does, at level 3 and at the levels that share its trial coders.
TEST(Level3Determinism, UncountedShortcutsChooseAsFullCounting) {
  struct Row {
    const char* name;
    intptr_t preset;
    int32_t interlace, mbaff, field_coding, cabac, bit_rate;
  };
  const Row rows[] = {{"field_pictures", 0, 1, -1, 1, 1, 2000000},
                      {"progressive_cavlc", 0, 0, -1, 0, 0, 2000000},
                      {"mbaff_pairs", 0, 1, -1, 0, 1, 2000000},
                      {"level0_progressive", 1, 0, -1, 0, 1, 2000000},
                      {"level1_field_pictures", 2, 1, -1, 1, 1, 2000000},
                      // A low rate's large lambda brings many intra trials
                      // within reach of the inter cost, some kept by a
                      // small margin of distortion.
                      {"field_pictures_low_rate", 0, 1, -1, 1, 1, 400000},
                      {"progressive_low_rate", 0, 0, -1, 0, 1, 400000}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Source src = scene(160, 128, 13, 9);
    avce_encoder_param p = module_record(src, r.interlace, r.bit_rate);
    p.preset = r.preset;
    p.cabac = r.cabac;
    p.mbaff = r.mbaff;
    p.field_coding = r.field_coding;
    md_compare_hook = nullptr;
    const std::vector<uint8_t> shortcut = code_stream(p, &src);
    md_compare_hook = [](const avce_picture_encoder*, int32_t, int32_t) {};
    const std::vector<uint8_t> counted = code_stream(p, &src);
    md_compare_hook = nullptr;
    ASSERT_FALSE(shortcut.empty());
    EXPECT_TRUE(shortcut == counted);
  }
}

// Every block the engine takes is filled with a byte that changes from one
// allocation to the next, and every block it gives back is overwritten
// before it goes: lent slices are coded in copies on other threads, whose
// runs are kept, stopped or coded again by timing, and no read of a block
// before it is written, nor of one already given back (a reference or a
// search array released early), may change a byte of the stream.
struct ChangingFill {
  static inline std::atomic<uint32_t> count{0};
  static void* alloc(size_t size) {
    void* p = std::malloc(size);
    if (p) std::memset(p, int((count.fetch_add(1) * 37u + 11u) & 0xFF), size);
    return p;
  }
  static void release(void* p) {
    if (p) std::memset(p, int((count.fetch_add(1) * 53u + 7u) & 0xFF), malloc_usable_size(p));
    std::free(p);
  }
  ChangingFill() {
    static const avce_block_allocator a = {alloc, release};
    avce_set_block_allocator(&a);
  }
  ~ChangingFill() { avce_set_block_allocator(nullptr); }
};

TEST(Level3Determinism, LentSlicesDoNotDependOnWhatBlocksHeld) {
  struct Row {
    const char* name;
    int32_t interlace, cabac;
    std::vector<int32_t> slices;
    int32_t width = 96, height = 64;
  };
  const Row rows[] = {{"progressive_four_slices_cavlc", 0, 0, {6}},
                      {"progressive_four_long_slices", 0, 1, {240}, 640, 384},
                      {"field_pictures_two_slices", 1, 1, {12}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Source src = scene(r.width, r.height, 13, 6);
    avce_encoder_param p = module_record(src, r.interlace, 1000000);
    p.cabac = r.cabac;
    p.field_coding = r.interlace;
    p.anchor_distance = 3;
    p.gop_length = 15;
    p.slice_count = int32_t(r.slices.size());
    p.slice_sizes = r.slices.data();
    const std::vector<uint8_t> plain = code_stream(p, &src);
    ASSERT_FALSE(plain.empty());
    ChangingFill filled;
    for (int workers : {2, 4})
      for (int32_t run = 0; run < 3; ++run)
        EXPECT_TRUE(plain == code_stream(p, &src, workers)) << workers << " workers, run " << run;
  }
}

// Lent copies slowed at their rate checkpoints, so that lenders meet the
// slices they wait for part way through their runs: a run found right so
// far takes the true bits before its slice from its next checkpoint on and
// is kept with them, and the stream must stay that of one worker.
struct SlowLentCheckpoints {
  static inline avce_picture_stages saved;
  static inline std::atomic<int32_t> took{0};
  static void checkpoint(avce_picture_encoder* pe, int32_t mb, int32_t slice_start) {
    const bool lent = pe->slice_log && (slice_start || (mb & 63) == 0);
    if (lent) std::this_thread::sleep_for(std::chrono::microseconds(400));
    const bool had = lent && pe->slice_log->took;
    saved.rc_mb_checkpoint(pe, mb, slice_start);
    if (lent && !had && pe->slice_log->took) took.fetch_add(1);
  }
  SlowLentCheckpoints() {
    saved = avce_stages;
    avce_stages.rc_mb_checkpoint = checkpoint;
  }
  ~SlowLentCheckpoints() { avce_stages = saved; }
};

// One slice a picture (a whole frame, or a whole field), so that every
// lent run is long and passes many rate checkpoints: progressive with CABAC
// and field pictures with CAVLC.
struct LongSliceRow {
  const char* name;
  int32_t interlace, cabac;
};
const LongSliceRow kLongSliceRows[] = {{"progressive_long_slices", 0, 1},
                                       {"fields_long_slices_cavlc", 1, 0}};

avce_encoder_param long_slice_record(const Source& src, int32_t interlace, int32_t cabac,
                                     std::vector<int32_t>* slices) {
  avce_encoder_param p = module_record(src, interlace, 1000000);
  p.cabac = cabac;
  p.field_coding = interlace;
  p.anchor_distance = 3;
  p.gop_length = 15;
  *slices = {interlace ? 120 : 240};
  p.slice_count = 1;
  p.slice_sizes = slices->data();
  return p;
}

// Every long-slice row coded with one worker, then, inside `with_hooks`
// (which installs a test's stage hooks around the call it is given), with
// each worker count `runs` times: every stream must be the one worker's.
void expect_lent_long_slices(std::initializer_list<int> worker_counts, int32_t runs,
                             const std::function<void(const std::function<void()>&)>& with_hooks) {
  for (const LongSliceRow& r : kLongSliceRows) {
    SCOPED_TRACE(r.name);
    Source src = scene(640, 384, 13, 6);
    std::vector<int32_t> slices;
    const avce_encoder_param p = long_slice_record(src, r.interlace, r.cabac, &slices);
    const std::vector<uint8_t> plain = code_stream(p, &src);
    ASSERT_FALSE(plain.empty());
    with_hooks([&] {
      for (int workers : worker_counts)
        for (int32_t run = 0; run < runs; ++run)
          EXPECT_TRUE(plain == code_stream(p, &src, workers))
              << workers << " workers, run " << run;
    });
  }
}

TEST(Level3Determinism, LentRunsTakingTheTrueBitsGiveOneWorkersBytes) {
  SlowLentCheckpoints::took = 0;
  expect_lent_long_slices({2, 4}, 2, [](const std::function<void()>& code) {
    SlowLentCheckpoints slow;
    code();
  });
  // Otherwise the test shows nothing about runs told the true bits.
  EXPECT_GT(SlowLentCheckpoints::took.load(), 0);
}

// Lent runs made wrong part way: while the lender watches a copy's run,
// its checkpoints count with bits far off the truth, so that the lender
// finds the run wrong at one after the first and goes on with the copy
// from there (the state it kept there, the true bits, the rest of the
// slice coded on the lender's thread). The stream must stay that of one
// worker.
struct WrongLentCheckpoint {
  static inline void (*saved)(avce_picture_encoder*, int32_t, int32_t) = nullptr;
  static inline std::atomic<int32_t> spoilt{0}, resumed{0};
  static void checkpoint(avce_picture_encoder* pe, int32_t mb, int32_t slice_start) {
    avce_slice_log* log = pe->slice_log;
    const bool acts = log && (slice_start || (mb & 63) == 0);
    if (acts) std::this_thread::sleep_for(std::chrono::microseconds(400));
    // A helper's run that the lender watches is spoilt at its checkpoints
    // until it takes the true bits; the lender, finding it wrong there,
    // codes the rest in the copy, which it does not watch.
    const bool watched =
        acts && std::atomic_ref<int32_t>(log->watched).load(std::memory_order_acquire) != 0;
    if (acts && !slice_start && watched && !log->took) {
      pe->rc.rc_written_bits += int64_t(1) << 24;
      spoilt.fetch_add(1);
    } else if (acts && !watched && log->took) {
      resumed.fetch_add(1);
    }
    saved(pe, mb, slice_start);
  }
  WrongLentCheckpoint() {
    saved = avce_stages.rc_mb_checkpoint;
    avce_stages.rc_mb_checkpoint = checkpoint;
  }
  ~WrongLentCheckpoint() { avce_stages.rc_mb_checkpoint = saved; }
};

TEST(Level3Determinism, LentRunsWrongPartWayGoOnFromTheirCheckpoint) {
  WrongLentCheckpoint::spoilt = WrongLentCheckpoint::resumed = 0;
  expect_lent_long_slices({2, 3, 4, 8}, 1, [](const std::function<void()>& code) {
    WrongLentCheckpoint wrong;
    code();
  });
  // Otherwise the test shows nothing about runs gone on with.
  EXPECT_GT(WrongLentCheckpoint::spoilt.load(), 0);
  EXPECT_GT(WrongLentCheckpoint::resumed.load(), 0);
}

// A lent run its lender gives up (here the spoilt runs of the test above,
// found wrong as soon as they log a checkpoint) is thrown away: its helper,
// and a lender waiting to code the slice again, need it to end at once.
// Counted from the first decision that sees the run given up to the run's
// next checkpoint, a run decides the macroblock in flight and one more at
// most, not the rest of its 64 macroblocks.
struct GivenUpRuns {
  static inline void (*checkpoint_before)(avce_picture_encoder*, int32_t, int32_t) = nullptr;
  static inline int32_t (*decide_before)(avce_picture_encoder*) = nullptr;
  static inline std::atomic<int32_t> stretches{0}, most{0};
  static inline thread_local int32_t after = 0;
  static void checkpoint(avce_picture_encoder* pe, int32_t mb, int32_t slice_start) {
    // The checkpoint stage is called before every macroblock; it acts at
    // slice starts and every 64th.
    if (pe->slice_log && (slice_start || (mb & 63) == 0)) after = 0;
    checkpoint_before(pe, mb, slice_start);
  }
  static int32_t decide(avce_picture_encoder* pe) {
    const avce_slice_log* log = pe->slice_log;
    if (log && std::atomic_ref<const int32_t>(log->abandon).load(std::memory_order_acquire)) {
      if (after++ == 0) stretches.fetch_add(1);
      int32_t m = most.load();
      while (after > m && !most.compare_exchange_weak(m, after)) {
      }
    }
    return decide_before(pe);
  }
  GivenUpRuns() {
    checkpoint_before = avce_stages.rc_mb_checkpoint;
    decide_before = avce_stages.decide_mb;
    avce_stages.rc_mb_checkpoint = checkpoint;
    avce_stages.decide_mb = decide;
  }
  ~GivenUpRuns() {
    avce_stages.rc_mb_checkpoint = checkpoint_before;
    avce_stages.decide_mb = decide_before;
  }
};

TEST(Level3Determinism, LentRunsGivenUpEndAfterTheMacroblockInFlight) {
  WrongLentCheckpoint::spoilt = WrongLentCheckpoint::resumed = 0;
  GivenUpRuns::stretches = GivenUpRuns::most = 0;
  expect_lent_long_slices({2, 4}, 1, [](const std::function<void()>& code) {
    WrongLentCheckpoint wrong;
    GivenUpRuns counted;
    code();
  });
  // Otherwise no run was given up while it went on.
  EXPECT_GT(GivenUpRuns::stretches.load(), 0);
  EXPECT_LE(GivenUpRuns::most.load(), 2);
}

// The pre-search's motion fields are run by the picture's own body or by a
// body waiting for its successor to start. Slowed at chosen searches so
// that others take them, at the owner's first, at every helper's or at
// every other one, the stream must stay that of one worker, and blocks
// filled afresh show a field read before its search has ended.
struct SearchDelays {
  static inline std::atomic<int32_t> pattern{0}, helped{0};
  static void hook(int32_t index, int32_t by_helper, int32_t ended) {
    if (ended) return;
    if (by_helper) helped.fetch_add(1);
    const int32_t p = pattern.load();
    const bool slow =
        (p == 0 && !by_helper && index == 0) || (p == 1 && by_helper) || (p == 2 && (index & 1));
    if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  SearchDelays() { avce_search_lending_hook = hook; }
  ~SearchDelays() { avce_search_lending_hook = nullptr; }
};

TEST(Level3Determinism, LentSearchesGiveOneWorkersBytesWhateverTheTiming) {
  struct Row {
    const char* name;
    int32_t interlace, mbaff, field_coding;
    std::vector<int32_t> slices;
  };
  const Row rows[] = {{"progressive_four_slices", 0, -1, 0, {6}},
                      {"field_pictures_two_slices", 1, -1, 1, {12}},
                      {"mbaff_pairs", 1, 1, 0, {}}};
  SearchDelays::helped = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Source src = scene(96, 64, 13, 6);
    avce_encoder_param p = module_record(src, r.interlace, 1000000);
    p.mbaff = r.mbaff;
    p.field_coding = r.field_coding;
    p.slice_count = int32_t(r.slices.size());
    p.slice_sizes = r.slices.empty() ? nullptr : r.slices.data();
    const std::vector<uint8_t> plain = code_stream(p, &src);
    ASSERT_FALSE(plain.empty());
    ChangingFill filled;
    SearchDelays delays;
    for (int32_t pattern = 0; pattern < 3; ++pattern) {
      SearchDelays::pattern = pattern;
      for (int workers : {2, 4})
        EXPECT_TRUE(plain == code_stream(p, &src, workers))
            << workers << " workers, pattern " << pattern;
    }
  }
  // Otherwise the test shows nothing about lent searches.
  EXPECT_GT(SearchDelays::helped.load(), 0);
}

}  // namespace
