// The pre-search driver over whole streams: one motion field per active
// reference, made once however many lists name it, found through the
// pictures between in display order (frames or fields), the field lists of
// MBAFF frames with the same parity first; and a picture whose arrays
// cannot be had ending the stream cleanly with nothing left behind.
#include "motion/presearch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "avce_api.h"
#include "input/picture.h"
#include "input/queue.h"
#include "input/tests/counting_allocator.h"
#include "motion/motion_search.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"
#include "picture/ref_store.h"
#include "picture/tests/picture_fixture.h"
#include "search_fixture.h"

namespace {

using namespace avce_picture_test;
using avce_input_test::CountingAllocator;

// Frames of a texture moving left by `speed` samples per frame; fields
// of a frame are its even and odd rows, so both carry the frame's motion.
Source moving_source(int32_t frames, int32_t w, int32_t h, int32_t speed) {
  Source s;
  s.width = w;
  s.height = h;
  avce_motion_test::Texture tex(w + speed * frames + 64, h, 7);
  for (int32_t i = 0; i < frames; ++i) {
    std::vector<uint8_t> f(size_t(w * h * 3 / 2), 128);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) f[size_t(y * w + x)] = uint8_t(tex(x + speed * i, y));
    s.frames.push_back(f);
  }
  return s;
}

// What the driver left for one picture, read before the picture is coded.
struct Seen {
  int32_t structure, slice_type, mbaff;
  int32_t cur_poc;
  int32_t count[2];
  int32_t field_count[2][2];
  bool arrays_present = true;
  bool shared_arrays_equal = true;  // one array per reference across lists
  bool field_parity_first = true;   // MBAFF: same parity at even indices
  bool field_arrays_distinct = true;
  int32_t wrong_motion = 0;  // interior macroblocks away from the planted motion
  int32_t checked = 0;
};
std::vector<Seen> seen;
int32_t g_speed = 0;

// Interior cells of `cells` (w x h macroblocks) for a current picture at
// order count `cur` against a reference at `ref`: the planted motion is
// `speed` samples per frame, two order counts apart.
void check_motion(Seen& s, const mb_motion_cell* cells, int32_t w, int32_t h, int32_t cur,
                  int32_t ref) {
  const int32_t dx = g_speed * ((cur >> 1) - (ref >> 1));
  for (int32_t r = 1; r + 1 < h; ++r)
    for (int32_t c = 1; c + 1 < w; ++c) {
      // Reach beyond the picture's right edge is not what is asked here.
      if (16 * c + dx + 16 > 16 * w || 16 * c + dx < 0) continue;
      const mb_motion_cell& m = cells[r * w + c];
      ++s.checked;
      if (m.pos.x != 4 * (16 * c + dx)) {
        ++s.wrong_motion;
        if (getenv("PRESEARCH_DEBUG"))
          printf("cur %d ref %d cell %d,%d pos %d,%d want %d\n", cur, ref, c, r, m.pos.x, m.pos.y,
                 4 * (16 * c + dx));
      }
    }
}

void probe(avce_picture_encoder* pe) {
  me_presearch_picture(pe);
  Seen s{};
  s.structure = pe->picture_structure;
  s.slice_type = pe->slice_type;
  s.mbaff = pe->mbaff;
  s.cur_poc = pe->poc;
  const avce_ref_lists& f = pe->frame_lists;
  const int32_t w = pe->width_mbs, h = pe->mb_count / pe->width_mbs;
  std::map<const avce_ref_picture*, const mb_motion_cell*> by_store;
  for (int l = 0; l < 2; ++l) {
    s.count[l] = f.ref_count[l];
    for (int32_t i = 0; i < f.ref_count[l]; ++i) {
      const mb_motion_cell* a = f.presearch[l][i];
      if (!a) {
        s.arrays_present = false;
        continue;
      }
      auto [it, fresh] = by_store.emplace(f.ref_list[l][i], a);
      if (!fresh && it->second != a) s.shared_arrays_equal = false;
      // Only frames against frames carry the frame's motion exactly: a
      // field against the other parity adds a vertical half row.
      const avce_ref_picture* r = f.ref_list[l][i];
      if (!pe->field_pic || r->structure == pe->picture_structure)
        check_motion(s, a, w, h, pe->poc, r->poc);
    }
    for (int p = 0; p < 2; ++p) {
      const avce_ref_lists& b = pe->field_lists[p];
      s.field_count[p][l] = b.ref_count[l];
      for (int32_t i = 0; i < b.ref_count[l]; ++i) {
        const avce_ref_picture* r = b.ref_list[l][i];
        const bool same = (r->structure == 2) == (p == 1);
        if (same != (i % 2 == 0)) s.field_parity_first = false;
        if (!b.presearch[l][i]) s.arrays_present = false;
        if (i % 2 == 1 && b.presearch[l][i] == b.presearch[l][i - 1])
          s.field_arrays_distinct = false;
        const int32_t cur = p ? pe->bottom_poc : pe->top_poc;
        if (same && b.presearch[l][i]) check_motion(s, b.presearch[l][i], w, h / 2, cur, r->poc);
      }
    }
  }
  seen.push_back(s);
}

struct ProbeStages {
  ProbeStages() {
    avce_stages.code_slice = avce_test::pcm_slice_stage;
    avce_stages.presearch = probe;
  }
  ~ProbeStages() { avce_stages = avce_default_stages(); }
};

struct Case {
  const char* name;
  int32_t anchor, refs;
  int32_t interlace;     // 0 progressive, 1 top field first, 2 bottom field first
  int32_t field_coding;  // 1 field pictures, 0 frames
  int32_t mbaff;
};

class Presearch : public ::testing::TestWithParam<Case> {};

TEST_P(Presearch, ArraysPerReferenceWithThePlantedMotion) {
  const Case& c = GetParam();
  g_speed = 2;
  Source src = moving_source(10, 128, c.interlace ? 192 : 96, g_speed);
  avce_encoder_param p = source_record(src);
  p.anchor_distance = c.anchor;
  p.max_num_ref_frames = c.refs;
  p.interlace = c.interlace;
  p.field_coding = c.interlace ? c.field_coding : -1;
  p.mbaff = c.mbaff;
  ProbeStages stages;
  seen.clear();
  {
    Encoder enc(p, &src);
    ASSERT_TRUE(enc.e) << enc.result;
    EXPECT_EQ(10u * (c.interlace && c.field_coding ? 2 : 1), code_single(enc.e).size());
  }
  ASSERT_FALSE(seen.empty());
  int32_t bi = 0, checked = 0;
  for (const Seen& s : seen) {
    SCOPED_TRACE(testing::Message() << "poc " << s.cur_poc << " type " << s.slice_type);
    EXPECT_TRUE(s.arrays_present);
    EXPECT_TRUE(s.shared_arrays_equal);
    EXPECT_GE(s.count[0], 1);
    if (s.slice_type == 1) {
      EXPECT_GE(s.count[1], 1);
      ++bi;
    }
    EXPECT_EQ(0, s.wrong_motion) << "of " << s.checked;
    checked += s.checked;
    for (int l = 0; l < 2; ++l)
      for (int q = 0; q < 2; ++q) EXPECT_EQ(s.mbaff ? 2 * s.count[l] : 0, s.field_count[q][l]);
    EXPECT_TRUE(s.field_parity_first);
    EXPECT_TRUE(s.field_arrays_distinct);
  }
  EXPECT_GT(checked, 0);
  if (c.anchor > 1) {
    EXPECT_GT(bi, 0);
  }
}

const Case kCases[] = {
    {"p_after_its_reference", 1, 1, 0, 0, 0},
    {"p_two_references", 1, 2, 0, 0, 0},
    {"b_between_anchors_three_apart", 3, 2, 0, 0, 0},
    {"fields_top_first", 3, 2, 1, 1, 0},
    {"fields_bottom_first", 3, 2, 2, 1, 0},
    {"mbaff_top_first", 3, 2, 1, 0, 1},
    {"mbaff_bottom_first", 1, 2, 2, 0, 1},
};

INSTANTIATE_TEST_SUITE_P(Streams, Presearch, ::testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return i.param.name; });

// Every block of a stream failing in turn: the stream stops after whole
// pictures, some failures fall inside the pre-search, and nothing is left
// allocated or held.
TEST(PresearchMemory, FailingEachBlockInTurn) {
  Source src = moving_source(3, 64, 64, 4);
  avce_encoder_param p = source_record(src);
  p.anchor_distance = 2;
  p.max_num_ref_frames = 2;
  p.interlace = 1;
  p.field_coding = 0;
  p.mbaff = 1;
  avce_stages.code_slice = avce_test::pcm_slice_stage;
  static long presearch_failures;
  avce_stages.presearch = [](avce_picture_encoder* pe) {
    me_presearch_picture(pe);
    if (pe->presearch_failed) ++presearch_failures;
  };
  std::vector<Unit> full;
  long blocks = 0;
  {
    CountingAllocator count;
    Encoder enc(p, &src);
    ASSERT_TRUE(enc.e);
    full = code_single(enc.e);
    blocks = CountingAllocator::calls;
  }
  ASSERT_EQ(3u, full.size());
  presearch_failures = 0;
  for (long n = 0; n < blocks; ++n) {
    SCOPED_TRACE(n);
    CountingAllocator failing(n);
    {
      Encoder enc(p, &src);
      if (!enc.e) continue;
      avce_picture_encoder* pe = avce_init_picture_encoder(enc.e);
      if (!pe) continue;
      std::vector<Unit> got;
      const long before = presearch_failures;
      while (avce_encode_picture(pe) && enc.e->output.size) got.push_back(take(enc.e));
      avce_deinit_picture_encoder(pe);
      if (presearch_failures > before) {
        EXPECT_NE(0, enc.e->warnings & avce_warn_coding_out_of_memory);
        EXPECT_LT(got.size(), full.size());
      }
      if (!(enc.e->warnings & avce_warn_input_out_of_memory)) {
        ASSERT_LE(got.size(), full.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == full[i]) << "picture " << i;
      }
    }
    EXPECT_EQ(0, CountingAllocator::live.load());
  }
  avce_stages = avce_default_stages();
  EXPECT_GT(presearch_failures, 0);
}

// MBAFF pairs of P and B pictures decided by the pre-search's costs: a
// picture whose two fields move apart codes field pairs, one whose fields
// move together frame pairs.
Source split_fields_source(int32_t frames, bool apart) {
  Source s;
  s.width = 128;
  s.height = 96;
  avce_motion_test::Texture tex(s.width + 4 * frames + 64, s.height, 5);
  for (int32_t i = 0; i < frames; ++i) {
    std::vector<uint8_t> f(size_t(s.width * s.height * 3 / 2), 128);
    for (int32_t y = 0; y < s.height; ++y) {
      // The bottom field moves right as the top one moves left.
      const int32_t shift = apart && (y & 1) ? -2 * i + 40 : 2 * i;
      for (int32_t x = 0; x < s.width; ++x) f[size_t(y * s.width + x)] = uint8_t(tex(x + shift, y));
    }
    s.frames.push_back(f);
  }
  return s;
}

int32_t pairs[2];  // frame, field pairs of P and B pictures

int32_t count_pairs(avce_picture_encoder* pe) {
  if (pe->slice_type != 2 && !(pe->mb_addr & 1)) ++pairs[pe->mb_field ? 1 : 0];
  mb_set_qp(pe, pe->mb_qp_next);
  mb_code_pcm(pe);
  return 0;
}

TEST(PresearchPairs, FieldsMovingApartCodeFieldPairs) {
  for (bool apart : {true, false}) {
    SCOPED_TRACE(apart);
    Source src = split_fields_source(6, apart);
    avce_encoder_param p = source_record(src);
    p.anchor_distance = 2;
    p.interlace = 1;
    p.field_coding = 0;
    p.mbaff = -1;  // decided per pair
    p.preset = 1;  // the level that decides pairs by the pre-search
    avce_stages.decide_mb = count_pairs;
    avce_stages.code_slice = slice_encode;
    pairs[0] = pairs[1] = 0;
    {
      Encoder enc(p, &src);
      ASSERT_TRUE(enc.e) << enc.result;
      EXPECT_EQ(6u, code_single(enc.e).size());
    }
    avce_stages = avce_default_stages();
    const int32_t total = pairs[0] + pairs[1];
    ASSERT_GT(total, 0);
    if (apart)
      EXPECT_GT(pairs[1], total * 3 / 4);
    else
      EXPECT_GT(pairs[0], total * 3 / 4);
  }
}

}  // namespace
