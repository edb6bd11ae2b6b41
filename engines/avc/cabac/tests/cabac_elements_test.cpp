// The element writers against a parser of the standard's binarisations:
// random elements are written through the engine's slots, then read back
// with the model decoder addressing contexts by the standard's ctxIdx, each
// context initialised from the tests' own transcription.
#include "cabac/cabac_elements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "cabac/cabac_contexts.h"
#include "cabac_model.h"
#include "cabac_parser.h"
#include "standard_mn.h"

namespace {

using cabac_model::context;
using cabac_model::parser;

// The elements are drawn with rng() % k_kinds, so k_kinds has to stay last and new kinds go before
// it.
enum kind {
  k_qp_delta,
  k_mvd,
  k_ref_idx,
  k_intra_mode,
  k_chroma_mode,
  k_cbp,
  k_mb_type,
  k_sub_mb_type,
  k_residual,
  k_skip,
  k_field,
  k_t8x8,
  k_kinds
};

// One written element with what is needed to check it. The writing switch fills a to e and the
// reading switch interprets them, so a kind's meaning has to change in both places.
struct element {
  kind k;
  int32_t a = 0, b = 0, c = 0, d = 0, e = 0;  // meaning by kind
  std::vector<uint32_t> entries;
};

// Record shapes by the standard's I/P/B types used below.
constexpr int32_t shapes_i[] = {0x40, 0x41, 0x80, 0x82};
// p_value tells shapes apart by their low three bits once the intra bits 0x40 and 0x80 are ruled
// out, so 0x03 and 0x23 both expect type 3.
constexpr int32_t shapes_p[] = {0x04, 0x01, 0x02, 0x03, 0x23, 0x40, 0x80, 0x82};
constexpr int32_t shapes_b[] = {0x08, 0x04, 0x01, 0x02, 0x03, 0x40, 0x80, 0x82};

// A sub_mb_code: direct, or a list choice and a sub-partition shape.
int32_t random_sub_code(std::mt19937& rng, bool b_slice) {
  // One code in five of a B slice is direct. Bit 0x80 decides that in sub_value, whatever the
  // other bits hold.
  if (b_slice && rng() % 5 == 0) return 0x80 | 0x14 | 3;
  // Bit 0 chooses list 0 and bit 1 list 1, so 3 means both. P slices have list 0 alone.
  const int32_t lists = b_slice ? 1 + int32_t(rng() % 3) : 1;
  const int32_t w8 = int32_t(rng() & 1), h8 = int32_t(rng() & 1);
  return lists | (h8 << 2) | (w8 << 4);
}

// Entries of a block with `positions` scan positions, levels heavy-tailed.
std::vector<uint32_t> random_entries(std::mt19937& rng, int32_t positions) {
  // An entry holds the magnitude in bits 0 to 15, the sign in bit 16 and the number of zeros
  // before it from bit 24 up. Zeros after the last level are not recorded, and a block without
  // levels gives an empty vector.
  std::vector<uint32_t> out;
  // The chance of a level at each position is density / 8, so 8 fills the block and 1 leaves it
  // mostly zero.
  const int32_t density = 1 + int32_t(rng() % 8);
  int32_t zeros = 0;
  for (int32_t p = 0; p < positions; p++) {
    if (int32_t(rng() % 8) >= density) {
      zeros++;
      continue;
    }
    // A step adds at most mag + 1 and the loop stops from 3000 on, so the largest magnitude is 2 *
    // 2999 + 1 = 5999, well inside 16 bits.
    uint32_t mag = 1;
    while (mag < 3000 && rng() % 3 == 0) mag += 1 + rng() % (mag + 1);
    // Magnitude 5 with the sign set after two zeros becomes 0x02010005.
    out.push_back(mag | ((rng() & 1) << 16) | (uint32_t(zeros) << 24));
    zeros = 0;
  }
  return out;
}

// The standard's type numbers the parser returns, from the record's codes.
int32_t intra_value(int32_t shape, int32_t cbp, int32_t mode) {
  if (shape & 0x40) return 0;
  if (shape == 0x82) return 25;
  // Luma is all or nothing for intra 16x16, so it adds 12 or 0. Mode 2 with cbp 0x1F gives 1 + 2 +
  // 4 + 12 = 19; the largest result is 24, just below I_PCM's 25.
  return 1 + mode + 4 * (cbp >> 4) + ((cbp & 15) ? 12 : 0);
}
int32_t p_value(int32_t shape, int32_t cbp, int32_t mode) {
  // In P slices the intra types follow the five inter numbers 0 to 4, so I_PCM becomes 30.
  if (shape & 0xC0) return 5 + intra_value(shape, cbp, mode);
  switch (shape & 7) {
    case 4:
      return 0;
    case 1:
      return 1;
    case 2:
      return 2;
    default:
      return 3;
  }
}
int32_t b_value(int32_t shape, int32_t cbp, int32_t mode, int32_t d0, int32_t d1) {
  if (shape & 0xC0) return 23 + intra_value(shape, cbp, mode);
  if (shape == 0x08) return 0;
  // A 16x16 partition has one direction, so d1 is not used: list 0, list 1 and both give 1, 2 and
  // 3.
  if ((shape & 7) == 4) return 1 + d0;
  if ((shape & 7) == 3) return 22;
  static const int8_t k_of[3][3] = {{0, 2, 4}, {3, 1, 5}, {6, 7, 8}};
  // Types 4 to 21 come in pairs, the even one for shape 1 and the odd one for shape 2. Directions
  // 1 and 0 with shape 2 give 4 + 1 + 2 * 3 = 11.
  return 4 + ((shape & 7) == 2) + 2 * k_of[d0][d1];
}
int32_t sub_value(int32_t code, bool b_slice) {
  const int32_t w8 = (code >> 4) & 1, h8 = (code >> 2) & 1;
  // Shapes run from 8x8 through 8x4 and 4x8 to 4x4, which is already the standard's numbering for
  // P slices.
  const int32_t shape = w8 && h8 ? 0 : w8 ? 1 : h8 ? 2 : 3;
  if (!b_slice) return shape;
  if (code & 0x80) return 0;
  const int32_t dir = (code & 3) == 3 ? 2 : (code & 3) == 2 ? 1 : 0;
  // Rows are the shapes, columns list 0, list 1 and both. The 8x4 and 4x8 types interleave in the
  // standard, hence 4, 6, 8 and 5, 7, 9.
  static const int8_t type_of[4][3] = {{1, 2, 3}, {4, 6, 8}, {5, 7, 9}, {10, 11, 12}};
  return type_of[shape][dir];
}

// Categories 1 and 4 have 15 positions because their DC coefficient is coded in a block of its
// own.
int32_t max_coeffs(int32_t cat, int32_t chroma_format) {
  return cat == 0 || cat == 2   ? 16
         : cat == 1 || cat == 4 ? 15
         : cat == 3             ? (chroma_format == 1 ? 4 : 8)
                                : 64;
}

}  // namespace

TEST(CabacElements, EveryElementReadsBackByTheStandardsBinarisation) {
  // Slice type and chroma format depend on the seed modulo 6, so 24 seeds run each of the six
  // combinations four times.
  for (uint32_t seed = 1; seed <= 24; seed++) {
    std::mt19937 rng(seed);
    const int32_t slice_type = int32_t(seed % 3);
    const int32_t idc = slice_type == 2 ? 0 : int32_t(rng() % 3);
    const int32_t qp = int32_t(rng() % 52);
    const int32_t chroma_format = 1 + int32_t(seed / 3 % 2);
    SCOPED_TRACE(testing::Message() << "seed " << seed << " type " << slice_type << " idc " << idc
                                    << " qp " << qp << " chroma " << chroma_format);
    uint8_t dc_inc[16];
    int32_t dc_last = 0;
    cabac_chroma_dc_table(chroma_format, dc_inc, &dc_last);

    std::vector<uint8_t> ctx(avce_cabac_slots, 0);
    // Both sides start from the same slice type, idc and QP, and the states then adapt with every
    // coded bin. Elements therefore have to be read in the order they were written.
    cabac_init_context_states(ctx.data(), slice_type, idc, qp);
    std::vector<uint8_t> buf(1 << 20);
    avce_cabac c{};
    cabac_attach(&c, buf.data(), int32_t(buf.size()));
    cabac_init_engine(&c);

    std::vector<element> els;
    for (int n = 0; n < 600; n++) {
      element e;
      e.k = kind(rng() % k_kinds);
      const bool inter_slice = slice_type != 2;
      if (!inter_slice &&
          (e.k == k_mvd || e.k == k_ref_idx || e.k == k_sub_mb_type || e.k == k_skip))
        e.k = k_residual;
      switch (e.k) {
        case k_qp_delta:
          e.a = int32_t(rng() % 53) - 26;
          e.b = int32_t(rng() & 1);
          cabac_write_mb_qp_delta(&c, ctx.data(), e.a, e.b);
          break;
        case k_mvd:
          e.a = rng() & 1;  // vertical
          e.b = int32_t(rng() % 80);
          // Three in four differences lie within 10 of zero, around the prefix limit of 9 in the
          // standard's binarisation; the rest reach 2000 either way and need the Exp-Golomb
          // suffix.
          e.c = rng() % 4 ? int32_t(rng() % 21) - 10 : int32_t(rng() % 4001) - 2000;
          cabac_write_mvd(&c, ctx.data(), e.a ? cabac_slot_mvd_y : cabac_slot_mvd_x, e.b, e.c);
          break;
        case k_ref_idx:
          e.a = int32_t(rng() % 4);
          e.b = int32_t(rng() % 6);
          cabac_write_ref_idx(&c, ctx.data(), e.a, e.b);
          break;
        case k_intra_mode:
          // -1 says that the predicted mode is used; 0 to 7 are the remaining modes sent
          // explicitly.
          e.a = int32_t(rng() % 9) - 1;
          cabac_write_intra_pred_mode(&c, ctx.data(), e.a);
          break;
        case k_chroma_mode:
          e.a = int32_t(rng() % 3);
          e.b = int32_t(rng() % 4);
          cabac_write_chroma_pred_mode(&c, ctx.data(), e.a, e.b);
          break;
        case k_cbp:
          e.a = int32_t(rng() % 48);
          e.b = int32_t(rng() % 16);
          e.c = int32_t(rng() % 48);
          e.d = int32_t(rng() % 48);
          cabac_write_cbp(&c, ctx.data(), e.a, e.b, e.c, e.d, true);
          break;
        case k_mb_type: {
          e.b = int32_t(rng() % 3);  // inc
          if (slice_type == 2) e.a = shapes_i[rng() % 4];
          if (slice_type == 0) e.a = shapes_p[rng() % 8];
          if (slice_type == 1) e.a = shapes_b[rng() % 8];
          // The low four bits are 0 or 15 because intra 16x16 codes luma for all 8x8 blocks or
          // none. Bits 4 and 5 hold the chroma value 0 to 2.
          e.c = int32_t(rng() % 2) * 15 | int32_t(rng() % 3) << 4;  // intra 16x16 cbp
          e.d = int32_t(rng() % 4);                                 // mode
          e.e = int32_t(rng() % 3) | int32_t(rng() % 3) << 4;       // B directions
          if (slice_type == 2) {
            cabac_write_mb_type_i(&c, ctx.data(), e.b, e.a, e.c, e.d);
          } else {
            cabac_write_mb_type_pb(&c, ctx.data(), slice_type, e.b, e.a, e.c, e.d, e.e & 3,
                                   e.e >> 4);
          }
          if (e.a == 0x82) {  // I_PCM: the code ends, one raw byte, a restart
            // The order matters: the flush completes the arithmetic code so that the raw byte can
            // follow, and the engine then starts afresh. The contexts are not reset and keep their
            // adapted states.
            cabac_flush(&c);
            bs_put(&c.bw, 0x5A, 8);
            cabac_init_engine(&c);
          }
          break;
        }
        case k_sub_mb_type:
          e.a = random_sub_code(rng, slice_type == 1);
          cabac_write_sub_mb_type(&c, ctx.data(), slice_type, e.a);
          break;
        case k_residual: {
          e.a = int32_t(rng() % 6);
          e.b = int32_t(rng() & 1);  // field
          e.c = int32_t(rng() % 4);  // cbf inc
          e.entries = random_entries(rng, max_coeffs(e.a, chroma_format));
          // Without a coded block flag for category 5, an empty block could not be expressed. It
          // gets a level of 1 after one zero; the other categories may stay empty.
          if (e.a == 5 && e.entries.empty()) e.entries = {1u << 24 | 1};
          cabac_write_residual(&c, ctx.data(), e.a, e.b, e.entries.data(),
                               uint32_t(e.entries.size()), e.c, dc_inc, dc_last);
          break;
        }
        case k_skip:
          e.a = int32_t(rng() % 3);
          e.b = int32_t(rng() & 1);
          cabac_write_skip_flag(&c, ctx.data(), e.a, e.b);
          break;
        case k_field:
          e.a = int32_t(rng() % 3);
          e.b = int32_t(rng() & 1);
          cabac_write_field_flag(&c, ctx.data(), e.a, e.b);
          break;
        case k_t8x8:
          e.a = int32_t(rng() % 3);
          e.b = int32_t(rng() & 1);
          cabac_write_transform_8x8(&c, ctx.data(), e.a, e.b);
          break;
        default:
          break;
      }
      els.push_back(e);
    }
    cabac_encode_terminate(&c, 1);
    cabac_flush(&c);
    // Checked before the bytes are used, since a stream cut short would show up as misleading
    // mismatches in the parser.
    ASSERT_FALSE(c.overflow);
    std::vector<uint8_t> bytes(buf.begin(), buf.begin() + c.bw.byte_pos);

    parser p(bytes, slice_type, idc, qp);
    for (size_t i = 0; i < els.size(); i++) {
      // The checks stop at the first mismatch, because a wrong bin leaves the decoder out of step
      // and makes every later element meaningless.
      const element& e = els[i];
      SCOPED_TRACE(testing::Message() << "element " << i << " kind " << e.k);
      switch (e.k) {
        case k_qp_delta:
          ASSERT_EQ(e.a, p.qp_delta(e.b));
          break;
        case k_mvd:
          // The parser takes the standard's first ctxIdx, 40 horizontally and 47 vertically, where
          // the writer was given the engine's slots.
          ASSERT_EQ(e.c, p.mvd(e.a ? 47 : 40, e.b));
          break;
        case k_ref_idx:
          ASSERT_EQ(e.b, p.ref_idx(e.a));
          break;
        case k_intra_mode:
          ASSERT_EQ(e.a, p.intra_mode());
          break;
        case k_chroma_mode:
          ASSERT_EQ(e.b, p.chroma_mode(e.a));
          break;
        case k_cbp:
          ASSERT_EQ(e.a, p.cbp(e.b, e.c, e.d));
          break;
        case k_mb_type: {
          int32_t want, got;
          if (slice_type == 2) {
            want = intra_value(e.a, e.c, e.d);
            got = p.mb_type_i(e.b);
          } else if (slice_type == 0) {
            want = p_value(e.a, e.c, e.d);
            // No increment is passed here: the standard's P types do not choose contexts by the
            // neighbours, so the drawn e.b must make no difference to the writer.
            got = p.mb_type_p();
          } else {
            want = b_value(e.a, e.c, e.d, e.e & 3, e.e >> 4);
            got = p.mb_type_b(e.b);
          }
          ASSERT_EQ(want, got) << "shape " << e.a;
          if (e.a == 0x82) {
            // Mirrors the writer: skip to the byte boundary, take the raw byte, then restart the
            // decoding engine with the contexts kept.
            p.dec().align();
            ASSERT_EQ(0x5A, p.dec().read_byte());
            p.dec().init();
          }
          break;
        }
        case k_sub_mb_type:
          ASSERT_EQ(sub_value(e.a, slice_type == 1),
                    slice_type == 1 ? p.sub_mb_type_b() : p.sub_mb_type_p());
          break;
        case k_residual:
          ASSERT_EQ(e.entries, p.residual(e.a, e.b, e.c, chroma_format)) << "cat " << e.a;
          break;
        // e.a counts the opposite way, hence 2 - e.a. In a P slice 2 reads ctxIdx 11 and 0 reads
        // 13, matching the descending slots 452 to 454.
        case k_skip:
          // The standard counts the neighbours that are there and not skipped.
          ASSERT_EQ(e.b, p.bin((slice_type == 1 ? 24 : 11) + (2 - e.a)));
          break;
        case k_field:
          ASSERT_EQ(e.b, p.bin(70 + e.a));
          break;
        case k_t8x8:
          ASSERT_EQ(e.b, p.bin(399 + e.a));
          break;
        default:
          break;
      }
    }
    // The end bin is found just when the parser has consumed exactly the bins that were written.
    ASSERT_EQ(1, p.terminate());
  }
}

// The fixed cases the binarisations turn on.
TEST(CabacElements, BinStringEdges) {
  // Exp-Golomb suffixes: order 3 of 0 is four zeros; order 0 of 0 one zero.
  for (const auto& t : std::vector<std::pair<std::pair<int, uint32_t>, std::vector<int>>>{
           {{3, 0}, {0, 0, 0, 0}},
           {{0, 0}, {0}},
           {{0, 1}, {1, 0, 0}},
           {{3, 8}, {1, 0, 0, 0, 0, 0}},
           {{3, 7}, {0, 1, 1, 1}},
           // Order 0: the longest tail that goes as one group of bins (31),
           // and the shortest too long for one (16 ones, a zero, 16 zeros).
           {{0, 65534},
            [] {
              // 65534 less the 32767 covered by fifteen ones leaves 32767, which is fifteen ones
              // again after the separating zero: 31 bins.
              std::vector<int> b(15, 1);
              b.push_back(0);
              b.insert(b.end(), 15, 1);
              return b;
            }()},
           {{0, 65535},
            [] {
              // 65535 is exactly what sixteen ones cover, so the remainder is 0: the separating
              // zero and sixteen zero bits make the 17 zeros, 33 bins in all.
              std::vector<int> b(16, 1);
              b.insert(b.end(), 17, 0);
              return b;
            }()},
       }) {
    std::vector<uint8_t> buf(64);
    avce_cabac c{};
    cabac_attach(&c, buf.data(), int32_t(buf.size()));
    cabac_init_engine(&c);
    cabac_write_eg_suffix(&c, t.first.first, t.first.second);
    cabac_encode_terminate(&c, 1);
    cabac_flush(&c);
    cabac_model::decoder d(buf.data(), size_t(c.bw.byte_pos));
    d.init();
    for (int b : t.second) EXPECT_EQ(b, d.bypass()) << t.first.first << " " << t.first.second;
    // Reading the end bin straight after the expected ones shows that the writer added no further
    // bins.
    EXPECT_EQ(1, d.terminate());
  }
}

// coeff_abs_level_minus1 at both ends of every length of its Exp-Golomb
// tail (prefixes of 0 to 15 bins, magnitudes up to the 16 bits an entry
// holds), with zero to sixteen bypass bins before each block so that its
// bypass groups meet every word boundary. Random levels stay below a few
// thousand and never reach the longest groups.
TEST(CabacElements, LevelsAtEveryExpGolombLengthReadBack) {
  // Magnitudes up to 14 fit the prefix alone; 15 is the first with a suffix, whose value is the
  // magnitude less 15.
  std::vector<uint32_t> mags = {1, 2, 14, 15};
  for (uint32_t n = 0; n < 16; n++) {
    mags.push_back(15 + (1u << n) - 1);
    // With n leading ones the suffix runs from 2^n - 1 to 2^(n+1) - 2, so n = 3 gives magnitudes
    // 22 and 29. For n = 15 the upper end would be 65549, hence the cap at 0xFFFF.
    mags.push_back(std::min(15 + (2u << n) - 2, 0xFFFFu));
  }
  for (const int32_t cat : {2, 3, 5}) {
    SCOPED_TRACE(testing::Message() << "cat " << cat);
    uint8_t dc_inc[16];
    int32_t dc_last = 0;
    cabac_chroma_dc_table(1, dc_inc, &dc_last);
    std::vector<uint8_t> ctx(avce_cabac_slots, 0);
    cabac_init_context_states(ctx.data(), 1, 0, 30);
    std::vector<uint8_t> buf(1 << 16);
    avce_cabac c{};
    cabac_attach(&c, buf.data(), int32_t(buf.size()));
    cabac_init_engine(&c);
    std::vector<std::vector<uint32_t>> blocks;
    for (size_t i = 0; i < mags.size(); i++) {
      // The alternating bins shift the alignment by i % 17 and are themselves checked on reading,
      // where the same (i + b) & 1 has to be used.
      for (uint32_t b = 0; b < i % 17; b++) cabac_encode_bypass(&c, int32_t((i + b) & 1));
      // The long level between two short ones, at positions 1 to 3 (the
      // last of a chroma DC block).
      blocks.push_back({1u | 1u << 24, mags[i] | uint32_t(i & 1) << 16, 3u | 1u << 16});
      // Levels are coded from the last position back, so the 3 goes first, then the long level,
      // then the 1, whose context depends on the levels before it.
      cabac_write_residual(&c, ctx.data(), cat, 0, blocks.back().data(),
                           uint32_t(blocks.back().size()), 1, dc_inc, dc_last);
    }
    cabac_encode_terminate(&c, 1);
    cabac_flush(&c);
    ASSERT_FALSE(c.overflow);
    const std::vector<uint8_t> bytes(buf.begin(), buf.begin() + c.bw.byte_pos);
    // The slice type, idc and QP repeat those given to cabac_init_context_states above, or the
    // contexts would start differently.
    parser p(bytes, 1, 0, 30);
    for (size_t i = 0; i < mags.size(); i++) {
      for (uint32_t b = 0; b < i % 17; b++) ASSERT_EQ(int32_t((i + b) & 1), p.bypass()) << i;
      ASSERT_EQ(blocks[i], p.residual(cat, 0, 1, 1)) << "magnitude " << mags[i];
    }
    ASSERT_EQ(1, p.terminate());
  }
}
