// Frames and fields tied together: the field stores of a frame picture,
// the frame store of two field pictures, and the planes and co-located
// motion passed between them.
#include <cstring>
#include <memory>

#include "input/picture.h"
#include "input/planes.h"
#include "picture/dpb.h"
#include "picture/picture_encoder.h"
#include "picture/ref_store.h"

namespace {

// The corner 4x4 blocks of each 8x8 stand for the whole of it.
constexpr int32_t kCorner[4] = {0, 0, 3, 3};

// Gives -1 for an unused (negative) index and for one past the picture's own target table, so
// callers can pass a stored index unchecked. A negative `what` asks for the frame's identifier, 0
// or 1 for that of its top or bottom field.
int32_t target_id(const avce_ref_picture* r, int32_t list, int32_t idx, int32_t what) {
  if (idx < 0 || idx >= r->target_count[list] || idx >= avce_ref_index_slots) return -1;
  const avce_ref_target& t = r->targets[list][idx];
  return what < 0 ? t.frame_id : t.field_id[what];
}

// One block of co-located data from (src, s) to (dst, d), identifiers left.
void copy_block(avce_ref_picture* dst, size_t d, const avce_ref_picture* src, size_t s) {
  // The identifiers are left out because they differ between a frame and its fields; each caller
  // sets `ref_id` right after this copy.
  for (int l = 0; l < 2; ++l) {
    dst->ref_idx[l][d] = src->ref_idx[l][s];
    dst->mv[l][d][0] = src->mv[l][s][0];
    dst->mv[l][d][1] = src->mv[l][s][1];
  }
}

void tie_field(avce_ref_picture* f, const avce_ref_picture* frame) {
  f->frame_num = frame->frame_num;
  f->is_reference = frame->is_reference;
  f->is_long_term = frame->is_long_term;
  f->long_term_frame_idx = frame->long_term_frame_idx;
  f->field_poc[0] = frame->field_poc[0];
  f->field_poc[1] = frame->field_poc[1];
  // The structure must be 1 (top) or 2 (bottom) here: a bottom field takes `field_poc[1]`. Both
  // counts are copied above, so each field also knows its partner's.
  f->poc = frame->field_poc[f->structure - 1];
  f->coded_as_frame = 1;
}

// Identifiers by reference index (any signed byte): what a frame
// macroblock's index gives each field, and what a field macroblock's index
// (same parity first) gives the field and the frame.
struct SplitIds {
  int32_t frame_mb[2][2][256];  // list, field parity
  int32_t field_mb[2][2][256];  // list, macroblock parity
  int32_t field_mb_frame[2][256];
  explicit SplitIds(const avce_ref_picture* frame) {
    for (int l = 0; l < 2; ++l)
      for (int32_t v = 0; v < 256; ++v) {
        // The table is indexed by the stored byte taken as unsigned, so index -1 is looked up at
        // 255 and turned back into a negative value here, which yields identifier -1.
        const int32_t i = int8_t(v);
        for (int p = 0; p < 2; ++p) {
          frame_mb[l][p][v] = i < 0 ? -1 : target_id(frame, l, i, p);
          // Two field indices share one frame entry, the even one with the macroblock's own
          // parity. Index 3 in a bottom macroblock (p = 1) gives entry 1 and parity 0, the top
          // field of that frame.
          field_mb[l][p][v] = i < 0 ? -1 : target_id(frame, l, i >> 1, (i & 1) ? 1 - p : p);
        }
        field_mb_frame[l][v] = i < 0 ? -1 : target_id(frame, l, i >> 1, -1);
      }
  }
};

// Fills both fields' motion from the frame's. Frame pairs are sampled down to their corner blocks,
// field pairs are copied block for block. The frame's `ref_idx` must still be as coded, since
// every identifier is looked up from it.
void split_motion(const avce_picture_encoder* pe, avce_ref_picture* frame, avce_ref_picture* t,
                  avce_ref_picture* b) {
  const int32_t cols = frame->width / 4;
  const int32_t field_rows = frame->height / 8;
  const size_t n = size_t(cols) * size_t(field_rows);
  avce_ref_picture* fields[2] = {t, b};
  // The tables take 10 KB, so they live on the heap and not on a worker's stack. Building them
  // once replaces a bounds-checked lookup per block.
  auto ids = std::make_unique<SplitIds>(frame);
  std::memset(t->block_flags, 0, n);
  std::memset(b->block_flags, 0, n);
  if (!pe->mbaff) std::memset(frame->block_flags, 0, 2 * n);
  if (!pe->mbaff) {
    // Every pair is a frame pair: each field block samples a corner block.
    for (int p = 0; p < 2; ++p)
      for (int l = 0; l < 2; ++l) {
        // The restrict pointers promise that the frame's and the field's arrays do not overlap, so
        // a byte stored through `di` cannot force the other pointers' data to be read again.
        const int32_t* __restrict tab = ids->frame_mb[l][p];
        const int8_t* __restrict si = frame->ref_idx[l];
        const int16_t(*__restrict sm)[2] = frame->mv[l];
        int8_t* __restrict di = fields[p]->ref_idx[l];
        int16_t(*__restrict dm)[2] = fields[p]->mv[l];
        int32_t* __restrict dr = fields[p]->ref_id[l];
        for (int32_t r = 0; r < field_rows; ++r) {
          // A field macroblock row covers eight block rows of the frame: its rows 0 and 1 read row
          // 0, its rows 2 and 3 read row 6. Field row 6 thus reads frame row 8 + 6 = 14.
          const size_t row = size_t(8 * (r / 4) + 2 * kCorner[r % 4]) * size_t(cols);
          const size_t d0 = size_t(r) * size_t(cols);
          for (int32_t k = 0; k < cols; ++k) {
            // Columns keep their macroblock and move to its edge: column 5 reads 4, column 6 reads
            // 7.
            const size_t src = row + size_t(4 * (k / 4) + kCorner[k % 4]);
            di[d0 + size_t(k)] = si[src];
            std::memcpy(dm[d0 + size_t(k)], sm[src], sizeof(sm[src]));
            dr[d0 + size_t(k)] = tab[uint8_t(si[src])];
          }
        }
      }
    return;
  }
  for (int32_t r = 0; r < field_rows; ++r) {
    const int32_t m = r / 4;  // field macroblock row, and pair row
    const size_t corner_row = size_t(8 * m + 2 * kCorner[r % 4]) * size_t(cols);
    for (int32_t k = 0; k < cols; ++k) {
      const int32_t pair = m * pe->width_mbs + k / 4;
      // A pair's two macroblocks are stored side by side in `mb_info`, the top one at 2 * pair,
      // and its field flag stands for both.
      const bool field_pair = pe->mbaff && frame->mb_info && frame->mb_info[2 * pair].field;
      const size_t d = size_t(r) * size_t(cols) + size_t(k);
      for (int p = 0; p < 2; ++p) {
        avce_ref_picture* f = fields[p];
        if (field_pair) {
          // The top macroblock of a field pair is the top field's, the
          // bottom one the bottom field's.
          const size_t src = size_t(8 * m + 4 * p + r % 4) * size_t(cols) + size_t(k);
          copy_block(f, d, frame, src);
          f->block_flags[d] = 1;
          for (int l = 0; l < 2; ++l) {
            const uint8_t j = uint8_t(frame->ref_idx[l][src]);
            f->ref_id[l][d] = ids->field_mb[l][p][j];
            // The frame's own identifiers are rewritten too: a field macroblock's index counts
            // fields, while users of the frame's motion compare whole frames.
            frame->ref_id[l][src] = ids->field_mb_frame[l][j];
          }
          continue;
        }
        const size_t src = corner_row + size_t(4 * (k / 4) + kCorner[k % 4]);
        copy_block(f, d, frame, src);
        for (int l = 0; l < 2; ++l)
          f->ref_id[l][d] = ids->frame_mb[l][p][uint8_t(frame->ref_idx[l][src])];
      }
    }
  }
  // The frame's flags are set anew from each pair's kind, eight block rows to a pair row, so they
  // match the choice made per pair above.
  if (pe->mbaff)
    for (int32_t r = 0; r < 2 * field_rows; ++r)
      for (int32_t k = 0; k < cols; ++k) {
        const int32_t pair = (r / 8) * pe->width_mbs + k / 4;
        frame->block_flags[size_t(r) * size_t(cols) + size_t(k)] =
            frame->mb_info && frame->mb_info[2 * pair].field ? 1 : 0;
      }
}

}  // namespace

// Returns 1 with the frame's links unset when the input has no field pictures or a store cannot be
// had. On success `dpb_split_frame_to_fields` must follow once, as it drops the holds taken at the
// end.
int32_t dpb_make_field_stores(avce_ref_picture* frame, avce_input_picture* in) {
  if (!in || !in->top || !in->bottom) return 1;
  avce_ref_picture* top = dpb_new_store_with_planes(in->top);
  avce_ref_picture* bottom = top ? dpb_new_store_with_planes(in->bottom) : nullptr;
  if (!bottom) {
    dpb_release_store(top);
    return 1;
  }
  tie_field(top, frame);
  tie_field(bottom, frame);
  frame->top_store = top;
  frame->bottom_store = bottom;
  top->bottom_store = bottom;
  bottom->top_store = top;
  // The extra holds keep all three until the body has split the frame.
  dpb_hold_store(frame);
  dpb_hold_store(top);
  dpb_hold_store(bottom);
  return 0;
}

// Returns null, with the fields left unlinked, when no store can be had. The new store has no
// planes or motion yet; `dpb_make_frame_planes` builds them on demand.
avce_ref_picture* dpb_combine_fields(avce_ref_picture* top, avce_ref_picture* bottom,
                                     avce_input_picture* in) {
  avce_ref_picture* f = dpb_new_store(in->frame);
  if (!f) return nullptr;
  f->structure = 0;
  f->width = top->width;
  f->height = top->height * 2;
  f->chroma_width = top->chroma_width;
  f->chroma_height = top->chroma_height * 2;
  f->field_poc[0] = top->poc;
  f->field_poc[1] = bottom->poc;
  // With top 8 and bottom 9 the frame gets 8, and all three stores end up with the pair {8, 9}.
  f->poc = std::min(top->poc, bottom->poc);
  f->frame_num = top->frame_num;
  // The frame counts as a reference, or as long-term, only if both fields do; the result is 0 or
  // 1, not a mask of field bits.
  f->is_reference = top->is_reference && bottom->is_reference;
  f->is_long_term = top->is_long_term && bottom->is_long_term;
  // These links take no holds. Whoever needs the fields through the frame must hold them, as
  // `dpb_output` does.
  f->top_store = top;
  f->bottom_store = bottom;
  top->bottom_store = bottom;
  bottom->top_store = top;
  // Each field now knows its partner's order count.
  top->field_poc[1] = bottom->field_poc[1] = bottom->poc;
  top->field_poc[0] = bottom->field_poc[0] = top->poc;
  return f;
}

void dpb_join_field_planes(avce_ref_picture* frame) {
  const avce_ref_picture* t = frame->top_store;
  const avce_ref_picture* b = frame->bottom_store;
  for (int c = 0; c < 3; ++c) {
    if (!frame->planes[c]) continue;
    // Only the picture's own width is copied; the border is made later, in
    // `dpb_prepare_reference`.
    const int32_t bytes = c ? frame->chroma_width : frame->width;
    const int32_t rows = c ? t->chroma_height : t->height;
    for (int32_t y = 0; y < rows; ++y) {
      std::memcpy(frame->planes[c] + 2 * y * frame->strides[c], t->planes[c] + y * t->strides[c],
                  size_t(bytes));
      std::memcpy(frame->planes[c] + (2 * y + 1) * frame->strides[c],
                  b->planes[c] + y * b->strides[c], size_t(bytes));
    }
  }
}

void dpb_join_field_motion(avce_ref_picture* frame) {
  const int32_t cols = frame->width / 4;
  const int32_t field_rows = frame->height / 8;
  std::memset(frame->block_flags, 1, size_t(cols) * size_t(frame->height / 4));
  const avce_ref_picture* fields[2] = {frame->top_store, frame->bottom_store};
  for (int p = 0; p < 2; ++p) {
    const avce_ref_picture* f = fields[p];
    for (int32_t r = 0; r < field_rows; ++r) {
      // Each field macroblock row becomes the top or the bottom macroblock
      // of a pair.
      const int32_t fr = r % 4 + 8 * (r / 4) + 4 * p;
      for (int32_t k = 0; k < cols; ++k) {
        const size_t s = size_t(r) * size_t(cols) + size_t(k);
        const size_t d = size_t(fr) * size_t(cols) + size_t(k);
        copy_block(frame, d, f, s);
        // The index is resolved in the field's own target table, since the new frame has none of
        // its own, and to the frame's identifier.
        for (int l = 0; l < 2; ++l) frame->ref_id[l][d] = target_id(f, l, f->ref_idx[l][s], -1);
      }
    }
  }
}

int32_t dpb_make_frame_planes(avce_ref_picture* frame) {
  // A set `block` means the planes exist, so a repeated call costs nothing. Callers hold the
  // picture's `lazy` lock, and both fields must be coded by then.
  if (frame->block) return 0;
  if (!frame->top_store || !frame->bottom_store) return 1;
  if (dpb_store_alloc(frame)) return 1;
  std::memset(frame->block_flags, 0, size_t(frame->width / 4) * size_t(frame->height / 4));
  dpb_join_field_planes(frame);
  dpb_join_field_motion(frame);
  return 0;
}

void dpb_split_frame_to_fields(avce_picture_encoder* pe, avce_ref_picture* frame) {
  avce_ref_picture* t = frame->top_store;
  avce_ref_picture* b = frame->bottom_store;
  if (!t || !b || frame->structure != 0) return;
  // A failed body leaves nothing worth copying, but the holds below must still be dropped.
  if (!pe->failed) {
    for (int c = 0; c < 3; ++c) {
      if (!frame->planes[c]) continue;
      const int32_t bytes = c ? frame->chroma_width : frame->width;
      const int32_t rows = c ? t->chroma_height : t->height;
      avce_split_fields(frame->planes[c], frame->strides[c], t->planes[c], t->strides[c],
                        b->planes[c], b->strides[c], bytes, rows);
    }
    split_motion(pe, frame, t, b);
  }
  // None of the three may be used after its release here, as it may have been the last hold.
  dpb_release_store(t);
  dpb_release_store(b);
  dpb_release_store(frame);
}

int32_t dpb_prepare_reference(avce_picture_encoder*, avce_ref_picture* r) {
  // Several picture encoders may want the same reference: the first builds the planes under the
  // lock, the others wait and then find them ready.
  std::lock_guard<std::mutex> lock(r->lazy);
  if (!r->block && dpb_make_frame_planes(r)) return 1;
  if (r->half_block) return 0;
  // The half-sample planes take the luma's form: same stride and border.
  const size_t bytes = (dpb_luma_plane_bytes(r->width, r->height) + 63) & ~size_t(63);
  r->half_block = static_cast<uint8_t*>(avce_block_alloc(3 * bytes + 64));
  if (!r->half_block) return 1;
  uint8_t* base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(r->half_block) + 63) &
                                             ~uintptr_t(63));
  // These point at the first picture sample inside the border, so only `half_block` can be freed.
  for (int i = 0; i < 3; ++i) r->half[i] = base + size_t(i) * bytes + dpb_luma_origin(r->width);
  const int32_t stride = r->strides[0];
  const avce_plane_ref planes[4] = {
      {r->planes[0], stride}, {r->half[0], stride}, {r->half[1], stride}, {r->half[2], stride}};
  if (avce_extend_and_half_sample_planes(planes, r->width, r->height, 255, avce_ref_border)) {
    // `half_block` doubles as the ready mark, so it is cleared on failure; a later call then
    // starts over instead of using half-made planes.
    avce_block_free(r->half_block);
    r->half_block = nullptr;
    r->half[0] = r->half[1] = r->half[2] = nullptr;
    return 1;
  }
  return 0;
}
