// The macroblock writer against the standard's macroblock syntax: random
// decisions and neighbour caches in the record, written macroblock after
// macroblock, then parsed back in the standard's order with contexts
// derived from the same caches by the standard's rules.
#include "cabac/cabac_macroblock.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "avce_coded_picture.h"
#include "cabac/cabac_contexts.h"
#include "cabac_parser.h"
#include "picture/picture_encoder.h"
#include "residual/coeff_area.h"
#include "residual/residual_coders.h"

namespace {

using cabac_model::parser;

// Column and row of each luma 4x4 block in coding order, which finishes one 8x8 block before the
// next. Block 6 lies in 8x8 block 6 / 4 = 1, at column 2, row 1.
constexpr uint8_t blk_x[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
constexpr uint8_t blk_y[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

// The casts to 16 bits keep a negative x from spilling into the upper half: pack(-1, 2) gives
// 0x0002FFFF.
uint32_t pack(int32_t x, int32_t y) { return uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16; }

// Stands in for motion vector prediction. It depends on its arguments alone, so parse_macroblock
// can call it again and get the value the writer used. Position and size go into the result so
// that a partition walked differently gives another difference: ref 1, list 0, x 2, y 0, 2x2 gives
// (1, -5).
uint32_t predictor(const avce_picture_encoder*, int32_t ref, int32_t list, int32_t x, int32_t y,
                   int32_t w, int32_t h) {
  return pack(ref + list + x - w, y - h - 3);
}
// Has its own formula so that using the wrong predictor for a 16x16 partition is noticed. For ref
// 0, list 0 this gives x = 5 where predictor gives -4.
uint32_t predictor_16x16(const avce_picture_encoder*, int32_t ref, int32_t list) {
  return pack(5 - ref, list - 7);
}

// Builds a random run-level list: magnitude in the low 16 bits, sign in bit 16, count of zeros
// before the coefficient from bit 24. Magnitude 3 with the sign set after two zeros is 0x02010003.
// Zeros after the last coefficient are not recorded.
std::vector<uint32_t> entries(std::mt19937& rng, int32_t positions, bool nonempty) {
  std::vector<uint32_t> out;
  // Density 0 rejects every position and yields an empty list, which exercises a coded block flag
  // of 0. Density 5 keeps about five positions in eight.
  const int32_t density = int32_t(rng() % 6);
  uint32_t zeros = 0;
  for (int32_t p = 0; p < positions; p++) {
    if (int32_t(rng() % 8) >= density) {
      zeros++;
      continue;
    }
    // Most magnitudes are 1. One draw in four ranges up to 40, enough to pass the truncated unary
    // prefix and need the Exp-Golomb suffix.
    uint32_t mag = 1 + (rng() % 4 == 0 ? rng() % 40 : 0);
    out.push_back(mag | (rng() & 1) << 16 | zeros << 24);
    zeros = 0;
  }
  // A lone coefficient of 1 in the last position. For 64 positions the run is 63, which still fits
  // the top byte.
  if (nonempty && out.empty()) out.push_back(1u | uint32_t(positions - 1) << 24);
  return out;
}

void put_list(avce_coeffs* co, int32_t record, const std::vector<uint32_t>& e) {
  tq_count(co, record) = uint32_t(e.size());
  for (size_t i = 0; i < e.size(); i++) tq_entries(co, record)[i] = e[i];
}

struct setup {
  std::unique_ptr<avce_picture_encoder> pe = std::make_unique<avce_picture_encoder>();
  std::vector<uint8_t> buf = std::vector<uint8_t>(1 << 20);
};

// Randomises the record's neighbour caches and decisions for one macroblock.
void random_macroblock(std::mt19937& rng, avce_picture_encoder* pe, avce_cabac_mb_args* args) {
  avce_macroblock& mb = pe->mb;
  // Only whether nb_info is null matters to the parser, so the entries stay blank. They are static
  // so that pointers in the saved macroblock copies remain valid.
  static avce_mb_info dummy[2];
  const int32_t t = pe->slice_type;
  mb.nb_info[0] = rng() % 4 ? &dummy[0] : nullptr;
  mb.nb_info[1] = rng() % 4 ? &dummy[1] : nullptr;
  static const uint8_t shapes[] = {0x04, 0x08, 0x10, 0x40, 0x41, 0x80, 0x82, 0x03};
  for (uint8_t* h : {mb.nb_a_head, mb.nb_b_head}) {
    // Head bytes as the parser uses them: 0 shape, 1 coded block pattern, 2 skip flag, 3 transform
    // size flag, 4 intra chroma mode, 5 luma DC flag, 6 and 7 the two chroma DC flags.
    h[0] = shapes[rng() % 8];
    h[1] = uint8_t(rng() % 48);
    h[2] = uint8_t(rng() & 1);
    h[3] = uint8_t(rng() & 1);
    h[4] = uint8_t(rng() % 4);
    for (int i = 5; i < 8; i++) h[i] = uint8_t(rng() & 1);
  }
  static const uint8_t codes[] = {0x15, 0x16, 0x17, 0x05, 0x11, 0x01, 0x93};
  // Entries 0 and 2 describe the left neighbour's upper and lower 8x8 blocks, 1 and 3 the left and
  // right blocks above. They use the sub_mb_code layout, where bit 7 marks direct prediction.
  for (int i = 0; i < 4; i++) mb.cabac_nb[i] = codes[rng() % 7];
  // Only bits 1 and 2 are read back, when the cbp lambda gathers its four neighbour bits from
  // entries 4 to 6.
  mb.cabac_nb[4] = uint8_t(rng() & 6);
  mb.cabac_nb[5] = uint8_t(rng() & 1);
  mb.cabac_nb[6] = uint8_t(rng() & 1);
  for (int p = 0; p < 3; p++) {
    // Row 0 holds the flags above the macroblock, with column x in bit x + 1, hence the mask 0x1E.
    // In rows 1 to 4, bit 0 is the left neighbour's flag.
    mb.cbf_cache[p][0] = uint8_t(rng() & 0x1E);
    for (int r = 1; r <= 4; r++) mb.cbf_cache[p][r] = uint8_t(rng() & 0x1F);  // own bits are stale
  }
  mb.nb_field[0] = uint8_t(rng() & 1);
  mb.nb_field[1] = uint8_t(rng() & 1);
  mb.field_flag_coded = t == 2 ? uint8_t(rng() & 1) : 0;
  mb.field = uint8_t(rng() & 1);
  for (int l = 0; l < 2; l++)
    for (int e = 0; e < avce_grid_entries; e++) {
      mb.ref_idx_cache[l][e] = int8_t(int(rng() % 4) - 1);
      mb.mv_cache[l][e][0] = int16_t(int(rng() % 200) - 100);
      mb.mv_cache[l][e][1] = int16_t(int(rng() % 200) - 100);
      // Sums of two magnitudes reach 60, so all three of the standard's mvd context ranges occur:
      // below 3, 3 to 32, and above 32.
      mb.mvd_cache[l][e][0] = int16_t(int(rng() % 60) - 30);
      mb.mvd_cache[l][e][1] = int16_t(int(rng() % 60) - 30);
    }

  // The decision.
  static const uint8_t i_shapes[] = {0x40, 0x41, 0x80, 0x82};
  static const uint8_t p_shapes[] = {0x04, 0x01, 0x02, 0x03, 0x23, 0x10, 0x40, 0x80, 0x82};
  static const uint8_t b_shapes[] = {0x08, 0x04, 0x01, 0x02, 0x03, 0x40, 0x80, 0x08};
  // Bit 0x40 is intra 4x4 or 8x8, 0x80 intra 16x16, 0x82 PCM, 0x10 P skip, and 0x08 B direct or
  // skip. Otherwise the low three bits give the inter partition: 4 is 16x16, 1 is 16x8, 2 is 8x16
  // and 3 is 8x8.
  mb.mb_shape = t == 2 ? i_shapes[rng() % 4] : t == 0 ? p_shapes[rng() % 9] : b_shapes[rng() % 8];
  // Shape 0x08 covers both B skip and B direct 16x16, and this flag alone tells them apart.
  mb.skip_flag = mb.mb_shape == 0x10 || (mb.mb_shape == 0x08 && rng() % 2);
  mb.cbp = uint8_t(rng() % 48);
  // Intra 16x16 carries the pattern inside mb_type, which can only express all or none of the luma
  // blocks. Luma is therefore 0 or 15, with chroma 0 to 2 in the bits above.
  if (mb.mb_shape == 0x80) mb.cbp = uint8_t((rng() & 1) * 15 | (rng() % 3) << 4);
  if (mb.skip_flag) mb.cbp = 0;
  mb.transform_8x8 = mb.mb_shape == 0x41 || ((mb.mb_shape & 0xC0) == 0 && (rng() & 1));
  mb.intra_chroma_mode = uint8_t(rng() % 4);
  mb.intra16x16_mode = uint8_t(rng() % 4);
  // Nine values for the standard's two cases: -1 for taking the predicted mode, 0 to 7 for the
  // remaining mode number.
  for (auto& m : mb.intra_mode_code) m = int8_t(int(rng() % 9) - 1);
  const bool b = t == 1;
  for (int i = 0; i < 4; i++) {
    if (b && mb.mb_shape == 0x03 && rng() % 4 == 0) {
      mb.sub_mb_code[i] = 0x80 | 0x14 | 3;
    } else {
      const int lists = b ? 1 + int(rng() % 3) : 1;
      const bool whole = (mb.mb_shape & 7) != 3;
      const int w8 = whole ? 1 : int(rng() & 1), h8 = whole ? 1 : int(rng() & 1);
      // Bits 0 and 1 say which lists are used, bit 2 is set for full height and bit 4 for full
      // width. List 1 only, 8 wide and 4 high, gives 2 | 16 = 0x12.
      mb.sub_mb_code[i] = uint8_t(lists | h8 << 2 | w8 << 4);
    }
    // Turns the list bits into a direction: 1 becomes 0 (list 0), 2 becomes 1 (list 1), 3 becomes
    // 2 (both).
    mb.pred_dir[i] = int8_t((mb.sub_mb_code[i] & 3) == 3 ? 2 : (mb.sub_mb_code[i] & 3) - 1);
  }
  if ((mb.mb_shape & 7) == 4) {  // one partition: all blocks alike
    for (int i = 1; i < 4; i++)
      mb.sub_mb_code[i] = mb.sub_mb_code[0], mb.pred_dir[i] = mb.pred_dir[0];
  } else if ((mb.mb_shape & 7) == 1) {
    // For 16x8 the lower pair copies block 3, and for 8x16 the right pair does. Blocks 0 and 3
    // thus represent the two partitions in both layouts, which the B mb_type check relies on.
    // Intra shapes 0x41 and 0x82 also match these low bits, harmlessly, as the parser reads no
    // motion fields for intra.
    mb.sub_mb_code[1] = mb.sub_mb_code[0], mb.pred_dir[1] = mb.pred_dir[0];
    mb.sub_mb_code[2] = mb.sub_mb_code[3], mb.pred_dir[2] = mb.pred_dir[3];
  } else if ((mb.mb_shape & 7) == 2) {
    mb.sub_mb_code[2] = mb.sub_mb_code[0], mb.pred_dir[2] = mb.pred_dir[0];
    mb.sub_mb_code[1] = mb.sub_mb_code[3], mb.pred_dir[1] = mb.pred_dir[3];
  }
  if (mb.mb_shape == 0x08)
    for (int i = 0; i < 4; i++) mb.sub_mb_code[i] = 0x80 | 0x14 | 3;
  // Own reference indices within the list's count, one per 8x8 block.
  for (int l = 0; l < 2; l++)
    for (int b8 = 0; b8 < 4; b8++) {
      const int8_t r = int8_t(rng() % uint32_t(pe->ref_count[l]));
      for (int j = 0; j < 2; j++)
        for (int i = 0; i < 2; i++)
          mb.ref_idx_cache[l][avce_grid(2 * (b8 & 1) + i, 2 * (b8 >> 1) + j)] = r;
    }
  if ((mb.mb_shape & 7) == 4 || (mb.mb_shape & 7) == 1 || (mb.mb_shape & 7) == 2)
    for (int l = 0; l < 2; l++)
      for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
          // Each partition takes the index of its top-left block. Copying in place works because a
          // source entry is only ever copied onto itself.
          const int src = (mb.mb_shape & 7) == 4   ? avce_grid(0, 0)
                          : (mb.mb_shape & 7) == 1 ? avce_grid(0, y & 2)
                                                   : avce_grid(x & 2, 0);
          mb.ref_idx_cache[l][avce_grid(x, y)] = mb.ref_idx_cache[l][src];
        }

  avce_coeffs* co = tq_mb_coeffs(&mb);
  // Chroma DC has one coefficient per 4x4 block of a plane: four for 4:2:0, eight for 4:2:2.
  const int32_t max_dc = pe->chroma_format_idc == 1 ? 4 : 8;
  co->dc_count[0] = 0;
  for (int k = 0; k < 3; k++) {
    const std::vector<uint32_t> e = entries(rng, k ? max_dc : 16, false);
    co->dc_count[k] = uint32_t(e.size());
    for (size_t i = 0; i < e.size(); i++) co->dc_list[k][i] = e[i];
  }
  // Intra 16x16 sends the luma DC in a list of its own, which leaves 15 coefficients per block.
  for (int blk = 0; blk < 16; blk++)
    put_list(co, blk, entries(rng, mb.mb_shape == 0x80 ? 15 : 16, false));
  // Must follow the 4x4 lists, since it replaces the count and entries of records 0, 4, 8 and 12.
  // The lists may not be empty: no coded block flag is sent for an 8x8 block in these chroma
  // formats, so emptiness could not be expressed.
  if (mb.transform_8x8)
    for (int b8 = 0; b8 < 4; b8++) {
      const std::vector<uint32_t> e = entries(rng, 64, true);
      tq_count(co, 4 * b8) = uint32_t(e.size());
      for (size_t i = 0; i < e.size(); i++) tq_entries(co, 4 * b8)[i] = e[i];
    }
  // Each step of eight records holds four Cb blocks, then four Cr blocks. 4:2:0 fills records 16
  // to 23, 4:2:2 fills 16 to 31.
  for (int r = 16; r < 16 + 8 * pe->chroma_8x8_count; r++) put_list(co, r, entries(rng, 15, false));
  for (auto& s : pe->src_y) s = uint8_t(rng());
  for (auto& s : pe->src_cb) s = uint8_t(rng());
  for (auto& s : pe->src_cr) s = uint8_t(rng());
  // Covers the standard's whole range for 8-bit video, -26 to 25. The previous delta only matters
  // to the context by being zero or not.
  args->mb_qp_delta = int32_t(rng() % 52) - 26;
  args->prev_mb_qp_delta = int32_t(rng() % 3) - 1;
}

// The standard's reading of one macroblock, checked against the record as
// it was before the writer ran.
void parse_macroblock(parser& p, const avce_picture_encoder* pe, const avce_macroblock& mb,
                      const avce_cabac_mb_args& args, const std::vector<uint8_t>& samples) {
  const int32_t t = pe->slice_type;
  const int32_t shape = mb.mb_shape;
  if (t != 2) {
    // Counts the neighbours that are not skipped. In a P slice with the left one skipped and the
    // upper one not, the context is 11 + 1 = 12.
    const int32_t inc = (1 - mb.nb_a_head[2]) + (1 - mb.nb_b_head[2]);
    ASSERT_EQ(mb.skip_flag, p.bin((t == 1 ? 24 : 11) + inc)) << "skip";
    if (mb.skip_flag) return;
  }
  if (mb.field_flag_coded) {
    ASSERT_EQ(mb.field, p.bin(70 + mb.nb_field[0] + mb.nb_field[1]));
  }
  // mb_type, as the standard numbers it.
  int32_t i_type = -1;
  if (t == 2) {
    // Counts the available neighbours that are not intra 4x4 or 8x8. A missing neighbour adds
    // nothing.
    const int32_t inc =
        (mb.nb_info[0] && !(mb.nb_a_head[0] & 0x40)) + (mb.nb_info[1] && !(mb.nb_b_head[0] & 0x40));
    i_type = p.mb_type_i(inc);
  } else if (t == 0) {
    const int32_t v = p.mb_type_p();
    // Intra types follow the inter types in P slices, from 5 on. For inter, i_type stays -1, and
    // the later intra check depends on that.
    if (v >= 5)
      i_type = v - 5;
    else
      ASSERT_EQ((shape & 7) == 4 ? 0 : (shape & 7) == 1 ? 1 : (shape & 7) == 2 ? 2 : 3, v);
  } else {
    const int32_t inc =
        (mb.nb_info[0] && !(mb.nb_a_head[0] & 0x08)) + (mb.nb_info[1] && !(mb.nb_b_head[0] & 0x08));
    const int32_t v = p.mb_type_b(inc);
    if (v >= 23) {
      i_type = v - 23;
    } else if (shape == 0x08) {
      ASSERT_EQ(0, v);
    } else if ((shape & 7) == 3) {
      ASSERT_EQ(22, v);
    } else if ((shape & 7) == 4) {
      ASSERT_EQ(1 + mb.pred_dir[0], v);
    } else {
      static const int8_t k_of[3][3] = {{0, 2, 4}, {3, 1, 5}, {6, 7, 8}};
      // The table is indexed by the directions of the first and second partition, and 16x8 and
      // 8x16 types alternate. 8x16 with list 1, then both lists, gives 4 + 1 + 2 * 5 = 15.
      ASSERT_EQ(4 + ((shape & 7) == 2) + 2 * k_of[mb.pred_dir[0]][mb.pred_dir[3]], v);
    }
  }
  const bool intra = (shape & 0xC0) != 0;
  ASSERT_EQ(intra, i_type >= 0);
  // Own coded-block flags as read, for the 4x4 contexts.
  uint8_t own[3][4][4] = {};
  // Inside the macroblock the flags come from what has been parsed, at its edges from the cache.
  // Block 4 at column 2, row 0 uses its own block at column 1 and bit 3 of the row above.
  auto cbf_inc = [&](int32_t pl, int32_t x, int32_t y) {
    const int32_t a = x ? own[pl][y][x - 1] : mb.cbf_cache[pl][1 + y] & 1;
    const int32_t b = y ? own[pl][y - 1][x] : (mb.cbf_cache[pl][0] >> (x + 1)) & 1;
    return a + 2 * b;
  };
  const avce_coeffs* co = tq_mb_coeffs(&mb);
  auto list = [&](int32_t record) {
    return std::vector<uint32_t>(tq_entries(co, record),
                                 tq_entries(co, record) + tq_count(co, record));
  };
  // An ASSERT in a lambda leaves only that lambda, so callers in loops test HasFatalFailure to
  // avoid reading on out of step.
  auto block = [&](int32_t cat, int32_t pl, int32_t x, int32_t y, int32_t record) {
    const std::vector<uint32_t> got =
        p.residual(cat, pe->field_coded, cbf_inc(pl, x, y), pe->chroma_format_idc);
    ASSERT_EQ(list(record), got) << "cat " << cat << " block " << record;
    own[pl][y][x] = !got.empty();
  };
  auto chroma = [&]() {
    if (mb.cbp >= 16)
      for (int k = 0; k < 2; k++) {
        // A missing neighbour counts as coded for an intra macroblock and as not coded for an
        // inter one.
        const int32_t a = mb.nb_info[0] ? mb.nb_a_head[6 + k] : intra;
        const int32_t b = mb.nb_info[1] ? mb.nb_b_head[6 + k] : intra;
        ASSERT_EQ(
            std::vector<uint32_t>(co->dc_list[1 + k], co->dc_list[1 + k] + co->dc_count[1 + k]),
            p.residual(3, pe->field_coded, a + 2 * b, pe->chroma_format_idc));
      }
    if (mb.cbp >= 32)
      for (int k = 0; k < 2; k++)
        for (int r = 0; r < pe->chroma_8x8_count; r++)
          for (int b = 0; b < 4; b++) {
            // The stream sends all of Cb before Cr, while the records alternate between them. For
            // 4:2:2, Cb is 16 to 19 and 24 to 27. Cr block r = 1, b = 2 is record 16 + 8 + 4 + 2 =
            // 30, at column 0, row 3.
            block(4, 1 + k, b & 1, 2 * r + (b >> 1), 16 + 8 * r + 4 * k + b);
            if (testing::Test::HasFatalFailure()) return;
          }
  };
  auto chroma_mode = [&]() {
    ASSERT_EQ(mb.intra_chroma_mode, p.chroma_mode((mb.nb_a_head[4] != 0) + (mb.nb_b_head[4] != 0)));
  };
  auto cbp = [&]() {
    const int32_t nb = (mb.cabac_nb[5] & 1) | (mb.cabac_nb[6] & 1) << 1 |
                       ((mb.cabac_nb[4] >> 1) & 1) << 2 | ((mb.cabac_nb[4] >> 2) & 1) << 3;
    ASSERT_EQ(mb.cbp, p.cbp(nb, mb.nb_a_head[1], mb.nb_b_head[1]));
  };
  if (intra) {
    if (shape == 0x82) {
      ASSERT_EQ(25, i_type);
      // PCM samples are raw bytes on a byte boundary, so the decoder aligns first and restarts its
      // arithmetic engine afterwards. No prediction modes, pattern or QP delta follow.
      p.dec().align();
      for (uint8_t v : samples) ASSERT_EQ(v, p.dec().read_byte());
      p.dec().init();
      return;
    }
    if (shape == 0x80) {
      // Mode 2 with pattern 47 gives 1 + 2 + 4 * 2 + 12 = 23. The pattern is therefore not read
      // separately, and the QP delta and luma DC follow even when it is 0.
      ASSERT_EQ(1 + mb.intra16x16_mode + 4 * (mb.cbp >> 4) + ((mb.cbp & 15) ? 12 : 0), i_type);
      chroma_mode();
      ASSERT_EQ(args.mb_qp_delta, p.qp_delta(args.prev_mb_qp_delta));
      ASSERT_EQ(std::vector<uint32_t>(co->dc_list[0], co->dc_list[0] + co->dc_count[0]),
                p.residual(0, pe->field_coded, mb.nb_a_head[5] + 2 * mb.nb_b_head[5],
                           pe->chroma_format_idc));
      if (mb.cbp & 15)
        for (int blk = 0; blk < 16; blk++) {
          block(1, 0, blk_x[blk], blk_y[blk], blk);
          if (testing::Test::HasFatalFailure()) return;
        }
      chroma();
      return;
    }
    ASSERT_EQ(0, i_type);
    ASSERT_EQ(shape == 0x41, p.bin(399 + mb.nb_a_head[3] + mb.nb_b_head[3]));
    // With the 8x8 transform one mode is sent per 8x8 block, taken from entries 0, 4, 8 and 12.
    for (int i = 0; i < 16; i += shape == 0x41 ? 4 : 1)
      ASSERT_EQ(mb.intra_mode_code[i], p.intra_mode());
    chroma_mode();
    cbp();
  } else {
    if (shape != 0x08) {
      const int32_t part = shape & 7;
      const int32_t n = part == 4 ? 1 : part == 3 ? 4 : 2;
      // Partition origins in 4x4 units, indexed by part with 16x16 in row 0. The second 16x8
      // partition starts at row 2, the second 8x16 one at column 2.
      static const int8_t px[3][4] = {{0}, {0, 0}, {0, 2}}, py[3][4] = {{0}, {0, 2}, {0, 0}};
      auto part_x = [&](int i) { return part == 3 ? 2 * (i & 1) : px[part == 4 ? 0 : part][i]; };
      auto part_y = [&](int i) { return part == 3 ? 2 * (i >> 1) : py[part == 4 ? 0 : part][i]; };
      auto b8_of = [&](int i) { return (part_y(i) & 2) + (part_x(i) >> 1); };
      if (part == 3)
        for (int i = 0; i < 4; i++) {
          const int32_t code = mb.sub_mb_code[i];
          const int32_t w8 = (code >> 4) & 1, h8 = (code >> 2) & 1;
          const int32_t sh = w8 && h8 ? 0 : w8 ? 1 : h8 ? 2 : 3;
          if (t == 0) {
            ASSERT_EQ(sh, p.sub_mb_type_p());
          } else {
            static const int8_t type_of[4][3] = {{1, 2, 3}, {4, 6, 8}, {5, 7, 9}, {10, 11, 12}};
            // Code 0x12 is 8x4 from list 1: sh is 1, pred_dir is 1, and the type is 6. Direct
            // blocks are type 0 whatever their size bits say.
            ASSERT_EQ((code & 0x80) ? 0 : type_of[sh][mb.pred_dir[i]], p.sub_mb_type_b());
          }
        }
      const int32_t lists = t == 1 ? 2 : 1;
      // Starts at zero because direct blocks and blocks that don't use a list count as a zero
      // difference for their neighbours.
      int16_t own_mvd[2][4][4][2] = {};
      for (int l = 0; l < lists; l++) {
        // With a single reference the index is not sent. The generator drew it modulo the count,
        // so it is 0 here.
        if (pe->mb_ref_count[l] < 2) continue;
        for (int i = 0; i < n; i++) {
          const int32_t code = mb.sub_mb_code[b8_of(i)];
          if ((code & 0x80) || !((code >> l) & 1)) continue;
          const int32_t x = part_x(i), y = part_y(i), e = avce_grid(x, y);
          // The left 8x8 block is the preceding one inside the macroblock, or a neighbour code at
          // the edge. Its code is needed because a direct block counts as index 0 whatever the
          // cache holds.
          const int32_t lc = x ? mb.sub_mb_code[b8_of(i) - 1] : mb.cabac_nb[y ? 2 : 0];
          const int32_t uc = y ? mb.sub_mb_code[b8_of(i) - 2] : mb.cabac_nb[x ? 3 : 1];
          const int32_t a = !(lc & 0x80) && mb.ref_idx_cache[l][e - 1] > 0;
          // The cache grid is six entries wide, so e - 6 is the entry above and e - 1 the one to
          // the left.
          const int32_t bb = !(uc & 0x80) && mb.ref_idx_cache[l][e - 6] > 0;
          ASSERT_EQ(mb.ref_idx_cache[l][e], p.ref_idx(a + 2 * bb)) << "ref_idx";
        }
      }
      // A second pass over the lists, since the standard sends every reference index of both lists
      // before the first vector difference.
      for (int l = 0; l < lists; l++)
        for (int i = 0; i < n; i++) {
          const int32_t code = mb.sub_mb_code[b8_of(i)];
          if ((code & 0x80) || !((code >> l) & 1)) continue;
          const int32_t pw = part == 4 || part == 1 ? 4 : 2, ph = part == 4 || part == 2 ? 4 : 2;
          // The size bits hold the size less one in 4x4 units, so a set bit gives 2 and a clear
          // one gives 1.
          const int32_t sw = part == 3 ? ((code >> 4) & 3) + 1 : pw,
                        sh = part == 3 ? ((code >> 2) & 3) + 1 : ph;
          for (int y = part_y(i); y < part_y(i) + ph; y += sh)
            for (int x = part_x(i); x < part_x(i) + pw; x += sw) {
              const int32_t e = avce_grid(x, y), ref = mb.ref_idx_cache[l][e];
              const uint32_t pr =
                  part == 4 ? predictor_16x16(pe, ref, l) : predictor(pe, ref, l, x, y, sw, sh);
              int16_t got[2];
              for (int comp = 0; comp < 2; comp++) {
                const int32_t a = x ? own_mvd[l][y][x - 1][comp] : mb.mvd_cache[l][e - 1][comp];
                const int32_t b = y ? own_mvd[l][y - 1][x][comp] : mb.mvd_cache[l][e - 6][comp];
                got[comp] = int16_t(p.mvd(comp ? 47 : 40, std::abs(a) + std::abs(b)));
                // Only the top-left vector of each block is compared. The other cached vectors in
                // it are unrelated random values, so the writer has to take this one.
                const int32_t want =
                    mb.mv_cache[l][e][comp] - int16_t(comp ? pr >> 16 : pr & 0xFFFF);
                ASSERT_EQ(want, got[comp]) << "mvd list " << l << " at " << x << "," << y;
              }
              // Spreads the difference over the whole block, so that later blocks find it
              // whichever 4x4 edge they touch.
              for (int j = y; j < y + sh; j++)
                for (int k = x; k < x + sw; k++)
                  own_mvd[l][j][k][0] = got[0], own_mvd[l][j][k][1] = got[1];
            }
        }
    }
    cbp();
    bool small = false;
    if (shape == 0x08)
      small = !pe->sps.direct_8x8_inference_flag;
    else if ((shape & 7) == 3)
      for (int i = 0; i < 4; i++)
        small |= !(mb.sub_mb_code[i] & 0x80) && (mb.sub_mb_code[i] & 0x14) != 0x14;
    // The transform flag is sent only with coded luma and no partition below 8x8. 0x14 is both
    // size bits, so any other value marks a smaller split.
    if ((mb.cbp & 15) && !small) {
      ASSERT_EQ(mb.transform_8x8, p.bin(399 + mb.nb_a_head[3] + mb.nb_b_head[3]));
    }
  }
  // Without any coded block, neither a QP delta nor residual data follows.
  if (!mb.cbp) return;
  ASSERT_EQ(args.mb_qp_delta, p.qp_delta(args.prev_mb_qp_delta));
  for (int b8 = 0; b8 < 4; b8++) {
    if (!((mb.cbp >> b8) & 1)) continue;
    if (mb.transform_8x8) {
      ASSERT_EQ(list(4 * b8), p.residual(5, pe->field_coded, 0, pe->chroma_format_idc));
      for (int i = 0; i < 4; i++) own[0][blk_y[4 * b8 + i]][blk_x[4 * b8 + i]] = 1;
    } else {
      for (int i = 0; i < 4; i++) {
        block(2, 0, blk_x[4 * b8 + i], blk_y[4 * b8 + i], 4 * b8 + i);
        if (testing::Test::HasFatalFailure()) return;
      }
    }
  }
  chroma();
}

}  // namespace

TEST(CabacMacroblock, MacroblocksReadBackInTheStandardsSyntax) {
  for (uint32_t seed = 1; seed <= 30; seed++) {
    std::mt19937 rng(seed);
    setup s;
    avce_picture_encoder* pe = s.pe.get();
    pe->slice_type = int32_t(seed % 3);
    pe->chroma_format_idc = 1 + int32_t(seed / 3 % 2);
    pe->mb_width_c = 8;
    pe->mb_height_c = pe->chroma_format_idc == 1 ? 8 : 16;
    pe->chroma_8x8_count = pe->chroma_format_idc;
    pe->sps.bit_depth_luma = 8;
    pe->sps.bit_depth_chroma = 8;
    pe->sps.direct_8x8_inference_flag = 1;
    pe->pps.transform_8x8_mode_flag = 1;
    pe->field_coded = int32_t(rng() & 1);
    pe->ref_count[0] = 1 + int32_t(rng() % 3);
    pe->ref_count[1] = 1 + int32_t(rng() % 3);
    // The writer reads the macroblock's own active counts.
    pe->mb_ref_count[0] = pe->ref_count[0];
    pe->mb_ref_count[1] = pe->ref_count[1];
    cabac_select_chroma_dc_table(pe);
    const int32_t idc = pe->slice_type == 2 ? 0 : int32_t(rng() % 3), qp = int32_t(rng() % 52);
    SCOPED_TRACE(testing::Message() << "seed " << seed << " type " << pe->slice_type);
    cabac_init_context_states(pe->cabac_ctx, pe->slice_type, idc, qp);
    cabac_attach(&pe->slice_writer, s.buf.data(), int32_t(s.buf.size()));
    cabac_init_engine(&pe->slice_writer);

    std::vector<std::unique_ptr<avce_macroblock>> before;
    std::vector<avce_cabac_mb_args> args_of;
    std::vector<std::vector<uint8_t>> samples_of;
    for (int n = 0; n < 60; n++) {
      avce_cabac_mb_args args{};
      args.mvp = predictor;
      args.mvp_16x16 = predictor_16x16;
      random_macroblock(rng, pe, &args);
      // Copied before the write, because the record is randomised again for the next macroblock
      // and the writer may update its caches.
      before.push_back(std::make_unique<avce_macroblock>(pe->mb));
      args_of.push_back(args);
      // PCM order: 256 luma samples, then Cb and Cr. The chroma rows are 8 samples wide but stored
      // 16 apart.
      std::vector<uint8_t> samples(pe->src_y, pe->src_y + 256);
      for (const uint8_t* c : {pe->src_cb, pe->src_cr})
        for (int y = 0; y < pe->mb_height_c; y++)
          samples.insert(samples.end(), c + 16 * y, c + 16 * y + 8);
      samples_of.push_back(samples);
      // The end-of-slice bin follows each macroblock: 0 is written ahead of every one but the
      // first, and the closing 1 comes after the loop, before the flush.
      if (n) cabac_encode_end_of_slice(pe, 0);
      cabac_write_macroblock(pe, args);
    }
    cabac_encode_end_of_slice(pe, 1);
    cabac_flush(&pe->slice_writer);
    ASSERT_FALSE(pe->slice_writer.overflow);
    std::vector<uint8_t> bytes(s.buf.begin(), s.buf.begin() + pe->slice_writer.bw.byte_pos);

    parser p(bytes, pe->slice_type, idc, qp);
    for (size_t n = 0; n < before.size(); n++) {
      SCOPED_TRACE(testing::Message()
                   << "macroblock " << n << " shape " << int(before[n]->mb_shape));
      if (n) {
        ASSERT_EQ(0, p.terminate());
      }
      parse_macroblock(p, pe, *before[n], args_of[n], samples_of[n]);
      // A failed ASSERT only returns from parse_macroblock. Later macroblocks would be read out of
      // step and bury the first error.
      if (HasFatalFailure()) return;
    }
    // Reading the closing 1 shows that the parser consumed exactly as many bins as the writer
    // produced, up to the end of the slice.
    ASSERT_EQ(1, p.terminate());
  }
}
