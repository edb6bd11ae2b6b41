// Direct prediction: the co-located block of every 4x4 block as a decoder
// chooses it for frames, fields and MBAFF pairs, then spatial prediction
// from the neighbours with the co-located zero-motion rule, or temporal
// prediction scaled by order-count distances.
#include "decision/direct.h"

#include <algorithm>
#include <cstring>

#include "decision/direct_scale.h"
#include "decision/mv_predict.h"
#include "picture/picture_encoder.h"
#include "picture/ref_store.h"

namespace {

// How the co-located vector's vertical component converts, and which
// list-0 picture its reference stands for in the current macroblock.
enum Scale { kOneToOne, kFrameToField, kFieldToFrame };
enum Match {
  kExact,    // the very field (or frame) it referenced
  kFrame,    // the frame holding what it referenced
  kFieldOf,  // that frame's field of the current parity
};

struct ColBlock {
  bool intra;
  int32_t ref;  // the co-located reference index, as stored
  int32_t mv[2];
  int32_t id;  // identifier of what that index referenced
  Match match;
  Scale scale;
};

// The four corner blocks of an 8x8 block stand for it under direct 8x8
// inference.
int32_t corner(int32_t q, bool inference) { return inference ? (q < 2 ? 0 : 3) : q; }

// The 4x4 block (raster order) whose co-located block block k shares: the
// block itself, or under the inference its 8x8 block's corner. Everything
// derived for a block follows from its co-located block and the
// macroblock, so a sharing block copies its source's result.
constexpr int8_t kSourceBlock[2][16] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                        {0, 0, 3, 3, 0, 0, 3, 3, 12, 12, 15, 15, 12, 12, 15, 15}};
int32_t source_block(int32_t k, bool inference) { return kSourceBlock[inference][k]; }
static_assert(kSourceBlock[1][6] == 4 * 0 + 3 && kSourceBlock[1][9] == 4 * 3 + 0);

bool holds(const avce_ref_picture* e, int32_t id) {
  return id == dpb_frame_id(e) || id == dpb_field_id(e, 0) || id == dpb_field_id(e, 1);
}

avce_ref_picture* field_of(avce_ref_picture* r, int32_t bottom) {
  if (!r) return nullptr;
  if (r->structure == (bottom ? 2 : 1)) return r;
  return bottom ? r->bottom_store : r->top_store;
}

int32_t target_field(const avce_ref_picture* r, int32_t list, int32_t idx, int32_t bottom) {
  if (idx < 0 || idx >= r->target_count[list] || idx >= avce_ref_index_slots) return -1;
  return r->targets[list][idx].field_id[bottom];
}

// Block (col_x, row) of a store's motion, rows of width / 4 entries.
ColBlock read(const avce_ref_picture* s, int32_t col_x, int32_t row, Match match, Scale scale) {
  ColBlock c{true, -1, {0, 0}, -1, match, scale};
  if (!s || !s->ref_idx[0] || !s->ref_idx[1]) return c;
  const size_t b = size_t(row) * size_t(s->width / 4) + size_t(col_x);
  const int l = s->ref_idx[0][b] >= 0 ? 0 : 1;
  if (s->ref_idx[l][b] < 0) return c;
  c.intra = false;
  c.ref = s->ref_idx[l][b];
  c.mv[0] = s->mv[l][b][0];
  c.mv[1] = s->mv[l][b][1];
  c.id = s->ref_id[l] ? s->ref_id[l][b] : -1;
  return c;
}

// The co-located block of 4x4 block (x, y) of the current macroblock.
ColBlock colocated(const avce_picture_encoder* pe, int32_t x, int32_t y) {
  const bool inference = pe->sps.direct_8x8_inference_flag != 0;
  const int32_t xc = corner(x, inference), yc = corner(y, inference);
  const int32_t bx = 4 * pe->mb_x + xc;
  const avce_slice& s = pe->slice;
  avce_ref_picture* r1 = s.colocated;
  if (!r1) return {true, -1, {0, 0}, -1, kExact, kOneToOne};
  const bool as_frame = pe->sps.frame_mbs_only_flag || r1->coded_as_frame;
  if (pe->field_pic) {
    if (!as_frame) return read(r1, bx, 4 * pe->mb_y + yc, kExact, kOneToOne);
    // A field of a frame picture: the frame stands behind it, and its
    // field of our parity carries field macroblocks of our parity and
    // frame macroblocks sampled for fields.
    const avce_ref_picture* f = field_of(r1, pe->bottom_field);
    if (!f) return {true, -1, {0, 0}, -1, kExact, kOneToOne};
    const int32_t row = 4 * pe->mb_y + yc;
    const bool field_mb =
        f->block_flags && f->block_flags[size_t(row) * size_t(f->width / 4) + size_t(bx)];
    return field_mb ? read(f, bx, row, kExact, kOneToOne)
                    : read(f, bx, row, kFieldOf, kFrameToField);
  }
  const int32_t pair_row = pe->mbaff ? pe->mb_y >> 1 : pe->mb_y >> 1;
  const int32_t bottom = pe->mb_y & 1;  // of the pair (MBAFF) or of the frame row pair
  if (!as_frame) {
    // Two coded fields: a frame macroblock reads the field nearer in
    // order, a field macroblock the field of its parity.
    if (pe->mbaff && pe->mb_field)
      return read(field_of(r1, bottom), bx, 4 * pair_row + yc, kExact, kOneToOne);
    return read(s.colocated_field, bx, 4 * pair_row + 2 * bottom + yc / 2, kFrame, kFieldToFrame);
  }
  if (!pe->mbaff) return read(r1, bx, 4 * pe->mb_y + yc, kFrame, kOneToOne);
  // An MBAFF frame: macroblock rows by address, the pair's kind in the
  // block flags.
  const int32_t cols = r1->width / 4;
  const bool col_field =
      r1->block_flags && r1->block_flags[size_t(8 * pair_row) * size_t(cols) + size_t(bx)];
  if (!pe->mb_field) {
    if (!col_field) return read(r1, bx, 4 * pe->mb_y + yc, kFrame, kOneToOne);
    const int32_t mb_row = 2 * pair_row + s.colocated_field_bottom;
    return read(r1, bx, 4 * mb_row + 2 * bottom + yc / 2, kFrame, kFieldToFrame);
  }
  if (!col_field) {
    const int32_t mb_row = 2 * pair_row + yc / 2;
    return read(r1, bx, 4 * mb_row + (2 * yc) % 4, kFieldOf, kFrameToField);
  }
  ColBlock c = read(r1, bx, 4 * pe->mb_y + yc, kExact, kOneToOne);
  // A field macroblock's index counts fields, its own parity first.
  if (!c.intra) {
    const int32_t l =
        r1->ref_idx[0][size_t(4 * pe->mb_y + yc) * size_t(cols) + size_t(bx)] >= 0 ? 0 : 1;
    c.id = target_field(r1, l, c.ref >> 1, (c.ref & 1) ? 1 - bottom : bottom);
  }
  return c;
}

// The lowest list-0 index of the macroblock's lists standing for the
// co-located block's reference; -1 when there is none.
int32_t list0_index(const avce_picture_encoder* pe, const ColBlock& c) {
  const avce_ref_lists* l = pe->ref_lists;
  const int32_t parity = pe->field_pic ? pe->bottom_field : (pe->mb_y & 1);
  const int32_t n = std::min(pe->mb_ref_count[0], avce_list_refs);
  for (int32_t i = 0; i < n; ++i) {
    const avce_ref_picture* e = l->ref_list[0][i];
    if (!e) continue;
    switch (c.match) {
      case kExact:
        if (dpb_store_id(e) == c.id) return i;
        break;
      case kFrame:
        if (holds(e, c.id)) return i;
        break;
      case kFieldOf:
        if (e->structure == parity + 1 && holds(e, c.id)) return i;
        break;
    }
  }
  return -1;
}

// Explicit bi-prediction weights whose sum a decoder could not hold.
bool weights_overflow(const avce_picture_encoder* pe, int32_t r0, int32_t r1) {
  if (pe->pps.weighted_bipred_idc != 1) return false;
  // An MBAFF field macroblock's index counts fields of the weighted frames.
  const int32_t shift = pe->mbaff && pe->mb_field ? 1 : 0;
  r0 >>= shift;
  r1 >>= shift;
  if (r0 < 0 || r1 < 0 || r0 >= avce_wp_refs || r1 >= avce_wp_refs) return false;
  const int32_t comps = pe->chroma_format_idc ? 3 : 1;
  for (int32_t c = 0; c < comps; ++c) {
    const int32_t sum = pe->wp.weight[0][r0][c] + pe->wp.weight[1][r1][c];
    if (sum < -128 || sum > 127) return true;
  }
  return false;
}

int32_t min_positive(int32_t a, int32_t b) {
  return (a >= 0 && b >= 0) ? std::min(a, b) : std::max(a, b);
}

// What one 4x4 block stores: its direction (-1 not usable) and, for the
// lists it uses, reference and vector (-1 and zero for the others).
struct BlockMotion {
  int8_t dir;
  int8_t ref[2];
  int16_t mv[2][2];
};

BlockMotion make_block(int32_t dir, const int32_t ref[2], const int32_t mv[2][2]) {
  BlockMotion b;
  b.dir = int8_t(dir);
  for (int l = 0; l < 2; ++l) {
    const bool used = dir >= 0 && (dir == 2 || dir == l);
    b.ref[l] = int8_t(used ? ref[l] : -1);
    b.mv[l][0] = int16_t(used ? mv[l][0] : 0);
    b.mv[l][1] = int16_t(used ? mv[l][1] : 0);
  }
  return b;
}

void put_block(avce_picture_encoder* pe, int32_t k, const BlockMotion& b) {
  pe->direct_dir[k] = b.dir;
  for (int l = 0; l < 2; ++l) {
    pe->direct_ref[l][k] = b.ref[l];
    std::memcpy(pe->direct_mv[l][k], b.mv[l], 4);
  }
}

void set_block(avce_picture_encoder* pe, int32_t k, int32_t dir, const int32_t ref[2],
               const int32_t mv[2][2]) {
  put_block(pe, k, make_block(dir, ref, mv));
}

// Every block the same: each array as whole words of one pattern.
void put_all(avce_picture_encoder* pe, const BlockMotion& b) {
  std::memset(pe->direct_dir, b.dir, sizeof pe->direct_dir);
  for (int l = 0; l < 2; ++l) {
    std::memset(pe->direct_ref[l], b.ref[l], sizeof pe->direct_ref[l]);
    uint32_t v;
    std::memcpy(&v, b.mv[l], 4);
    const uint64_t v2 = v * 0x0000000100000001ull;
    for (int32_t k = 0; k < 16; k += 2) std::memcpy(pe->direct_mv[l][k], &v2, 8);
  }
}

void mark_all_unusable(avce_picture_encoder* pe) {
  const int32_t none[2] = {-1, -1};
  const int32_t zero[2][2] = {{0, 0}, {0, 0}};
  put_all(pe, make_block(-1, none, zero));
}

void derive_spatial(avce_picture_encoder* pe) {
  const avce_macroblock& mb = pe->mb;
  int32_t ref[2];
  for (int l = 0; l < 2; ++l) {
    const int32_t c = mb.nb_info[2]   ? mb.ref_idx_cache[l][5]
                      : mb.nb_info[3] ? mb.ref_idx_cache[l][0]
                                      : -1;
    ref[l] = min_positive(mb.ref_idx_cache[l][6], min_positive(mb.ref_idx_cache[l][1], c));
  }
  const int32_t zero[2][2] = {{0, 0}, {0, 0}};
  if (ref[0] < 0 && ref[1] < 0) {
    const int32_t both[2] = {0, 0};
    if (weights_overflow(pe, 0, 0) || pe->mb_ref_count[0] < 1 || pe->mb_ref_count[1] < 1) {
      mark_all_unusable(pe);
      return;
    }
    put_all(pe, make_block(2, both, zero));
    return;
  }
  const int32_t dir = ref[0] >= 0 && ref[1] >= 0 ? 2 : ref[1] >= 0 ? 1 : 0;
  if ((dir == 2 && weights_overflow(pe, ref[0], ref[1])) || (ref[0] >= pe->mb_ref_count[0]) ||
      (ref[1] >= pe->mb_ref_count[1])) {
    mark_all_unusable(pe);
    return;
  }
  int32_t pred[2][2] = {{0, 0}, {0, 0}};
  for (int l = 0; l < 2; ++l)
    if (ref[l] >= 0) {
      const uint32_t p = mvp_predict_16x16(pe, ref[l], l);
      pred[l][0] = int16_t(p & 0xFFFF);
      pred[l][1] = int16_t(p >> 16);
    }
  const avce_ref_picture* l1 = pe->ref_lists->ref_list[1][0];
  const bool short_term = l1 && !l1->is_long_term;
  const bool inference = pe->sps.direct_8x8_inference_flag != 0;
  bool col_zero[16] = {};
  bool any_zero = false;
  if (short_term && (ref[0] == 0 || ref[1] == 0))
    for (int32_t k = 0; k < 16; ++k) {
      if (source_block(k, inference) != k) continue;
      const ColBlock c = colocated(pe, k & 3, k >> 2);
      col_zero[k] =
          !c.intra && c.ref == 0 && c.mv[0] >= -1 && c.mv[0] <= 1 && c.mv[1] >= -1 && c.mv[1] <= 1;
      any_zero = any_zero || col_zero[k];
    }
  // A block's motion is the predicted one, or with a still co-located
  // block the predicted one with the vectors of index-0 lists zeroed.
  BlockMotion kinds[2];
  for (int z = 0; z < 2; ++z) {
    int32_t mv[2][2];
    for (int l = 0; l < 2; ++l) {
      const bool zeroed = ref[l] == 0 && z;
      mv[l][0] = zeroed ? 0 : pred[l][0];
      mv[l][1] = zeroed ? 0 : pred[l][1];
    }
    kinds[z] = make_block(dir, ref, mv);
  }
  if (!any_zero) {
    put_all(pe, kinds[0]);
    return;
  }
  for (int32_t k = 0; k < 16; ++k) put_block(pe, k, kinds[col_zero[source_block(k, inference)]]);
}

void derive_temporal(avce_picture_encoder* pe) {
  const avce_ref_lists* lists = pe->ref_lists;
  const int32_t zero[2][2] = {{0, 0}, {0, 0}};
  const int32_t none[2] = {-1, -1};
  if (pe->mb_ref_count[0] < 1 || pe->mb_ref_count[1] < 1) {
    mark_all_unusable(pe);
    return;
  }
  const bool inference = pe->sps.direct_8x8_inference_flag != 0;
  for (int32_t k = 0; k < 16; ++k) {
    if (source_block(k, inference) != k) continue;
    const ColBlock c = colocated(pe, k & 3, k >> 2);
    if (c.intra) {
      const int32_t both[2] = {0, 0};
      set_block(pe, k, weights_overflow(pe, 0, 0) ? -1 : 2, both, zero);
      continue;
    }
    const int32_t r0 = list0_index(pe, c);
    if (r0 < 0) {
      set_block(pe, k, -1, none, zero);
      continue;
    }
    int32_t col[2] = {c.mv[0], c.mv[1]};
    if (c.scale == kFrameToField) col[1] /= 2;
    if (c.scale == kFieldToFrame) col[1] *= 2;
    const int32_t sf = lists->direct_scale[r0];
    int32_t mv[2][2];
    for (int i = 0; i < 2; ++i) {
      if (sf == avce_direct_copy) {
        mv[0][i] = col[i];
        mv[1][i] = 0;
      } else {
        mv[0][i] = (sf * col[i] + 128) >> 8;
        mv[1][i] = mv[0][i] - col[i];
      }
    }
    bool ok = true;
    for (int l = 0; l < 2; ++l)
      ok = ok && mv[l][0] >= -8192 && mv[l][0] <= 8191 && mv[l][1] >= pe->mv_min_y &&
           mv[l][1] <= pe->mv_max_y;
    ok = ok && !weights_overflow(pe, r0, 0);
    const int32_t ref[2] = {r0, 0};
    set_block(pe, k, ok ? 2 : -1, ref, mv);
  }
  if (!inference) return;
  for (int32_t k = 0; k < 16; ++k) {
    const int32_t src = source_block(k, inference);
    if (src == k) continue;
    pe->direct_dir[k] = pe->direct_dir[src];
    for (int l = 0; l < 2; ++l) {
      pe->direct_ref[l][k] = pe->direct_ref[l][src];
      pe->direct_mv[l][k][0] = pe->direct_mv[l][src][0];
      pe->direct_mv[l][k][1] = pe->direct_mv[l][src][1];
    }
  }
}

}  // namespace

void direct_scale_init(avce_picture_encoder* pe) {
  if (pe->frame_lists.ref_count[1] > 0) direct_scale_list(&pe->frame_lists, pe->poc);
  if (!pe->mbaff) return;
  const int32_t pocs[2] = {pe->top_poc, pe->bottom_poc};
  for (int p = 0; p < 2; ++p)
    if (pe->field_lists[p].ref_count[1] > 0) direct_scale_list(&pe->field_lists[p], pocs[p]);
}

void direct_derive(avce_picture_encoder* pe) {
  pe->direct_derived = 1;
  if (pe->direct_spatial) {
    // One direction for every block: usable whole or not at all already.
    derive_spatial(pe);
    return;
  }
  derive_temporal(pe);
  // An 8x8 block is used whole or not at all.
  for (int32_t b = 0; b < 4; ++b) {
    const int32_t first = 8 * (b >> 1) + 2 * (b & 1);
    for (int32_t k : {first, first + 1, first + 4, first + 5})
      if (pe->direct_dir[k] < 0) pe->direct_dir[first] = -1;
  }
}

int32_t direct_load_8x8(avce_picture_encoder* pe, int32_t b) {
  const int32_t first = 8 * (b >> 1) + 2 * (b & 1);
  const int32_t dir = pe->direct_dir[first];
  if (dir < 0) return 0;
  avce_macroblock& mb = pe->mb;
  mb.pred_dir[b] = int8_t(dir);
  mb.sub_mb_code[b] = pe->sps.direct_8x8_inference_flag ? 0x94 : 0x80;
  // Two rows of two blocks, side by side in the derivation and the caches.
  for (int32_t k : {first, first + 4}) {
    const int e = avce_grid(k & 3, k >> 2);
    for (int l = 0; l < 2; ++l) {
      std::memcpy(&mb.ref_idx_cache[l][e], &pe->direct_ref[l][k], 2);
      std::memcpy(mb.mv_cache[l][e], pe->direct_mv[l][k], 8);
    }
  }
  return 1;
}

int32_t direct_load_mb(avce_picture_encoder* pe) {
  direct_derive(pe);
  for (int32_t b = 0; b < 4; ++b)
    if (!direct_load_8x8(pe, b)) return 0;
  pe->mb.mb_shape = avce_shape_direct;
  return 1;
}

int32_t direct_load_derived_8x8(avce_picture_encoder* pe, int32_t k) {
  if (!pe->direct_derived) direct_derive(pe);
  return direct_load_8x8(pe, k);
}
