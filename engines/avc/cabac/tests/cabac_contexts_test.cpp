// The context layout against the slot table of the design, and every
// initial state against a transcription of the standard's (m, n) tables
// made independently of the engine's data file.
#include "cabac/cabac_contexts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "avce_api.h"
#include "avce_encoder.h"
#include "picture/picture_encoder.h"
#include "record.h"
#include "standard_mn.h"

namespace {

using namespace cabac_standard;

// The slot table: for each run of slots, its first ctxIdx (consecutive, or
// descending where `reversed`), and the slice types that have it.
struct layout_row {
  // Both ends are inclusive. Rows may cover the same slots when their slice types differ: slots 3
  // to 5 have one row for I, one for P and one for B.
  int32_t first, last;
  // The ctxIdx of slot `first`. A negative value is copied to each slot of the run as it is,
  // without counting on.
  int32_t ctx_idx;  // -2 a placeholder
  // When set, ctxIdx falls as the slot rises: the row {19, 22, 76} gives slot 19 ctxIdx 76, slot
  // 20 ctxIdx 75 and slot 22 ctxIdx 73.
  bool reversed;
  bool p, b, i;
};
// Slots that no row covers for a slice type, such as 61 to 68, have no context there, and
// expected_map leaves them at -1.
constexpr layout_row layout[] = {
    {0, 2, 70, false, true, true, true},
    {3, 10, 3, false, false, false, true},
    {3, 5, 18, false, true, false, false},
    {6, 9, 14, false, true, false, false},
    {3, 5, 33, false, false, true, false},
    {6, 11, 27, false, false, true, false},
    {12, 15, 60, false, true, true, true},
    {16, 18, 399, false, true, true, true},
    {19, 22, 76, true, true, true, true},
    {23, 30, 77, false, true, true, true},
    {31, 31, 68, false, true, true, true},
    {32, 32, 69, false, true, true, true},
    {33, 36, 64, false, true, true, true},
    {37, 51, 402, false, true, true, true},
    {52, 60, 417, false, true, true, true},
    {69, 83, 436, false, true, true, true},
    {84, 92, 451, false, true, true, true},
    {101, 110, 426, false, true, true, true},
    {111, 114, 93, false, true, true, true},
    {115, 129, 134, false, true, true, true},
    {130, 144, 195, false, true, true, true},
    {147, 161, 306, false, true, true, true},
    {162, 176, 367, false, true, true, true},
    {179, 188, 247, false, true, true, true},
    {189, 192, 85, false, true, true, true},
    {193, 207, 105, false, true, true, true},
    {208, 222, 166, false, true, true, true},
    {225, 239, 277, false, true, true, true},
    {240, 254, 338, false, true, true, true},
    {257, 266, 227, false, true, true, true},
    {267, 270, 89, false, true, true, true},
    {272, 285, 120, false, true, true, true},
    {287, 300, 181, false, true, true, true},
    {304, 317, 292, false, true, true, true},
    {319, 332, 353, false, true, true, true},
    {335, 344, 237, false, true, true, true},
    {345, 348, 97, false, true, true, true},
    {349, 351, 149, false, true, true, true},
    {352, 354, 210, false, true, true, true},
    {357, 359, 321, false, true, true, true},
    {360, 362, 382, false, true, true, true},
    {365, 373, 257, false, true, true, true},
    {374, 377, 101, false, true, true, true},
    {379, 392, 152, false, true, true, true},
    {394, 407, 213, false, true, true, true},
    {411, 424, 324, false, true, true, true},
    {426, 439, 385, false, true, true, true},
    {442, 451, 266, false, true, true, true},
    {452, 454, 13, true, true, false, false},
    {452, 454, 26, true, false, true, false},
    {455, 457, 21, false, true, false, false},
    {455, 458, 36, false, false, true, false},
    {459, 464, 54, false, true, true, false},
    {465, 471, 40, false, true, true, false},
    {472, 478, 47, false, true, true, false},
    // The AC placeholders, one slot before each group.
    {271, 271, -2, false, true, true, true},
    {286, 286, -2, false, true, true, true},
    {303, 303, -2, false, true, true, true},
    {318, 318, -2, false, true, true, true},
    {378, 378, -2, false, true, true, true},
    {393, 393, -2, false, true, true, true},
    {410, 410, -2, false, true, true, true},
    {425, 425, -2, false, true, true, true},
};

// Slice types are 0 for P, 1 for B and anything else for I. The result has one entry per slot: a
// ctxIdx, -1 for no context or -2 for a placeholder.
std::vector<int32_t> expected_map(int32_t slice_type) {
  std::vector<int32_t> map(avce_cabac_slots, -1);
  for (const layout_row& r : layout) {
    if (!(slice_type == 0 ? r.p : slice_type == 1 ? r.b : r.i)) continue;
    for (int32_t s = r.first; s <= r.last; s++)
      map[size_t(s)] =
          r.ctx_idx < 0 ? r.ctx_idx : r.ctx_idx + (r.reversed ? r.first - s : s - r.first);
  }
  return map;
}

}  // namespace

// The whole map is compared, so the engine has to report -1 and -2 for the same slots as the
// table, not just the right ctxIdx elsewhere.
TEST(CabacContexts, EverySlotHoldsTheContextOfTheLayout) {
  for (int32_t t = 0; t < 3; t++) {
    const std::vector<int32_t> map = expected_map(t);
    for (int32_t s = 0; s < avce_cabac_slots; s++)
      EXPECT_EQ(map[size_t(s)], cabac_slot_ctx_idx(s, t)) << "type " << t << " slot " << s;
  }
  // The distances the writers rely on: field groups 32 (chroma DC 8) slots
  // after the frame groups, last groups 15 (chroma DC 3) after significance.
  for (int32_t cat = 0; cat < 6; cat++) {
    const avce_cabac_residual_slots& r = cabac_residual_slots[cat];
    // For these two categories the group's own first slot is a placeholder: category 1 has
    // significance at slot 271, and ctxIdx 120 sits in slot 272.
    const int32_t first = cat == 1 || cat == 4 ? 1 : 0;  // AC groups start at position 1
    // Slice type 2 is enough here, since the residual rows of the layout apply to all three slice
    // types.
    const int32_t sig = cabac_slot_ctx_idx(r.sig + first, 2);
    const int32_t last = cabac_slot_ctx_idx(r.last + first, 2);
    EXPECT_EQ(cat == 3 ? 8 : 32, r.field_offset);
    EXPECT_EQ(cat == 3 ? 3 : 15, r.last - r.sig) << cat;
    const int32_t sig_base[6] = {105, 120, 134, 149, 152, 402};
    const int32_t last_base[6] = {166, 181, 195, 210, 213, 417};
    const int32_t field_sig[6] = {277, 292, 306, 321, 324, 436};
    const int32_t level_base[6] = {227, 237, 247, 257, 266, 426};
    EXPECT_EQ(sig_base[cat], sig) << cat;
    EXPECT_EQ(last_base[cat], last) << cat;
    EXPECT_EQ(field_sig[cat], cabac_slot_ctx_idx(r.sig + r.field_offset + first, 2)) << cat;
    EXPECT_EQ(level_base[cat], cabac_slot_ctx_idx(r.level, 2)) << cat;
    // Category 5 is left out because the formula does not reach it: 85 + 4 * 5 is 105, which is
    // already the first significance context of category 0.
    if (cat != 5) {
      EXPECT_EQ(85 + 4 * cat, cabac_slot_ctx_idx(r.cbf, 2)) << cat;
    }
  }
}

TEST(CabacContexts, TheDataFileHoldsTheStandardsPairs) {
  for (int32_t ctx = 0; ctx < avce_cabac_ctx_idx_count; ctx++) {
    if (ctx == 276) continue;  // end_of_slice_flag has no state
    const bool i_slices_have_it = ctx < 11 || ctx >= 60;
    for (int32_t col = i_slices_have_it ? 0 : 1; col < 4; col++) {
      const int8_t* want = col == 0 ? mn_i[ctx] : standard_pair(ctx, 0, col - 1);
      EXPECT_EQ(want[0], cabac_mn_table[ctx][col][0]) << "ctxIdx " << ctx << " column " << col;
      EXPECT_EQ(want[1], cabac_mn_table[ctx][col][1]) << "ctxIdx " << ctx << " column " << col;
    }
  }
}

TEST(CabacContexts, SliceInitialisationSetsEveryUsedSlotAndNoOther) {
  for (int32_t t = 0; t < 3; t++) {
    const std::vector<int32_t> map = expected_map(t);
    for (int32_t idc = 0; idc < (t == 2 ? 1 : 3); idc++) {
      // -12 lies below the range 0 to 51 to which the standard clips the slice QP before it scales
      // m.
      for (int32_t qp : {-12, 0, 1, 17, 26, 38, 51}) {
        SCOPED_TRACE(testing::Message() << "type " << t << " idc " << idc << " qp " << qp);
        // 0xEE marks untouched bytes. It cannot be mistaken for a state, because the largest one
        // is 125 (preCtxState 126).
        std::vector<uint8_t> ctx(avce_cabac_slots, 0xEE);
        cabac_init_context_states(ctx.data(), t, idc, qp);
        for (int32_t s = 0; s < avce_cabac_slots; s++) {
          const int32_t c = map[size_t(s)];
          if (c == -1) {
            EXPECT_EQ(0xEE, ctx[size_t(s)]) << "slot " << s;  // no context: untouched
          } else if (c == -2) {
            EXPECT_EQ(1, ctx[size_t(s)]) << "slot " << s;  // placeholder: preCtxState 64
          } else {
            EXPECT_EQ(expected_state(standard_pair(c, t, idc), qp), ctx[size_t(s)])
                << "slot " << s << " ctxIdx " << c;
          }
        }
      }
    }
  }
}

// The state byte is twice the probability index plus the most probable symbol. A preCtxState up to
// 63 gives 2 * (63 - pre), so 37 becomes 52; from 64 on it gives 2 * (pre - 64) + 1, so 126
// becomes 125.
TEST(CabacContexts, SingleStateRule) {
  const struct {
    // The slope m and offset n of ((m * qp) >> 4) + n, clipped to 1 to 126. The shift has to round
    // down: for -28 at QP 51 it gives -90 and so 37, where truncation would give 38.
    int8_t m, n;
    int32_t qp;
    int32_t pre;
    uint8_t state;
  } cases[] = {
      {-28, 127, 51, 37, 52},  // ctxIdx 6 of I slices at QP 51: floor(-89.25) + 127
      {-28, 127, 0, 126, 125},  {0, 64, 30, 64, 1},
      {0, 63, 30, 63, 0},       {20, -15, 0, 1, 124},  // clipped up to 1
      {102, -94, 51, 126, 125},                        // clipped down to 126
      {-1, 0, 1, 1, 124},                              // -1 >> 4 is -1, clipped to 1
  };
  for (const auto& t : cases) {
    uint8_t s = 0xEE;
    const int8_t mn[2] = {t.m, t.n};
    // The function returns the clipped preCtxState and stores the packed state, so both are
    // checked.
    EXPECT_EQ(t.pre, cabac_init_context(&s, mn, t.qp)) << int(t.m) << "," << int(t.n);
    EXPECT_EQ(t.state, s) << int(t.m) << "," << int(t.n);
  }
}

// The chroma DC increment is the position divided by the number of 8x8 chroma blocks per plane,
// capped at 2. In 4:2:2 that number is 2, so position 3 gives 1 and position 4 gives 2.
TEST(CabacContexts, ChromaDcIncrementsAndLuma8x8LastTable) {
  const struct {
    int32_t format;
    int32_t last;
    uint8_t inc[8];
  } cases[] = {
      {1, 3, {0, 1, 2, 3, 4, 5, 6, 7}},
      {2, 7, {0, 0, 1, 1, 2, 2, 2, 2}},
      {3, 15, {0, 0, 0, 0, 1, 1, 1, 1}},
  };
  for (const auto& t : cases) {
    uint8_t inc[16];
    int32_t last = 0;
    cabac_chroma_dc_table(t.format, inc, &last);
    EXPECT_EQ(t.last, last);
    for (int i = 0; i < 8; i++) EXPECT_EQ(t.inc[i], inc[i]) << t.format << " " << i;
    // From position 8 on the cap of 2 is reached in both larger formats. The 4:2:0 table is
    // checked for its first eight entries alone.
    if (t.format != 1) {
      for (int i = 8; i < 16; i++) EXPECT_EQ(2, inc[i]) << t.format << " " << i;
    }
  }
  // The positions of an 8x8 block share nine last-coefficient increments, 0 to 8, which matches
  // the nine slots 52 to 60 of the layout.
  for (int pos = 0; pos < 64; pos++) {
    const int want = pos == 0   ? 0
                     : pos < 16 ? 1
                     : pos < 32 ? 2
                     : pos < 40 ? 3
                     : pos < 48 ? 4
                     : pos < 52 ? 5
                     : pos < 56 ? 6
                     : pos < 60 ? 7
                                : 8;
    EXPECT_EQ(want, cabac_last8x8[pos]) << pos;
  }
}

// The slice's initialisation from the picture encoder: the configured
// cabac_init_idc for P and B slices (a negative one as 0), 0 for I slices,
// recorded for the slice header.
TEST(CabacContexts, PictureEncoderSliceInitialisation) {
  avce_encoder_param prm = avce_test::base_record();
  const struct {
    int32_t configured, slice_type, recorded;
  } cases[] = {{-1, 0, 0}, {2, 1, 2}, {1, 0, 1}, {2, 2, 0}};
  for (const auto& t : cases) {
    prm.cabac_init_idc = t.configured;
    avce_encoder* e = avce_init_encoder(&prm);
    ASSERT_NE(nullptr, e);
    avce_picture_encoder* pe = avce_init_picture_encoder(e);
    ASSERT_NE(nullptr, pe);
    // The slice type is set on the picture encoder before the call, because cabac_init_contexts
    // takes no slice type argument.
    pe->slice_type = t.slice_type;
    cabac_init_contexts(pe, 30);
    EXPECT_EQ(t.recorded, pe->cabac_init_idc);
    std::vector<uint8_t> want(avce_cabac_slots, 0);
    // Starting from a copy of the encoder's own bytes makes the slots without a context equal on
    // both sides. The next call rewrites the used ones, so the comparison covers just those.
    std::memcpy(want.data(), pe->cabac_ctx, want.size());
    cabac_init_context_states(want.data(), t.slice_type, t.recorded, 30);
    EXPECT_EQ(0, std::memcmp(want.data(), pe->cabac_ctx, want.size()));
    EXPECT_EQ(3, pe->chroma_dc_last);  // 4:2:0, chosen at creation
    // The picture encoder was made from the encoder, so it is released first.
    avce_deinit_picture_encoder(pe);
    avce_deinit_encoder(e);
  }
}
