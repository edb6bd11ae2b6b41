// The CAVLC macroblock layer: skip runs, the field flag, mb_type and its
// predictions, coded_block_pattern, mb_qp_delta and the residual in the
// order the syntax gives them.
#include <cstring>
#include <initializer_list>

#include "decision/mv_predict.h"
#include "picture/picture_encoder.h"
#include "residual/cavlc.h"
#include "residual/cavlc_block_codes.h"
#include "residual/cavlc_out.h"
#include "residual/cavlc_tables.h"
#include "residual/residual_coders.h"
#include "support/mb_address.h"

namespace {

// Walks one macroblock through the syntax with a single body for both outputs: O either puts bits
// into the writers or adds their lengths to est_bits. macroblock() clears the block counts,
// settles the skip run, codes the type and hands over to the PCM, intra or inter body, with chroma
// last. Residual blocks leave their counts in nnz_cache, where later blocks read them as left and
// upper neighbours, so blocks must be coded in syntax order. Counting changes the caches, the skip
// run and the shape bits too, so a caller that counts first must allow for that.
template <class O>
void luma_residual(avce_picture_encoder* pe);
template <class O>
void mvd_16x16(avce_picture_encoder* pe, int32_t list);
template <class O>
void mvd_parts(avce_picture_encoder* pe, int32_t y0, int32_t x0, int32_t x1, int32_t y1,
               int32_t list, int32_t sx, int32_t sy);

bool is_intra(const avce_macroblock& mb) { return (mb.mb_shape & 0xC0) != 0; }
bool is_8x8_shape(uint8_t shape) { return (shape & 0x1F) == avce_shape_8x8; }

// te(v) of a reference index among `count` references.
template <class O>
void write_ref(O& w, int32_t ref, int32_t count) {
  // With one reference the index can only be 0 and nothing is written. With two it is one inverted
  // bit, so index 0 goes out as 1.
  if (count == 2)
    w.put(uint32_t(1 - (ref & 1)), 1);
  else if (count > 2)
    w.ue(uint32_t(ref));
}

// The upper left 4x4 entry stands for the whole 8x8 block, since reference indices do not vary
// below 8x8.
int32_t first_block_ref(const avce_macroblock& mb, int32_t list, int32_t b8) {
  return mb.ref_idx_cache[list][avce_grid(2 * (b8 & 1), 2 * (b8 >> 1))];
}

// The partitions of a 16x8, 8x16 or 8x8 macroblock: their 8x8 block and
// their 4x4 rows and columns.
struct Part {
  int32_t b8, x0, y0, x1, y1;
};

// The end rows and columns are exclusive, and b8 names the 8x8 block whose sub_mb_code describes
// the partition: the lower 16x8 half is block 2 with rows 2 and 3.
int32_t partitions(uint8_t shape, Part out[4]) {
  switch (shape & 0x1F) {
    case avce_shape_16x8:
      out[0] = {0, 0, 0, 4, 2};
      out[1] = {2, 0, 2, 4, 4};
      return 2;
    case avce_shape_8x16:
      out[0] = {0, 0, 0, 2, 4};
      out[1] = {1, 2, 0, 4, 4};
      return 2;
    default:
      for (int32_t b = 0; b < 4; ++b)
        out[b] = {b, 2 * (b & 1), 2 * (b >> 1), 2 * (b & 1) + 2, 2 * (b >> 1) + 2};
      return 4;
  }
}

// No block of the macroblock is split below 8x8 (direct blocks count by
// the sequence's direct inference).
bool no_small_blocks(const avce_picture_encoder* pe) {
  const avce_macroblock& mb = pe->mb;
  if ((mb.mb_shape & 0x1F) == avce_shape_direct) return pe->sps.direct_8x8_inference_flag != 0;
  for (uint8_t c : mb.sub_mb_code) {
    if (c & 0x80) {
      // A direct block has no split of its own to test; without the inference flag its vectors may
      // differ per 4x4 block.
      if (!pe->sps.direct_8x8_inference_flag) return false;
    } else if ((c & 0x14) != 0x14) {
      // Bit 0x10 stands for at least 8 samples of width and 0x04 for at least 8 of height; both
      // are needed, so codes of larger partitions must carry them as well.
      return false;
    }
  }
  return true;
}

template <class O>
void write_chroma(avce_picture_encoder* pe) {
  const int32_t cbp = pe->mb.cbp;
  if (cbp < 16 || pe->chroma_format_idc == 0) return;
  typename O::block w = O::block::of(pe, cavlc_residual_writer(pe));
  // The DC blocks of both components come before any AC block. The last argument is the number of
  // DC coefficients, 4 for 4:2:0 and 8 for 4:2:2.
  for (int32_t k = 1; k <= 2; ++k) cavlc_block_codes(pe, w, 0, k, 0, 4 * pe->chroma_8x8_count);
  if (cbp >= 32)
    for (int32_t k = 1; k <= 2; ++k)
      for (int32_t r = 0; r < pe->chroma_8x8_count; ++r)
        cavlc_each_of_four([&](auto b) __attribute__((always_inline)) {
          cavlc_block_codes(pe, w, b, k, r, 15);
        });
  w.finish();
}

template <class O>
void write_pcm(avce_picture_encoder* pe) {
  avce_bit_writer* bw = pe->slice.slice_writer;
  // PCM has no coefficient codes, but its neighbours still read a count from it, and the standard
  // fixes that at 16.
  for (auto& plane : pe->mb.nnz_cache)
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 4; ++x) plane[avce_grid(x, y)] = 16;
  if constexpr (O::counting) {
    // The alignment from where the counted bits have brought the writer,
    // then the samples.
    avce_macroblock& mb = pe->mb;
    // Bits 1 to 4 of a row are the macroblock's own columns, hence 0x1E; bit 0 belongs to the left
    // neighbour and stays as it is.
    for (auto& plane : mb.cbf_cache)
      for (int32_t r = 1; r <= 4; ++r) plane[r] |= 0x1E;
    mb.dc_cbf[0] = mb.dc_cbf[1] = mb.dc_cbf[2] = 1;
    // With 3 bits in the writer and 10 counted, 13 & 7 leaves 5 pending, so 3 alignment bits are
    // added.
    const int32_t pending = (bw->bit_count + pe->est_bits) & 7;
    pe->est_bits += (pending ? 8 - pending : 0) + pe->raw_mb_bits;
  } else {
    // At a byte boundary nothing may be added: 8 - 0 would put out a whole zero byte.
    if (bw->bit_count) bs_put(bw, 0, 8 - bw->bit_count);
    const int32_t dy = pe->sps.bit_depth_luma, dc = pe->sps.bit_depth_chroma;
    for (int32_t i = 0; i < 256; ++i) bs_put(bw, pe->src_y[i], dy);
    if (!pe->chroma_format_idc) return;
    // The whole Cb plane precedes Cr; source rows lie 16 samples apart whatever the chroma width.
    for (const uint8_t* src : {pe->src_cb, pe->src_cr})
      for (int32_t y = 0; y < pe->mb_height_c; ++y)
        for (int32_t x = 0; x < pe->mb_width_c; ++x) bs_put(bw, src[16 * y + x], dc);
  }
}

template <class O>
void write_intra(avce_picture_encoder* pe) {
  avce_macroblock& mb = pe->mb;
  O w = O::of(pe, pe->slice.slice_writer);
  if (mb.mb_shape != avce_shape_i16x16) {
    if (pe->pps.transform_8x8_mode_flag) w.put(mb.mb_shape == avce_shape_i8x8, 1);
    // With 8x8 prediction the mode of a block sits in the first of its four entries, so only 0, 4,
    // 8 and 12 are read.
    const int32_t step = mb.mb_shape == avce_shape_i8x8 ? 4 : 1;
    for (int32_t i = 0; i < 16; i += step) {
      const int32_t code = mb.intra_mode_code[i];
      // A negative code means the predicted mode is used, one set bit. Otherwise a zero flag and
      // the three mode bits go out together as four bits.
      if (code < 0)
        w.put(1, 1);
      else
        w.put(uint32_t(code & 7), 4);
    }
  }
  // Monochrome macroblocks have no chroma prediction mode.
  if (pe->chroma_format_idc) w.ue(mb.intra_chroma_mode);
  // The mb_type of intra 16x16 already carries the coded block pattern, so none is written here,
  // and mb_qp_delta is sent even when there are no AC or chroma coefficients.
  if (mb.mb_shape == avce_shape_i16x16) {
    w.se(pe->mb_qp_delta);
    typename O::block r = O::block::of(pe, cavlc_residual_writer(pe));
    cavlc_block_codes(pe, r, 0, 0, 0, 0);
    // Without luma AC the blocks are not coded at all and keep the count 0 set by macroblock().
    if (mb.cbp & 15)
      for (int32_t b8 = 0; b8 < 4; ++b8)
        cavlc_each_of_four([&](auto b) __attribute__((always_inline)) {
          cavlc_block_codes(pe, r, b, 0, b8, 15);
        });
    r.finish();
  } else {
    w.ue(uint32_t(cavlc_cbp_code_num(pe, mb.cbp, 0)));
    luma_residual<O>(pe);
  }
}

template <class O>
void write_inter(avce_picture_encoder* pe) {
  avce_macroblock& mb = pe->mb;
  O w = O::of(pe, pe->slice.slice_writer);
  const uint8_t shape = mb.mb_shape;
  if ((shape & 0x1F) != avce_shape_direct) {
    if ((shape & 0x1F) == avce_shape_16x16) {
      // Bit l of sub_mb_code says that list l is used. The indices of both lists must precede the
      // first vector difference.
      for (int32_t l = 0; l < 2; ++l)
        if (mb.sub_mb_code[0] & (1 << l))
          write_ref(w, first_block_ref(mb, l, 0), pe->mb_ref_count[l]);
      for (int32_t l = 0; l < 2; ++l)
        if (mb.sub_mb_code[0] & (1 << l)) mvd_16x16<O>(pe, l);
    } else {
      // All four sub-macroblock types come before the first reference index.
      if (is_8x8_shape(shape))
        for (uint8_t c : mb.sub_mb_code) w.ue(uint32_t(cavlc_sub_mb_type(pe, c)));
      Part parts[4];
      const int32_t n = partitions(shape, parts);
      // Bit 0x20 on an 8x8 shape marks the type whose references are all 0 by definition;
      // macroblock() must have set it before this point.
      if (shape != (avce_shape_8x8 | 0x20))
        for (int32_t l = 0; l < 2; ++l)
          for (int32_t i = 0; i < n; ++i) {
            const uint8_t c = mb.sub_mb_code[parts[i].b8];
            if ((c & 0x80) == 0 && (c & (1 << l)))
              write_ref(w, first_block_ref(mb, l, parts[i].b8), pe->mb_ref_count[l]);
          }
      for (int32_t l = 0; l < 2; ++l)
        for (int32_t i = 0; i < n; ++i) {
          const Part& p = parts[i];
          const uint8_t c = mb.sub_mb_code[p.b8];
          // Direct blocks (0x80) derive their vectors, so they send no differences.
          if ((c & 0x80) || !(c & (1 << l))) continue;
          // Sizes are in 4x4 blocks: bits 0x10 and 0x04 alone give 2 by 2, one vector for an 8x8
          // block, while neither gives 1 by 1 and four vectors.
          const int32_t sx = (c & 0x20) ? 4 : (c & 0x10) ? 2 : 1;
          const int32_t sy = (c & 0x08) ? 4 : (c & 0x04) ? 2 : 1;
          mvd_parts<O>(pe, p.y0, p.x0, p.x1, p.y1, l, sx, sy);
        }
    }
  }
  w.ue(uint32_t(cavlc_cbp_code_num(pe, mb.cbp, 1)));
  // The transform size is sent only where luma coefficients follow and an 8x8 transform would not
  // cross a prediction edge.
  if ((mb.cbp & 15) && pe->pps.transform_8x8_mode_flag && no_small_blocks(pe))
    w.put(mb.transform_8x8, 1);
  luma_residual<O>(pe);
}

}  // namespace

int32_t cavlc_mb_type_i(const avce_picture_encoder* pe) {
  const avce_macroblock& mb = pe->mb;
  if (mb.mb_shape == avce_shape_pcm) return 25;
  // Prediction mode 2 with cbp 31 gives 1 + 2 + 4 * 1 + 12 = 19.
  if (mb.mb_shape == avce_shape_i16x16)
    return 1 + mb.intra16x16_mode + 4 * (mb.cbp >> 4) + ((mb.cbp & 15) ? 12 : 0);
  return 0;
}

// The result is one above the coded value, which macroblock() takes off again. Value 5 is left
// free for the 8x8 type with all references 0, so intra types start at 6.
int32_t cavlc_mb_type_p(const avce_picture_encoder* pe) {
  const uint8_t shape = pe->mb.mb_shape;
  if (shape == avce_shape_pcm) return 31;
  if (shape & 0xC0) return 6 + cavlc_mb_type_i(pe);
  switch (shape & 0x1F) {
    case avce_shape_16x8:
      return 2;
    case avce_shape_8x16:
      return 3;
    case avce_shape_8x8:
      return 4;
    default:
      return 1;
  }
}

int32_t cavlc_mb_type_b(const avce_picture_encoder* pe) {
  const avce_macroblock& mb = pe->mb;
  const uint8_t shape = mb.mb_shape;
  if (shape == avce_shape_pcm) return 48;
  if (shape & 0xC0) return 23 + cavlc_mb_type_i(pe);
  // Indexed by the directions of the first and second partition. The entries are even, so 16x8
  // types come out even and 8x16 types odd: list 0 then list 1 gives 8 or 9.
  static const uint8_t kPairs[3][3] = {{0, 4, 8}, {6, 2, 10}, {12, 14, 16}};
  switch (shape & 0x1F) {
    case avce_shape_direct:
      return 0;
    case avce_shape_16x16:
      return 1 + mb.pred_dir[0];
    case avce_shape_16x8:
      // 8x8 block 3 lies in the second partition for both 16x8 and 8x16, so one index serves
      // either shape.
      return 4 + kPairs[mb.pred_dir[0]][mb.pred_dir[3]];
    case avce_shape_8x16:
      return 5 + kPairs[mb.pred_dir[0]][mb.pred_dir[3]];
    default:
      return 22;
  }
}

int32_t cavlc_sub_mb_type(const avce_picture_encoder* pe, uint8_t code) {
  // s is 0 for 4x4, 1 for 4x8, 2 for 8x4 and 3 for 8x8.
  const int32_t s = ((code & 0x10) ? 2 : 0) + ((code & 0x04) ? 1 : 0);
  if (pe->slice_type != 1) {
    static const uint8_t kP[4] = {3, 2, 1, 0};
    return kP[s];
  }
  if (code & 0x80) return 0;
  static const uint8_t kB[3][4] = {{10, 5, 4, 1}, {11, 7, 6, 2}, {12, 9, 8, 3}};
  // Both list bits select the bi-predicted row: code 0x17 gives row 2, s = 3 and so type 3.
  const int32_t dir = (code & 3) == 3 ? 2 : (code & 2) ? 1 : 0;
  return kB[dir][s];
}

int32_t cavlc_cbp_code_num(const avce_picture_encoder* pe, int32_t cbp, int32_t inter) {
  // These formats code only the four luma bits of the pattern; the others index by the full value,
  // chroma part included.
  if (pe->chroma_format_idc == 0 || pe->chroma_format_idc == 3)
    return cavlc_cbp.mono[inter][cbp & 15];
  return cavlc_cbp.full[inter][cbp];
}

namespace {

template <class O>
void luma_residual(avce_picture_encoder* pe) {
  avce_macroblock& mb = pe->mb;
  // No coefficients means no mb_qp_delta either. A pattern with chroma bits alone still sends it
  // here, ahead of write_chroma().
  if (mb.cbp == 0) return;
  O::of(pe, pe->slice.slice_writer).se(pe->mb_qp_delta);
  typename O::block w = O::block::of(pe, cavlc_residual_writer(pe));
  for (int32_t b8 = 0; b8 < 4; ++b8) {
    if (!(mb.cbp & (1 << b8))) continue;
    cavlc_each_of_four([&](auto b) __attribute__((always_inline)) {
      cavlc_block_codes(pe, w, b, 0, b8, 16);
    });
    // Coding marks just the 4x4 parts that hold coefficients, but with the 8x8 transform the block
    // counts as a whole. For b8 = 3 this sets 0x18 in rows 3 and 4.
    if (mb.transform_8x8) {
      const int32_t x = 2 * (b8 & 1), y = 2 * (b8 >> 1);
      mb.cbf_cache[0][1 + y] |= uint8_t(3 << (x + 1));
      mb.cbf_cache[0][2 + y] |= uint8_t(3 << (x + 1));
    }
  }
  w.finish();
}

template <class O>
void mvd_16x16(avce_picture_encoder* pe, int32_t list) {
  const avce_macroblock& mb = pe->mb;
  const int32_t at = avce_grid(0, 0);
  // The predictor packs x into the low 16 bits and y into the high ones; the int16_t casts bring
  // back their signs.
  const uint32_t p = mvp_predict_16x16(pe, mb.ref_idx_cache[list][at], list);
  O w = O::of(pe, pe->slice.slice_writer);
  w.se(mb.mv_cache[list][at][0] - int16_t(p & 0xFFFF));
  w.se(mb.mv_cache[list][at][1] - int16_t(p >> 16));
}

template <class O>
void mvd_parts(avce_picture_encoder* pe, int32_t y0, int32_t x0, int32_t x1, int32_t y1,
               int32_t list, int32_t sx, int32_t sy) {
  const avce_macroblock& mb = pe->mb;
  O w = O::of(pe, pe->slice.slice_writer);
  for (int32_t y = y0; y < y1; y += sy)
    for (int32_t x = x0; x < x1; x += sx) {
      const int32_t at = avce_grid(x, y);
      // sx and sy are both the step and the block size given to the predictor, so they must match
      // the real sub-partition.
      const uint32_t p = mvp_predict(pe, mb.ref_idx_cache[list][at], list, x, y, sx, sy);
      w.se(mb.mv_cache[list][at][0] - int16_t(p & 0xFFFF));
      w.se(mb.mv_cache[list][at][1] - int16_t(p >> 16));
    }
}

template <class O>
void macroblock(avce_picture_encoder* pe) {
  avce_macroblock& mb = pe->mb;
  avce_slice& s = pe->slice;
  // Every count of the macroblock's own blocks starts at 0, a row of four
  // at a time (twelve plain stores: the loops cost more than the stores).
  const auto clear_rows = [](uint8_t * plane) __attribute__((always_inline)) {
    std::memset(&plane[avce_grid(0, 0)], 0, 4);
    std::memset(&plane[avce_grid(0, 1)], 0, 4);
    std::memset(&plane[avce_grid(0, 2)], 0, 4);
    std::memset(&plane[avce_grid(0, 3)], 0, 4);
  };
  // This comes before the skip test, so that a skipped macroblock also leaves zero counts.
  clear_rows(mb.nnz_cache[0]);
  clear_rows(mb.nnz_cache[1]);
  clear_rows(mb.nnz_cache[2]);
  // Bit 0, the column left of the macroblock, survives; row 0 above is not touched.
  for (int32_t r = 1; r <= 4; ++r) mb.cbf_cache[0][r] &= 1;
  O w = O::of(pe, s.slice_writer);
  if (pe->slice_type != 2) {
    // A skipped macroblock writes nothing until the run ends at the next coded one. If no
    // macroblock follows, the run has to go out now or it would be lost.
    if (mb.skip_flag) {
      ++s.skip_run;
      if (avce_next_mb_address(pe, pe->mb_addr) < 0) {
        w.ue(uint32_t(s.skip_run));
        s.skip_run = 0;
      }
      return;
    }
    w.ue(uint32_t(s.skip_run));
    s.skip_run = 0;
  }
  if (mb.field_flag_coded) w.put(mb.field, 1);
  int32_t type;
  if (pe->slice_type == 2) {
    type = cavlc_mb_type_i(pe);
  } else if (pe->slice_type == 0) {
    type = cavlc_mb_type_p(pe);
    if (type == 4) {
      bool zero = true;
      for (int32_t b8 = 0; b8 < 4; ++b8) zero = zero && first_block_ref(mb, 0, b8) == 0;
      // Leaving out four zero indices saves bits. The shape bit tells write_inter() to do so, and
      // stays set after a counting pass; tests masked with 0x1F do not see it.
      if (zero) {
        type = 5;
        mb.mb_shape |= 0x20;
      }
    }
    --type;
  } else {
    type = cavlc_mb_type_b(pe);
  }
  w.ue(uint32_t(type));
  // The samples already include chroma, so the prediction and residual steps are passed over.
  if (mb.mb_shape == avce_shape_pcm) {
    write_pcm<O>(pe);
    return;
  }
  if (is_intra(mb))
    write_intra<O>(pe);
  else
    write_inter<O>(pe);
  write_chroma<O>(pe);
}

}  // namespace

void cavlc_write_luma_residual(avce_picture_encoder* pe) { luma_residual<cavlc_bits>(pe); }

void cavlc_write_mvd_16x16(avce_picture_encoder* pe, int32_t list) {
  mvd_16x16<cavlc_bits>(pe, list);
}

void cavlc_write_mvd_parts(avce_picture_encoder* pe, int32_t y0, int32_t x0, int32_t x1, int32_t y1,
                           int32_t list, int32_t sx, int32_t sy) {
  mvd_parts<cavlc_bits>(pe, y0, x0, x1, y1, list, sx, sy);
}

void cavlc_write_macroblock(avce_picture_encoder* pe) { macroblock<cavlc_bits>(pe); }

void cavlc_count_macroblock(avce_picture_encoder* pe) { macroblock<cavlc_count>(pe); }

void cavlc_count_sub_mb(avce_picture_encoder* pe, int32_t b8, uint8_t code) {
  avce_macroblock& mb = pe->mb;
  // Clears just this 8x8 block, so counts from an earlier trial do not affect the new lengths
  // while the other blocks remain as neighbours.
  for (int32_t b = 0; b < 4; ++b)
    mb.nnz_cache[0][avce_grid(2 * (b8 & 1) + (b & 1), 2 * (b8 >> 1) + (b >> 1))] = 0;
  cavlc_count w{&pe->est_bits};
  w.ue(uint32_t(cavlc_sub_mb_type(pe, code)));
  if (!(code & 0x80)) {
    for (int32_t l = 0; l < 2; ++l)
      if (code & (1 << l)) write_ref(w, first_block_ref(mb, l, b8), pe->mb_ref_count[l]);
    const int32_t x0 = 2 * (b8 & 1), y0 = 2 * (b8 >> 1);
    // Inside an 8x8 block only the 8 or 4 sample bits matter; 0x20 and 0x08 are not looked at.
    const int32_t sx = (code & 0x10) ? 2 : 1, sy = (code & 0x04) ? 2 : 1;
    for (int32_t l = 0; l < 2; ++l)
      if (code & (1 << l)) mvd_parts<cavlc_count>(pe, y0, x0, x0 + 2, y0 + 2, l, sx, sy);
  }
  if (mb.cbp & (1 << b8))
    for (int32_t b = 0; b < 4; ++b) cavlc_residual_block<cavlc_count>(pe, b, 0, b8, 16);
}

void cavlc_count_intra_block(avce_picture_encoder* pe, int32_t code, int32_t b8, int32_t b,
                             int32_t t8x8) {
  // The same one or four bits as in write_intra(), counted once even when four 4x4 parts follow.
  pe->est_bits += code < 0 ? 1 : 4;
  if (!t8x8) {
    // Stores the block's count in nnz_cache as well, which the lengths of the blocks to its right
    // and below depend on.
    cavlc_residual_block<cavlc_count>(pe, b, 0, b8, 16);
    return;
  }
  for (int32_t k = 0; k < 4; ++k) cavlc_residual_block<cavlc_count>(pe, k, 0, b8, 16);
}
