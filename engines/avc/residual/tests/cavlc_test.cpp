// The CAVLC writer against a reader of the tests' own and against bit
// strings worked out by hand from the code tables.
#include "residual/cavlc.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cavlc_reader.h"
#include "picture/picture_encoder.h"
#include "residual/cavlc_tables.h"
#include "residual/residual_coders.h"

namespace {

using avce_test::bit_string;
using avce_test::BitReader;

// Holds an encoder, its output buffer and the bit writer w, which lies inside *pe, so pe must be
// declared before w. The constructor points the three slice writers at w, so the syntax elements
// of a test land in one bit string in the order they are written.
struct Writer {
  std::unique_ptr<avce_picture_encoder> pe{new avce_picture_encoder()};
  std::vector<uint8_t> buf = std::vector<uint8_t>(1 << 16, 0);
  avce_bit_writer* w = &pe->slice.partition_writers[0].bw;

  explicit Writer(int slice_type = 2, int chroma = 1, int profile = 77) {
    bs_init(w, buf.data(), int32_t(buf.size()));
    pe->slice.slice_writer = pe->slice.writer_b = pe->slice.writer_c = w;
    pe->slice_type = slice_type;
    pe->chroma_format_idc = chroma;
    pe->chroma_8x8_count = chroma ? 1 << (chroma - 1) : 0;
    pe->mb_width_c = chroma ? 8 : 0;
    pe->mb_height_c = chroma == 2 ? 16 : chroma ? 8 : 0;
    pe->sps.profile_idc = profile;
    pe->sps.bit_depth_luma = pe->sps.bit_depth_chroma = 8;
    pe->mb_count = 4;
    for (auto& plane : pe->mb.nnz_cache)
      for (auto& e : plane) e = 0xFF;
    for (auto& d : pe->mb.pred_dir) d = 0;
  }
  // Pending bits are flushed on a copy of the writer.
  std::string bits() const {
    avce_bit_writer c = *w;
    // Zeros complete the last byte in the buffer, while the position is read from the untouched w.
    // The padding thus stays out of the string, and a test can go on writing after a call.
    if (c.bit_count) bs_put(&c, 0, 8 - c.bit_count);
    return bit_string(buf.data(), bs_bit_pos(w));
  }
  avce_coeffs* coeffs() { return tq_mb_coeffs(&pe->mb); }
};

// Levels in scan order into a record: count, then entries with runs.
void set_block(uint32_t* record, const std::vector<int32_t>& levels) {
  // The run counts the zeros just before a level: {3, -1, 0, 1} gives count 3 and runs 0, 0, 1.
  // Zeros after the last level leave no trace. Passing tq_entries() - 1 puts the count in the word
  // ahead of the entries.
  uint32_t n = 0, run = 0;
  for (int32_t v : levels) {
    if (!v) {
      ++run;
      continue;
    }
    record[1 + n++] = tq_entry(uint32_t(v < 0 ? -v : v), v < 0, run);
    run = 0;
  }
  record[0] = n;
}

bool prefix_free(const avce_vlc* codes, int n) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      // An entry of length 0 is unused. A longer first code is skipped because the pair comes
      // round again with the roles swapped; equal lengths stay in, so duplicates count as a clash.
      if (i == j || !codes[i].len || !codes[j].len || codes[i].len > codes[j].len) continue;
      // Compares the first code with the leading bits of the second: 01 and 011 clash, as 3 >> 1 =
      // 1.
      if ((codes[j].code >> (codes[j].len - codes[i].len)) == codes[i].code) return false;
    }
  return true;
}

TEST(AvceCavlc, CodeTablesArePrefixFreeAndPatternsAPermutation) {
  for (const auto& column : cavlc_coeff_token) EXPECT_TRUE(prefix_free(&column[0][0], 68));
  EXPECT_TRUE(prefix_free(&cavlc_coeff_token_dc420[0][0], 20));
  EXPECT_TRUE(prefix_free(&cavlc_coeff_token_dc422[0][0], 36));
  // Row t is for t + 1 levels, which leave 0 to 15 - t zeros in a block of 16, hence 16 - t codes.
  for (int t = 0; t < 15; ++t) EXPECT_TRUE(prefix_free(cavlc_total_zeros[t], 16 - t)) << t;
  for (int t = 0; t < 3; ++t) EXPECT_TRUE(prefix_free(cavlc_total_zeros_dc420[t], 4 - t)) << t;
  for (int t = 0; t < 7; ++t) EXPECT_TRUE(prefix_free(cavlc_total_zeros_dc422[t], 8 - t)) << t;
  // With z + 1 zeros left a run is 0 to z + 1, hence z + 2 codes; the last row serves more than 6
  // zeros left, with runs up to 14.
  for (int z = 0; z < 7; ++z) EXPECT_TRUE(prefix_free(cavlc_run_before[z], z < 6 ? z + 2 : 15));
  for (int k = 0; k < 2; ++k) {
    std::set<int> full(std::begin(cavlc_cbp.full[k]), std::end(cavlc_cbp.full[k]));
    std::set<int> mono(std::begin(cavlc_cbp.mono[k]), std::end(cavlc_cbp.mono[k]));
    EXPECT_EQ(48u, full.size());
    EXPECT_EQ(16u, mono.size());
  }
  EXPECT_EQ(3, cavlc_cbp.full[0][0]);   // intra: no coded block
  EXPECT_EQ(0, cavlc_cbp.full[1][0]);   // inter: no coded block
  EXPECT_EQ(0, cavlc_cbp.full[0][47]);  // intra: everything
}

TEST(AvceCavlc, HandWorkedBlock) {
  Writer t;
  t.pe->mb.mb_shape = avce_shape_i4x4;
  // Levels are coded from the last one back; 1 and -1 are trailing ones and need only signs. With
  // fewer than three of those the next level must exceed 1 in magnitude, so its code 2 x 3 - 2 = 4
  // is lowered by 2, which gives prefix 2.
  set_block(tq_entries(t.coeffs(), 0) - 1, {3, -1, 0, 1});
  t.pe->mb.nnz_cache[0][avce_grid(0, 0) - 1] = 0;
  t.pe->mb.nnz_cache[0][avce_grid(0, 0) - 6] = 1;  // nC (0 + 1 + 1) >> 1 = 1
  cavlc_write_residual_block(t.pe.get(), 0, 0, 0, 16);
  // coeff_token 3/2, signs + then -, level 3 as prefix 2, total_zeros 1,
  // one run_before of 1.
  EXPECT_EQ(
      "0000101"
      "01"
      "001"
      "111"
      "0",
      t.bits());
  // The writer stores the count in the cache, where later blocks find it as a neighbour's.
  EXPECT_EQ(3, t.pe->mb.nnz_cache[0][avce_grid(0, 0)]);
  EXPECT_EQ(1 << 1, t.pe->mb.cbf_cache[0][1]);
}

TEST(AvceCavlc, HighContextTokenAndEmptyBlock) {
  Writer t;
  t.pe->mb.mb_shape = avce_shape_i4x4;
  const int at = avce_grid(1, 0);  // block 1: its left neighbour is block 0
  // nC is (8 + 9 + 1) >> 1 = 9; from 8 on the token is a fixed 6-bit code, with 000011 kept for
  // the empty block.
  t.pe->mb.nnz_cache[0][at - 1] = 8;
  t.pe->mb.nnz_cache[0][at - 6] = 9;
  set_block(tq_entries(t.coeffs(), 1) - 1, {});
  cavlc_write_residual_block(t.pe.get(), 1, 0, 0, 16);
  EXPECT_EQ("000011", t.bits());
  set_block(tq_entries(t.coeffs(), 1) - 1, {0, 0, 5, -1});
  cavlc_write_residual_block(t.pe.get(), 1, 0, 0, 16);
  // Fixed code (1 - 1) << 2 | 1 ones, then the sign, the 5, zeros, run.
  const std::string s = t.bits().substr(6);
  EXPECT_EQ("000101", s.substr(0, 6));
}

// Every pair of left and upper counts, each 0..16 or unavailable (0xFF):
// the token column follows nC as a decoder derives it (the average of the
// available counts rounded up, 0 with neither), which the reader applies.
TEST(AvceCavlc, TokenColumnForEveryNeighbourPair) {
  std::vector<int32_t> counts;
  for (int32_t n = 0; n <= 16; ++n) counts.push_back(n);
  counts.push_back(0xFF);
  // Three levels with one trailing one: a code of its own in each column.
  std::vector<int32_t> levels(16, 0);
  levels[0] = 4, levels[2] = -2, levels[3] = 1;
  for (int32_t a : counts)
    for (int32_t b : counts) {
      Writer t;
      t.pe->mb.mb_shape = avce_shape_i4x4;
      set_block(tq_entries(t.coeffs(), 0) - 1, levels);
      t.pe->mb.nnz_cache[0][avce_grid(0, 0) - 1] = uint8_t(a);
      t.pe->mb.nnz_cache[0][avce_grid(0, 0) - 6] = uint8_t(b);
      cavlc_write_residual_block(t.pe.get(), 0, 0, 0, 16);
      const bool has_a = a != 0xFF, has_b = b != 0xFF;
      const int32_t nc = has_a && has_b ? (a + b + 1) >> 1 : has_a ? a : has_b ? b : 0;
      // The length is taken before the padding, so r.bits == r.pos later shows that the reader
      // used exactly the bits written.
      const size_t written = size_t(bs_bit_pos(t.w));
      if (t.w->bit_count) bs_put(t.w, 0, 8 - t.w->bit_count);
      BitReader r{t.buf.data(), written};
      int32_t total = 0;
      EXPECT_EQ(levels, avce_test::read_block(r, nc, 16, &total)) << "left " << a << " up " << b;
      EXPECT_EQ(r.bits, r.pos) << "left " << a << " up " << b;
    }
}

TEST(AvceCavlc, EscapesAroundTheHighProfileLimit) {
  Writer t;
  // At suffix length 0 the level code is 2 x 2063 - 2 = 4124, and prefix 15 carries it less 30 in
  // 12 bits: 4094. For 2064 the remainder is 4096, which no longer fits, so prefix 16 takes over
  // with 13 suffix bits that start at 0.
  cavlc_write_level0(t.w, 2063, 0);
  EXPECT_EQ(15, cavlc_level_prefix(2063, 0, 0));
  EXPECT_EQ(std::string(15, '0') + "1" + "111111111110", t.bits());
  Writer u;
  cavlc_write_level0(u.w, 2064, 0);
  EXPECT_EQ(16, cavlc_level_prefix(2064, 0, 0));
  EXPECT_EQ(std::string(16, '0') + "1" + std::string(13, '0'), u.bits());
  // With suffix length 3, codes from 15 << 3 = 120 up need the escape; magnitude 120 has code 238.
  EXPECT_EQ(15, cavlc_level_prefix(15 << 3, 0, 3));
  EXPECT_EQ(14, cavlc_level_prefix(8, 1, 0));  // levelCode 15: prefix 14 with a 4-bit suffix
}

// Random blocks of every kind through the writer and back through the
// reader: counts, signs, suffix lengths and escapes.
TEST(AvceCavlc, RandomBlocksReadBack) {
  std::mt19937 rng(7);
  for (int chroma : {1, 2})
    for (int round = 0; round < 400; ++round) {
      Writer t(2, chroma, 100);
      t.pe->mb.mb_shape = avce_shape_i4x4;
      const int kind = round % 4;  // luma 4x4, AC, chroma DC, big levels
      const int max = kind == 1 ? 15 : kind == 2 ? 4 * t.pe->chroma_8x8_count : 16;
      std::vector<int32_t> levels(size_t(max), 0);
      // One density is drawn per block, so that blocks range from empty to full.
      const int density = std::uniform_int_distribution<int>(0, 100)(rng);
      for (auto& v : levels) {
        if (std::uniform_int_distribution<int>(0, 99)(rng) >= density) continue;
        const int mag = kind == 3 ? std::uniform_int_distribution<int>(1, 40000)(rng)
                        : std::uniform_int_distribution<int>(0, 3)(rng) == 0
                            ? std::uniform_int_distribution<int>(1, 300)(rng)
                            : std::uniform_int_distribution<int>(1, 3)(rng);
        v = std::uniform_int_distribution<int>(0, 1)(rng) ? mag : -mag;
      }
      // Counts up to 12 reach all four neighbour-dependent token columns. The upper count stays
      // unavailable, so nC is the left count itself.
      const int nc = std::uniform_int_distribution<int>(0, 12)(rng);
      int32_t expect_nc = nc;
      if (kind == 2) {
        // Chroma DC keeps its count and entries in separate arrays, so the record is built aside
        // and split. Its token table follows from the chroma format and not from neighbours, which
        // -1 or -2 tells the reader.
        avce_coeffs* c = t.coeffs();
        uint32_t rec[17];
        set_block(rec, levels);
        c->dc_count[1] = rec[0];
        for (int i = 0; i < 16; ++i) c->dc_list[1][i] = rec[1 + i];
        cavlc_write_residual_block(t.pe.get(), 0, 1, 0, max);
        expect_nc = chroma == 1 ? -1 : -2;
      } else {
        set_block(tq_entries(t.coeffs(), 0) - 1, levels);
        t.pe->mb.nnz_cache[0][avce_grid(0, 0) - 1] = uint8_t(nc);
        cavlc_write_residual_block(t.pe.get(), 0, 0, 0, kind == 1 ? 15 : 16);
      }
      const size_t written = size_t(bs_bit_pos(t.w));
      if (t.w->bit_count) bs_put(t.w, 0, 8 - t.w->bit_count);
      BitReader r{t.buf.data(), written};
      int32_t total = 0;
      std::vector<int32_t> back = avce_test::read_block(r, expect_nc, max, &total);
      ASSERT_EQ(levels, back) << "round " << round << " chroma " << chroma;
      ASSERT_EQ(r.bits, r.pos);
    }
}

// A P_8x8 macroblock: all list-0 indices 0 make P_8x8ref0 without
// indices; with two references and one index 1 it is P_8x8 with four
// one-bit indices.
TEST(AvceCavlc, EightByEightReferences) {
  for (int with_one : {0, 1}) {
    Writer t(0);
    avce_macroblock& mb = t.pe->mb;
    mb.mb_shape = avce_shape_8x8;
    for (auto& c : mb.sub_mb_code) c = 0x15;
    for (auto& r : mb.ref_idx_cache[0]) r = 0;
    // This is the lower left 8x8 block, the third in order. With two references an index is one
    // inverted bit, so 0, 0, 1, 0 reads 1101.
    if (with_one) mb.ref_idx_cache[0][avce_grid(0, 2)] = 1;
    t.pe->mb_ref_count[0] = 2;
    t.pe->mb_addr = 0;
    cavlc_write_macroblock(t.pe.get());
    // A skip run of 0 comes first, then mb_type as ue(3) = 00100 or ue(4) = 00101, then four sub
    // types of ue(0). The shared tail is eight zero vector difference components and code number 0
    // for the empty cbp.
    const std::string head = with_one ? "1"
                                        "00100"
                                        "1111"
                                        "1101"
                                      : "1"
                                        "00101"
                                        "1111";
    EXPECT_EQ(head +
                  "11111111"
                  "1",
              t.bits())
        << with_one;
    EXPECT_EQ(with_one ? avce_shape_8x8 : avce_shape_8x8 | 0x20, mb.mb_shape);
  }
}

TEST(AvceCavlc, SkipRunsBeforeACodedMacroblockAndAtThePictureEnd) {
  Writer t(0);
  avce_macroblock& mb = t.pe->mb;
  t.pe->mb_ref_count[0] = 1;
  // Writer sets mb_count to 4, so address 3 is the last and its pending run is written at once
  // instead of waiting for a coded macroblock.
  for (int a = 0; a < 4; ++a) {
    t.pe->mb_addr = a;
    mb.skip_flag = a != 2;
    mb.mb_shape = a == 2 ? avce_shape_16x16 : avce_shape_16x16 | avce_shape_skip;
    mb.sub_mb_code[0] = 0x15;
    mb.cbp = 0;
    cavlc_write_macroblock(t.pe.get());
  }
  // ue(2), then P_L0_16x16 (ue 0), its mvd, cbp 0; at the end ue(1).
  EXPECT_EQ(
      "011"
      "1"
      "11"
      "1"
      "010",
      t.bits());
  EXPECT_EQ(0, t.pe->slice.skip_run);
}

TEST(AvceCavlc, PcmAlignsOnlyWhenNeeded) {
  for (int lead : {0, 3}) {
    Writer t;
    bs_put(t.w, (1u << lead) - 1, lead);
    t.pe->mb.mb_shape = avce_shape_pcm;
    for (int i = 0; i < 256; ++i) t.pe->src_y[i] = uint8_t(i);
    cavlc_write_macroblock(t.pe.get());
    const std::string s = t.bits();
    // ue(25), alignment zeros, then 256 + 128 samples.
    const std::string type = "000011010";
    // Both leads round up to 16 bits: 0 + 9 leaves 7 alignment zeros, 3 + 9 leaves 4.
    const int32_t aligned = (lead + 9 + 7) / 8 * 8;
    ASSERT_EQ(size_t(aligned + 384 * 8), s.size()) << lead;
    EXPECT_EQ(type, s.substr(size_t(lead), 9));
    EXPECT_EQ(std::string(size_t(aligned - lead - 9), '0'),
              s.substr(size_t(lead + 9), size_t(aligned - lead - 9)));
    EXPECT_EQ("00000001", s.substr(size_t(aligned + 8), 8));
    // A PCM macroblock counts as 16 levels in a block when a neighbour derives its nC.
    EXPECT_EQ(16, t.pe->mb.nnz_cache[2][avce_grid(3, 3)]);
  }
}

TEST(AvceCavlc, MonochromeIntraHasNoChromaMode) {
  for (int chroma : {0, 1}) {
    Writer t(2, chroma);
    avce_macroblock& mb = t.pe->mb;
    mb.mb_shape = avce_shape_i16x16;
    mb.intra16x16_mode = 2;
    mb.cbp = 0;
    // The DC block is written even when cbp is 0; with no levels and nC 0 it is the single bit 1.
    t.coeffs()->dc_count[0] = 0;
    t.pe->mb.nnz_cache[0][avce_grid(0, 0) - 1] = 0;
    cavlc_write_macroblock(t.pe.get());
    // mb_type 3, [intra_chroma_pred_mode 0], mb_qp_delta 0, empty DC.
    EXPECT_EQ(chroma ? "00100"
                       "1"
                       "1"
                       "1"
                     : "00100"
                       "1"
                       "1",
              t.bits())
        << chroma;
  }
}

}  // namespace
