// Count = write on single macroblocks: random decisions, neighbour caches
// and coefficient lists of every macroblock kind, counted by the cost
// writers and then written by the entropy writers from the same state. The
// bit position must grow by the same amount, and under CABAC the context
// states and the range must end alike; the caches later macroblocks read
// must hold the same values.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "cabac/cabac_contexts.h"
#include "cabac/cabac_macroblock.h"
#include "coder_state.h"
#include "estimate/cost_writers.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"
#include "random_record.h"
#include "residual/cavlc.h"
#include "residual/coeff_area.h"
#include "residual/residual_coders.h"

namespace {

using avce_est_test::CoderState;
using avce_est_test::Config;
using avce_est_test::Fixture;
using avce_est_test::position;
using avce_est_test::random_macroblock;

class RecordCount : public ::testing::TestWithParam<Config> {};

TEST_P(RecordCount, CountEqualsWrite) {
  const Config& c = GetParam();
  Fixture f(c);
  avce_picture_encoder* pe = f.pe.get();
  // A fixed seed repeats the same macroblocks on each run. Configurations that differ only in
  // partitions, transform or escapes share it: cavlc_p_420 and cavlc_p_partitions both get 17.
  std::mt19937 rng(7 + c.slice_type + 10 * c.chroma + 100 * c.cabac);
  CoderState before;
  auto after_count = std::make_unique<avce_macroblock>();
  uint8_t ctx_counted[479];
  for (int n = 0; n < 600; ++n) {
    random_macroblock(rng, pe, c);
    f.rewind();
    // In the other rounds the run left by the previous write carries on, as it would within a
    // slice. The CABAC test comes first, so those configurations spend no draw here.
    if (!c.cabac && rng() % 3 == 0) pe->slice.skip_run = int32_t(rng() % 5);
    // The saved state has to include the restarted writers and the drawn skip run, since both the
    // count and the write start from it.
    before.save(pe);
    const int32_t p0 = position(pe);
    est_macroblock(pe);
    const int32_t counted = position(pe) - p0;
    ASSERT_EQ(0, pe->est_bits);
    // Whatever the count left must be copied out before the restore below puts the starting state
    // back.
    const uint32_t range = pe->slice_writer.range;
    std::memcpy(ctx_counted, pe->cabac_ctx, sizeof(ctx_counted));
    *after_count = pe->mb;
    const int32_t run = pe->slice.skip_run;
    const int32_t delta = pe->mb_qp_delta;
    before.restore(pe);

    // The write needs the QP delta and the skip flag settled first. The count was given neither,
    // so the delta and skip flag comparisons below check that it reached the same values itself.
    mb_qp_delta_fix(pe);
    mb_set_skip_flag(pe);
    const int32_t w0 = position(pe);
    mb_entropy_write(pe);
    const avce_macroblock& mb = pe->mb;
    const std::string what = "macroblock " + std::to_string(n) + " shape " +
                             std::to_string(mb.mb_shape) + " cbp " + std::to_string(mb.cbp);
    // Each side is measured from its own start, so only the growth is compared. The text names the
    // round, shape and cbp, enough to find the failing macroblock again.
    ASSERT_EQ(position(pe) - w0, counted) << what;
    ASSERT_EQ(pe->mb_qp_delta, delta) << what;
    ASSERT_EQ(mb.skip_flag, after_count->skip_flag) << what;
    if (c.cabac) {
      ASSERT_EQ(pe->slice_writer.range, range) << what;
      ASSERT_EQ(0, std::memcmp(pe->cabac_ctx, ctx_counted, sizeof(ctx_counted))) << what;
      ASSERT_EQ(0, std::memcmp(mb.mvd_cache, after_count->mvd_cache, sizeof(mb.mvd_cache))) << what;
      ASSERT_EQ(0, std::memcmp(mb.cbf_cache, after_count->cbf_cache, sizeof(mb.cbf_cache))) << what;
      ASSERT_EQ(0, std::memcmp(mb.dc_cbf, after_count->dc_cbf, sizeof(mb.dc_cbf))) << what;
    } else {
      // A skipped CAVLC macroblock only lengthens the run and its bits come later, so equal bit
      // counts alone would not reveal a run that differs.
      ASSERT_EQ(pe->slice.skip_run, run) << what;
      ASSERT_EQ(0, std::memcmp(mb.nnz_cache, after_count->nnz_cache, sizeof(mb.nnz_cache))) << what;
      ASSERT_EQ(mb.mb_shape, after_count->mb_shape) << what;  // P_8x8ref0 alike
    }
  }
}

// The values follow the field order of Config: slice type, chroma, CABAC, partitions, 8x8
// transform, escapes. Partitions are set only in CAVLC rows, as the fixture ignores them under
// CABAC.
const Config kConfigs[] = {
    {"cavlc_i_420", 2, 1, false, false, true, false},
    {"cavlc_p_420", 0, 1, false, false, true, false},
    {"cavlc_b_420", 1, 1, false, false, true, false},
    {"cavlc_p_422_escapes", 0, 2, false, false, true, true},
    {"cavlc_b_mono", 1, 0, false, false, false, false},
    {"cavlc_i_escapes", 2, 1, false, false, false, true},
    {"cavlc_p_partitions", 0, 1, false, true, true, true},
    {"cavlc_b_422_partitions", 1, 2, false, true, false, false},
    {"cabac_i_420", 2, 1, true, false, true, false},
    {"cabac_p_420", 0, 1, true, false, true, false},
    {"cabac_b_420", 1, 1, true, false, true, true},
    {"cabac_p_422", 0, 2, true, false, true, false},
    {"cabac_b_422_escapes", 1, 2, true, false, false, true},
    {"cabac_i_mono", 2, 0, true, false, true, false},
};

INSTANTIATE_TEST_SUITE_P(Kinds, RecordCount, ::testing::ValuesIn(kConfigs),
                         [](const ::testing::TestParamInfo<Config>& i) {
                           // GoogleTest uses this as the test's suffix, so the names above must be
                           // unique and hold only letters, digits and underscores.
                           return std::string(i.param.name);
                         });

}  // namespace
