// Count = write for the block-level cost writers (intra 4x4 and 8x8
// blocks, sub-macroblocks): each count is compared with writing the same
// syntax elements of that block, in the order the count takes them, from
// the same state, with the contexts chosen by the standard's rules from
// the caches.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "cabac/cabac_contexts.h"
#include "cabac/cabac_elements.h"
#include "coder_state.h"
#include "decision/mv_predict.h"
#include "estimate/cost_writers.h"
#include "picture/picture_encoder.h"
#include "random_record.h"
#include "residual/cavlc.h"
#include "residual/residual_coders.h"

namespace {

using namespace avce_est_test;

// Column and row, in 4x4 units, of each luma block in coding order: block 6 is at column 2, row 1.
constexpr uint8_t blk_x[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
constexpr uint8_t blk_y[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

// A luma 4x4 block with its coded_block_flag context from the flags the
// cache holds: the left neighbour at bit x of its row, the upper one in the
// row above (row 0 the macroblock above).
void write_luma4x4(avce_picture_encoder* pe, int32_t cat, int32_t blk) {
  avce_macroblock& mb = pe->mb;
  const avce_coeffs* co = tq_mb_coeffs(&mb);
  const int32_t x = blk_x[blk], y = blk_y[blk];
  // Block x of row y has its flag at bit x + 1 of byte 1 + y. Block 6 (x 2, y 1) thus takes its
  // left flag from bit 2 of byte 2 and its upper one from bit 3 of byte 1.
  const int32_t a = (mb.cbf_cache[0][1 + y] >> x) & 1, b = (mb.cbf_cache[0][y] >> (x + 1)) & 1;
  const uint32_t n = tq_count(co, blk);
  cabac_write_residual(&pe->slice_writer, pe->cabac_ctx, cat, pe->field_coded, tq_entries(co, blk),
                       n, a + 2 * b, pe->chroma_dc_ctx_inc, pe->chroma_dc_last);
  // An empty block leaves its bit as it is, which is right only because the test clears the rows
  // down to bit 0 before the first block.
  if (n) mb.cbf_cache[0][1 + y] |= uint8_t(1 << (x + 1));
}

// The whole 8x8 block is one coefficient list, kept at the index of its first 4x4 block. An empty
// one writes nothing at all; a coded one marks all four 4x4 flags, so that later neighbours see it
// as coded whichever edge they touch.
void write_luma8x8(avce_picture_encoder* pe, int32_t b8) {
  avce_macroblock& mb = pe->mb;
  const avce_coeffs* co = tq_mb_coeffs(&mb);
  const uint32_t n = tq_count(co, 4 * b8);
  if (!n) return;
  cabac_write_residual(&pe->slice_writer, pe->cabac_ctx, 5, pe->field_coded, tq_entries(co, 4 * b8),
                       n, 0, nullptr, 0);
  for (int i = 0; i < 4; ++i)
    mb.cbf_cache[0][1 + blk_y[4 * b8 + i]] |= uint8_t(2 << blk_x[4 * b8 + i]);
}

// In CAVLC the predicted mode is a single 1 bit. The other codes, 0..7, go out in 4 bits, whose
// leading 0 serves as the flag that the prediction is not used: code 5 is written as 0101.
void write_mode(avce_picture_encoder* pe, int32_t code) {
  if (pe->pps.entropy_coding_mode_flag) {
    cabac_write_intra_pred_mode(&pe->slice_writer, pe->cabac_ctx, code);
  } else if (code < 0) {
    bs_put(pe->slice.slice_writer, 1, 1);
  } else {
    bs_put(pe->slice.slice_writer, uint32_t(code), 4);
  }
}

// The sub-macroblock's syntax written element by element.
void write_sub_mb(avce_picture_encoder* pe, int32_t b8, uint8_t code) {
  avce_macroblock& mb = pe->mb;
  const bool cabac = pe->pps.entropy_coding_mode_flag != 0;
  avce_cabac* c = &pe->slice_writer;
  avce_bit_writer* w = pe->slice.slice_writer;
  // The 8x8 block's corner in 4x4 units: b8 3 starts at column 2, row 2. In the cache grid the
  // left neighbour of an entry is 1 before it and the upper one 6 before it.
  const int32_t x0 = 2 * (b8 & 1), y0 = 2 * (b8 >> 1), e0 = avce_grid(x0, y0);
  const bool direct = code & 0x80;
  if (cabac)
    cabac_write_sub_mb_type(c, pe->cabac_ctx, pe->slice_type, code);
  else
    bs_put_ue(w, uint32_t(cavlc_sub_mb_type(pe, code)));
  if (!cabac) {
    // The macroblock writer starts from zero counts.
    for (int b = 0; b < 4; ++b) mb.nnz_cache[0][avce_grid(x0 + (b & 1), y0 + (b >> 1))] = 0;
    for (int l = 0; l < 2 && !direct; ++l) {
      // Bits 0 and 1 of the code tell which lists the block uses. An index is sent only where the
      // list offers a choice; with exactly two references it shrinks to one inverted bit, 1 for
      // index 0 and 0 for index 1.
      if (!(code & (1 << l)) || pe->mb_ref_count[l] < 2) continue;
      const int32_t r = mb.ref_idx_cache[l][e0];
      if (pe->mb_ref_count[l] == 2)
        bs_put(w, uint32_t(1 - r), 1);
      else
        bs_put_ue(w, uint32_t(r));
    }
    // Bit 0x10 makes a partition two columns wide and bit 0x04 two rows high, so 0x14 is one 8x8
    // partition, 0x10 alone two 8x4 ones, and neither bit four 4x4 ones.
    const int32_t sx = (code & 0x10) ? 2 : 1, sy = (code & 0x04) ? 2 : 1;
    for (int l = 0; l < 2 && !direct; ++l)
      if (code & (1 << l)) cavlc_write_mvd_parts(pe, y0, x0, x0 + 2, y0 + 2, l, sx, sy);
    if (mb.cbp & (1 << b8))
      for (int b = 0; b < 4; ++b) cavlc_write_residual_block(pe, b, 0, b8, 16);
    return;
  }
  const int32_t lists = pe->slice_type == 1 ? 2 : 1;
  for (int l = 0; l < lists && !direct; ++l) {
    if (!(code & (1 << l)) || pe->mb_ref_count[l] < 2) continue;
    // condTerm: the neighbouring partition has a reference index above 0
    // and is not a direct block.
    const uint8_t left = x0 ? mb.sub_mb_code[b8 - 1] : mb.cabac_nb[y0 ? 2 : 0];
    // Blocks in the lower half find the upper code in this macroblock, two blocks back; the others
    // take it from cabac_nb, entry 1 for the left column and 3 for the right.
    const uint8_t up = y0 ? mb.sub_mb_code[b8 - 2] : mb.cabac_nb[x0 ? 3 : 1];
    const int32_t a = !(left & 0x80) && mb.ref_idx_cache[l][e0 - 1] > 0;
    const int32_t bb = !(up & 0x80) && mb.ref_idx_cache[l][e0 - 6] > 0;
    cabac_write_ref_idx(c, pe->cabac_ctx, a + 2 * bb, mb.ref_idx_cache[l][e0]);
  }
  const int32_t sw = (code & 0x10) ? 2 : 1, sh = (code & 0x04) ? 2 : 1;
  // Both lists are walked even when the block is direct, leaves a list unused or lies in a P
  // slice: the zero difference must still be stored, or a stale one would feed the contexts of
  // later partitions and fail the comparison of the caches.
  for (int l = 0; l < 2; ++l)
    for (int y = y0; y < y0 + 2; y += sh)
      for (int x = x0; x < x0 + 2; x += sw) {
        const int32_t e = avce_grid(x, y);
        int32_t d[2] = {0, 0};
        if (!direct && l < lists && (code & (1 << l))) {
          // The prediction comes packed, x in the low 16 bits and y in the high 16; the casts
          // bring the signs back. A vector component of 5 predicted as -3 gives a difference of 8.
          const uint32_t p = mvp_predict(pe, mb.ref_idx_cache[l][e], l, x, y, sw, sh);
          d[0] = mb.mv_cache[l][e][0] - int16_t(p & 0xFFFF);
          d[1] = mb.mv_cache[l][e][1] - int16_t(p >> 16);
          for (int k = 0; k < 2; ++k)
            cabac_write_mvd(
                c, pe->cabac_ctx, k ? cabac_slot_mvd_y : cabac_slot_mvd_x,
                std::abs(mb.mvd_cache[l][e - 1][k]) + std::abs(mb.mvd_cache[l][e - 6][k]), d[k]);
        }
        // The difference goes into every 4x4 entry the partition covers, before the next partition
        // is coded, because that one sums the absolute values left of and above it to choose its
        // context.
        for (int j = y; j < y + sh; ++j)
          for (int i = x; i < x + sw; ++i)
            for (int k = 0; k < 2; ++k) mb.mvd_cache[l][avce_grid(i, j)][k] = int16_t(d[k]);
      }
  // Packs four neighbour bits for the context choice into bits 0..3. With cabac_nb[5] = 1,
  // cabac_nb[6] = 0 and cabac_nb[4] = 4 the result is 1 + 8 = 9.
  const int32_t nb = (mb.cabac_nb[5] & 1) | (mb.cabac_nb[6] & 1) << 1 |
                     ((mb.cabac_nb[4] >> 1) & 1) << 2 | ((mb.cabac_nb[4] >> 2) & 1) << 3;
  cabac_write_cbp_bin(c, pe->cabac_ctx, b8, mb.cbp, nb);
  // The cbp bin is written even when it is 0; only the residual is left out then.
  if (!(mb.cbp & (1 << b8))) return;
  if (mb.transform_8x8)
    write_luma8x8(pe, b8);
  else
    for (int i = 0; i < 4; ++i) write_luma4x4(pe, 2, 4 * b8 + i);
}

// What a count left behind, copied aside because restoring the state overwrites the live coder,
// contexts and macroblock before the write is compared with it.
struct Counted {
  int32_t bits = 0;
  uint32_t range = 0;
  uint8_t ctx[479];
  std::unique_ptr<avce_macroblock> mb = std::make_unique<avce_macroblock>();
};

class BlockCost : public ::testing::TestWithParam<Config> {};

TEST_P(BlockCost, CountEqualsWrite) {
  const Config& c = GetParam();
  Fixture f(c);
  avce_picture_encoder* pe = f.pe.get();
  // The seed depends only on the configuration, so a failure repeats: the CABAC P slice in 4:2:0
  // gets 11 + 0 + 10 + 100 = 121.
  std::mt19937 rng(11 + c.slice_type + 10 * c.chroma + 100 * c.cabac);
  CoderState state;
  Counted counted;
  int32_t units = 0;
  // Counts one unit, undoes the count, writes the unit, compares.
  auto check = [&](auto&& count, auto&& write, const std::string& what) {
    state.save(pe);
    const int32_t p0 = position(pe);
    count();
    // Bits still pending here would be missing from the position, and the count would look too
    // small.
    ASSERT_EQ(0, pe->est_bits);
    counted.bits = position(pe) - p0;
    counted.range = pe->slice_writer.range;
    std::memcpy(counted.ctx, pe->cabac_ctx, sizeof(counted.ctx));
    *counted.mb = pe->mb;
    // Only the count is undone. The write's state stays live, so the next block is counted and
    // written with this one as its real neighbour.
    state.restore(pe);
    const int32_t w0 = position(pe);
    write();
    // A failed assertion returns from this lambda alone, which is why the loops ask
    // HasFatalFailure after each call.
    ASSERT_EQ(position(pe) - w0, counted.bits) << what;
    if (c.cabac) {
      ASSERT_EQ(pe->slice_writer.range, counted.range) << what;
      ASSERT_EQ(0, std::memcmp(pe->cabac_ctx, counted.ctx, sizeof(counted.ctx))) << what;
      // The first 8 bytes are the luma flags, the only plane these units write.
      ASSERT_EQ(0, std::memcmp(pe->mb.cbf_cache[0], counted.mb->cbf_cache[0], 8)) << what;
      ASSERT_EQ(0, std::memcmp(pe->mb.mvd_cache, counted.mb->mvd_cache, sizeof(pe->mb.mvd_cache)))
          << what;
    } else {
      ASSERT_EQ(0, std::memcmp(pe->mb.nnz_cache[0], counted.mb->nnz_cache[0], avce_grid_entries))
          << what;
    }
    ++units;
  };
  for (int n = 0; n < 150; ++n) {
    random_macroblock(rng, pe, c);
    f.rewind();
    avce_macroblock& mb = pe->mb;
    const std::string tag = "macroblock " + std::to_string(n);
    if (c.slice_type == 2 || n % 2) {
      // Intra blocks in decoding order, each written before the next.
      // The record's lists suit its transform (64-entry lists in CABAC).
      const bool t8 = c.t8x8 && mb.transform_8x8;
      mb.mb_shape = t8 ? avce_shape_i8x8 : avce_shape_i4x4;
      mb.transform_8x8 = t8;
      // The block-level counts do not go through est_macroblock, which would clear these flags, so
      // the test does it once per macroblock and then lets them build up block by block.
      for (int r = 1; r <= 4; ++r) mb.cbf_cache[0][r] &= 1;
      // Empties about one 8x8 block in three, so that the case without any residual is compared
      // too.
      if (t8 && c.cabac)
        for (int b8 = 0; b8 < 4; ++b8)
          if (rng() % 3 == 0) tq_count(tq_mb_coeffs(&mb), 4 * b8) = 0;
      for (int b8 = 0; b8 < 4; ++b8) {
        const int32_t code = int32_t(rng() % 9) - 1;
        if (t8) {
          check([&] { est_intra8x8_block_cost(pe, code, b8); },
                [&] {
                  write_mode(pe, code);
                  if (c.cabac)
                    write_luma8x8(pe, b8);
                  else
                    for (int b = 0; b < 4; ++b) cavlc_write_residual_block(pe, b, 0, b8, 16);
                },
                tag + " 8x8 block " + std::to_string(b8));
          if (HasFatalFailure()) return;
          continue;
        }
        for (int b = 0; b < 4; ++b) {
          const int32_t code4 = int32_t(rng() % 9) - 1;
          check([&] { est_intra4x4_block_cost(pe, code4, b8, b); },
                [&] {
                  write_mode(pe, code4);
                  if (c.cabac)
                    write_luma4x4(pe, 2, 4 * b8 + b);
                  else
                    cavlc_write_residual_block(pe, b, 0, b8, 16);
                },
                tag + " 4x4 block " + std::to_string(4 * b8 + b));
          if (HasFatalFailure()) return;
        }
      }
    } else {
      // The 8x8 blocks of a P_8x8 or B_8x8 macroblock in order.
      mb.mb_shape = avce_shape_8x8;
      for (int r = 1; r <= 4; ++r) mb.cbf_cache[0][r] &= 1;
      for (int b8 = 0; b8 < 4; ++b8) {
        const uint8_t code = mb.sub_mb_code[b8];
        check([&] { est_sub_mb_cost(pe, b8, code); }, [&] { write_sub_mb(pe, b8, code); },
              tag + " sub-macroblock " + std::to_string(b8) + " code " + std::to_string(code));
        if (HasFatalFailure()) return;
      }
    }
  }
  // Guards against passing with hardly anything compared: each macroblock gives at least 4 units,
  // so 150 of them give 600 or more.
  EXPECT_GT(units, 500);
}

// I, P and B slices (types 2, 0 and 1), each under both entropy coders.
const Config kConfigs[] = {
    {"cavlc_i_420", 2, 1, false, false, true, true},
    {"cavlc_p_420", 0, 1, false, false, true, false},
    {"cavlc_b_422_partitions", 1, 2, false, true, false, false},
    {"cabac_i_420", 2, 1, true, false, true, true},
    {"cabac_p_420", 0, 1, true, false, true, false},
    {"cabac_b_422", 1, 2, true, false, true, false},
};

INSTANTIATE_TEST_SUITE_P(Blocks, BlockCost, ::testing::ValuesIn(kConfigs),
                         [](const ::testing::TestParamInfo<Config>& i) {
                           // The name becomes part of the test's name, so it must be unique and
                           // hold only letters, digits and underscores.
                           return std::string(i.param.name);
                         });

}  // namespace
