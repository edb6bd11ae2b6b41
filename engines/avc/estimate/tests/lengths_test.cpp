// The code lengths and the dry-run step at their edges: the length rules
// against the bit writer over whole ranges and at the values where a code
// grows, the dry run against the arithmetic coder on random bins, and
// whole-macroblock counts whose size follows from the syntax alone.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "cabac/cabac.h"
#include "cabac/cabac_contexts.h"
#include "coder_state.h"
#include "estimate/cabac_dry_run.h"
#include "estimate/cavlc_lengths.h"
#include "estimate/cost_writers.h"
#include "random_record.h"
#include "residual/cavlc.h"
#include "residual/coeff_area.h"
#include "residual/residual_coders.h"

namespace {

using namespace avce_est_test;

template <class F>
int32_t written_bits(F&& put) {
  static std::vector<uint8_t> buf(1 << 16);
  avce_bit_writer w;
  bs_init(&w, buf.data(), int32_t(buf.size()));
  put(&w);
  return bs_bit_pos(&w);
}

TEST(Lengths, ExpGolombAtTheirEdges) {
  struct {
    uint32_t v;
    int32_t bits;
  } ue[] = {{0, 1}, {1, 3}, {2, 3}, {30, 9}, {31, 11}, {32, 11}, {63, 13}, {8190, 25}, {8191, 27}};
  for (auto& c : ue) EXPECT_EQ(c.bits, est_ue_bits(c.v)) << c.v;
  struct {
    int32_t v;
    int32_t bits;
  } se[] = {{0, 1}, {1, 3}, {-1, 3}, {1023, 21}, {-1023, 21}, {1024, 23}, {-1024, 23}};
  for (auto& c : se) EXPECT_EQ(c.bits, est_se_bits(c.v)) << c.v;
  for (uint32_t v = 0; v < 70000; v += v < 5000 ? 1 : 7)
    ASSERT_EQ(written_bits([&](avce_bit_writer* w) { bs_put_ue(w, v); }), est_ue_bits(v)) << v;
  for (uint32_t v : {1u << 20, (1u << 24) - 2, 0x7FFFFFFFu, 0xFFFFFFFEu})
    ASSERT_EQ(written_bits([&](avce_bit_writer* w) { bs_put_ue(w, v); }), est_ue_bits(v)) << v;
  for (int32_t v = -70000; v < 70000; v += 3)
    ASSERT_EQ(written_bits([&](avce_bit_writer* w) { bs_put_se(w, v); }), est_se_bits(v)) << v;
}

TEST(Lengths, LevelsWithTheirEscapes) {
  // suffixLength 0: 13 or 14 bits for 7 by the sign, 19 for 8..15, 28 from
  // 16 to 2063, 30 at 2064 (magnitudes after the reduction by one).
  struct {
    uint32_t m, negative;
    int32_t bits;
  } zero[] = {{7, 0, 13},  {7, 1, 14},    {8, 0, 19},    {15, 1, 19},
              {16, 0, 28}, {2063, 1, 28}, {2064, 0, 30}, {2064, 1, 30}};
  for (auto& c : zero) EXPECT_EQ(c.bits, cavlc_level_bits(c.m, c.negative, 0)) << c.m;
  for (int32_t n = 0; n <= 6; ++n)
    for (uint32_t m = 1; m < 40000; m += m < 3000 ? 1 : 11)
      for (uint32_t s = 0; s < 2; ++s) {
        const int32_t w = written_bits([&](avce_bit_writer* b) {
          if (n == 0)
            cavlc_write_level0(b, m, s);
          else
            cavlc_write_level(b, m, s, n);
        });
        ASSERT_EQ(w, cavlc_level_bits(m, s, n)) << "m " << m << " sign " << s << " n " << n;
      }
}

TEST(DryRun, StepsAtTheirEdges) {
  avce_cabac c{};
  c.range = 510;
  c.bits_left = 17;
  avce_cabac_dry d{&c};
  // An MPS that leaves at least 256 costs nothing.
  uint8_t s = 0;  // pStateIdx 0, MPS 0: rLPS 240 in the top quarter
  cabac_encode_decision(&d, 0, &s);
  EXPECT_EQ(17, c.bits_left);
  EXPECT_EQ(270u, c.range);
  // An LPS in the state with rLPS 2 costs 7 bits.
  c.range = 300;
  uint8_t last = 126;
  cabac_encode_decision(&d, 1, &last);
  EXPECT_EQ(10, c.bits_left);
  EXPECT_EQ(256u, c.range);
  // Nothing is taken out: the count runs on below zero.
  for (int i = 0; i < 40; ++i) cabac_encode_decision(&d, 1, &s);
  EXPECT_LT(c.bits_left, 0);
  EXPECT_GE(c.range, 256u);
}

TEST(DryRun, MovesLikeTheCoder) {
  std::mt19937 rng(3);
  std::vector<uint8_t> buf(1 << 20);
  avce_cabac coder{};
  cabac_attach(&coder, buf.data(), int32_t(buf.size()) - bs_spare_bytes);
  cabac_init_engine(&coder);
  uint8_t states[2][64];
  for (int i = 0; i < 64; ++i) states[0][i] = states[1][i] = uint8_t(rng() % 126);
  for (int round = 0; round < 2000; ++round) {
    avce_cabac counted = coder;
    const int32_t p0 = cabac_bit_count(&coder);
    std::vector<uint32_t> ops;
    for (int k = int(rng() % 60); k > 0; --k) ops.push_back(rng());
    avce_cabac_dry dry{&counted};
    for (uint32_t op : ops) {
      const int32_t bin = (op >> 8) & 1, slot = int32_t(op >> 16) & 63;
      // Mostly the likely value, as real bins are.
      const int32_t v = (op & 7) ? states[1][slot] & 1 : bin;
      switch (op & 0xF0) {
        case 0x00:
          cabac_encode_bypass(&dry, bin);
          cabac_encode_bypass(&coder, bin);
          break;
        case 0x10:
          cabac_encode_terminate(&dry, 0);
          cabac_encode_terminate(&coder, 0);
          break;
        default:
          cabac_encode_decision(&dry, v, &states[0][slot]);
          cabac_encode_decision(&coder, v, &states[1][slot]);
      }
    }
    ASSERT_EQ(cabac_bit_count(&coder) - p0, cabac_bit_count(&counted) - p0) << round;
    ASSERT_EQ(coder.range, counted.range) << round;
    ASSERT_EQ(0, std::memcmp(states[0], states[1], 64)) << round;
    if (coder.bw.byte_pos > (1 << 19)) {
      cabac_attach(&coder, buf.data(), int32_t(buf.size()) - bs_spare_bytes);
      cabac_init_engine(&coder);
    }
  }
}

// Whole macroblocks whose count the syntax fixes.
class MacroblockEdges : public ::testing::Test {
 protected:
  Config cfg{"edges", 0, 1, false, false, false, false};
  std::unique_ptr<Fixture> f;
  avce_picture_encoder* pe = nullptr;
  void start(int slice_type, bool cabac) {
    cfg.slice_type = slice_type;
    cfg.cabac = cabac;
    f = std::make_unique<Fixture>(cfg);
    pe = f->pe.get();
    std::mt19937 rng(1);
    random_macroblock(rng, pe, cfg);
    pe->mb.field_flag_coded = 0;
    pe->slice.skip_run = 0;
  }
  int32_t count() {
    const int32_t p0 = position(pe);
    est_macroblock(pe);
    return position(pe) - p0;
  }
};

TEST_F(MacroblockEdges, SkippedMacroblocks) {
  start(0, false);
  pe->mb.mb_shape = avce_shape_16x16 | avce_shape_skip;
  pe->mb_count = 40;
  pe->mb_addr = 10;
  pe->slice.skip_run = 4;
  EXPECT_EQ(0, count());
  EXPECT_EQ(5, pe->slice.skip_run);
  pe->mb_addr = 39;  // the last of the picture pays the run
  EXPECT_EQ(est_ue_bits(6), count());
  EXPECT_EQ(0, pe->slice.skip_run);
  // Under CABAC one context-coded bin: only a skip flag state may move.
  start(0, true);
  pe->mb.mb_shape = avce_shape_16x16 | avce_shape_skip;
  uint8_t before[479];
  std::memcpy(before, pe->cabac_ctx, sizeof(before));
  const int32_t bits = count();
  EXPECT_LE(bits, 7);
  for (int32_t slot = 0; slot < 479; ++slot) {
    if (slot >= cabac_slot_skip && slot <= cabac_slot_skip + 2) continue;
    ASSERT_EQ(before[slot], pe->cabac_ctx[slot]) << slot;
  }
}

TEST_F(MacroblockEdges, DirectWithoutResidual) {
  start(1, false);
  avce_macroblock& mb = pe->mb;
  mb.mb_shape = avce_shape_direct;
  mb.cbp = 0;
  for (auto& c : mb.sub_mb_code) c = 0x80 | 0x14 | 3;
  pe->skip_forbidden = 0;
  EXPECT_EQ(0, count());
  EXPECT_EQ(1, mb.skip_flag);
  // Where it may not be skipped: skip run, mb_type 0 and the cbp code 0,
  // no mb_qp_delta.
  pe->slice.skip_run = 0;
  pe->skip_forbidden = 1;
  mb.qp = 30;
  pe->mb_qp_prev = 20;
  EXPECT_EQ(1 + 1 + 1, count());
  EXPECT_EQ(0, pe->mb_qp_delta);
}

TEST_F(MacroblockEdges, QpDeltaWrapsAndIntra16x16AlwaysSendsIt) {
  start(2, false);
  avce_macroblock& mb = pe->mb;
  mb.mb_shape = avce_shape_i16x16;
  mb.cbp = 0;
  mb.qp = 51;
  pe->mb_qp_prev = 0;
  tq_mb_coeffs(&mb)->dc_count[0] = 0;
  mb.nnz_cache[0][avce_grid(0, 0) - 1] = 0xFF;
  mb.nnz_cache[0][avce_grid(0, 0) - 6] = 0xFF;
  mb.intra16x16_mode = 0;
  mb.intra_chroma_mode = 0;
  // mb_type 1, chroma mode 0, mb_qp_delta -1, an empty DC block at nC 0.
  EXPECT_EQ(est_ue_bits(1) + 1 + 3 + 1, count());
  EXPECT_EQ(-1, pe->mb_qp_delta);
}

TEST_F(MacroblockEdges, PcmAlignsAndCarriesItsSamples) {
  start(2, false);
  pe->mb.mb_shape = avce_shape_pcm;
  pe->mb.cbp = 0x2F;
  for (int32_t pending = 0; pending < 8; ++pending) {
    bs_init(&f->bw[0], f->buf[0].data(), int32_t(f->buf[0].size()));
    bs_put(&f->bw[0], 0, pending + 8);
    // mb_type 25 (9 bits), the zero bits to the boundary, 3072 sample bits.
    const int32_t align = (8 - (pending + 9) % 8) % 8;
    EXPECT_EQ(9 + align + 3072, count()) << pending;
  }
}

}  // namespace
