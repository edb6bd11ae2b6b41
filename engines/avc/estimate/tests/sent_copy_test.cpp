// Trials keep and take back only the coefficient records a macroblock
// sends. The writers and the counts must read nothing else: random
// macroblocks of every kind are counted and written once from their own
// coefficient area, and again from another macroblock's area with only
// the sent parts copied over it; bits, coder state and bytes must agree.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "coder_state.h"
#include "decision/macroblock.h"
#include "estimate/cost_writers.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"
#include "random_record.h"
#include "residual/coeff_copy.h"
#include "residual/residual_coders.h"

namespace {

using avce_est_test::CoderState;
using avce_est_test::Config;
using avce_est_test::Fixture;
using avce_est_test::position;
using avce_est_test::random_macroblock;

// What a count and a write of the macroblock leave: the counted bits, the
// written bits, the bytes written and the coder's state after the write.
struct Outcome {
  int32_t counted = 0, written = 0;
  std::vector<uint8_t> bytes;
  uint32_t range = 0, low = 0;
  int32_t bits_left = 0, bit_acc = 0;
};

int32_t count(avce_picture_encoder* pe, const CoderState& start) {
  start.restore(pe);
  const int32_t c0 = position(pe);
  est_macroblock(pe);
  return position(pe) - c0;
}

// The write fixes the QP of a macroblock that sends no delta, so the
// counts, which read it, come first.
Outcome write(avce_picture_encoder* pe, const CoderState& start, int32_t counted) {
  Outcome o;
  o.counted = counted;
  start.restore(pe);
  // What the write carries to the next macroblock goes back too.
  const int32_t qp_prev = pe->mb_qp_prev, delta_prev = pe->mb_qp_delta_prev;
  mb_qp_delta_fix(pe);
  mb_set_skip_flag(pe);
  const int32_t w0 = position(pe);
  const avce_bit_writer* bw = pe->slice.slice_writer;
  const int32_t b0 = bw->byte_pos;
  mb_entropy_write(pe);
  o.written = position(pe) - w0;
  o.bytes.assign(bw->buffer + b0, bw->buffer + bw->byte_pos);
  o.range = pe->slice_writer.range;
  o.low = pe->slice_writer.low;
  o.bits_left = pe->slice_writer.bits_left;
  o.bit_acc = int32_t(bw->bit_acc);
  pe->mb_qp_prev = qp_prev;
  pe->mb_qp_delta_prev = delta_prev;
  return o;
}

class SentCopy : public ::testing::TestWithParam<Config> {};

TEST_P(SentCopy, WritersReadOnlyTheSentRecords) {
  const Config& c = GetParam();
  Fixture f(c);
  avce_picture_encoder* pe = f.pe.get();
  pe->chroma_4x4_count = c.chroma ? 4 << (c.chroma - 1) : 0;
  pe->mb_record_size = 1292 + 136 * pe->chroma_4x4_count;
  std::mt19937 rng(5 + c.slice_type + 10 * c.chroma + 100 * c.cabac);
  CoderState start;
  const size_t area = sizeof(pe->mb.coeffs);
  std::vector<uint8_t> other(area), own(area);
  int32_t partial = 0;
  for (int n = 0; n < 400; ++n) {
    // Another macroblock's lists: valid counts, other values.
    random_macroblock(rng, pe, c);
    std::memcpy(other.data(), pe->mb.coeffs, area);
    random_macroblock(rng, pe, c);
    std::memcpy(own.data(), pe->mb.coeffs, area);
    f.rewind();
    start.save(pe);
    CoderState copied;
    copied.save(pe);
    avce_macroblock& kept = *copied.mb;
    std::memcpy(kept.coeffs, other.data(), area);
    const bool i16 = kept.mb_shape == avce_shape_i16x16;
    if (kept.mb_shape != avce_shape_pcm && (kept.cbp || i16)) {
      tq_copy_sent(tq_mb_coeffs(&kept), reinterpret_cast<const avce_coeffs*>(own.data()), i16,
                   kept.cbp, 2 * pe->chroma_4x4_count);
      partial += (kept.cbp & 15) != 15 || kept.cbp < 32;
    }
    const int32_t whole_bits = count(pe, start), sent_bits = count(pe, copied);
    const Outcome whole = write(pe, start, whole_bits);
    const Outcome sent = write(pe, copied, sent_bits);
    const std::string what = "macroblock " + std::to_string(n) + " shape " +
                             std::to_string(kept.mb_shape) + " cbp " + std::to_string(kept.cbp);
    ASSERT_EQ(whole.counted, sent.counted) << what;
    ASSERT_EQ(whole.written, sent.written) << what;
    ASSERT_EQ(whole.bytes, sent.bytes) << what;
    ASSERT_EQ(whole.range, sent.range) << what;
    ASSERT_EQ(whole.low, sent.low) << what;
    ASSERT_EQ(whole.bits_left, sent.bits_left) << what;
    ASSERT_EQ(whole.bit_acc, sent.bit_acc) << what;
  }
  EXPECT_GT(partial, 0);
}

const Config kConfigs[] = {
    {"cavlc_i_420", 2, 1, false, false, true, false},
    {"cavlc_p_420", 0, 1, false, false, true, false},
    {"cavlc_b_422", 1, 2, false, false, true, false},
    {"cavlc_p_mono", 0, 0, false, false, false, false},
    {"cabac_i_420", 2, 1, true, false, true, false},
    {"cabac_p_420", 0, 1, true, false, true, false},
    {"cabac_b_420", 1, 1, true, false, true, true},
    {"cabac_p_422", 0, 2, true, false, true, false},
    {"cabac_i_mono", 2, 0, true, false, true, false},
};

INSTANTIATE_TEST_SUITE_P(Kinds, SentCopy, ::testing::ValuesIn(kConfigs),
                         [](const ::testing::TestParamInfo<Config>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
