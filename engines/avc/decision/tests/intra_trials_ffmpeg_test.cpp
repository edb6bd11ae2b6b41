// The intra 4x4 and 8x8 trial coders end to end: every macroblock of I
// and P pictures coded as Intra_4x4 or Intra_8x8 by the full
// rate-distortion choice or by the SAD choice, chroma by DC prediction, at QPs drawn per
// macroblock, written by the slice loop in CAVLC and CABAC; ffmpeg decodes the stream to exactly
// the reconstructed pictures.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "avce_api.h"
#include "decision/coder_state.h"
#include "decision/intra4x4_trial.h"
#include "decision/intra8x8_trial.h"
#include "decision/intra_chroma.h"
#include "decision/md_decide.h"
#include "decision/neighbours.h"
#include "estimate/cost_writers.h"
#include "hdtk_test/media.h"
#include "motion/intra_pred.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"
#include "picture/stages.h"
#include "picture_fixture.h"
#include "residual/residual_coders.h"
#include "support/avce_routines.h"
#include "support/decision_stage.h"
#include "support/shown_pictures.h"

namespace {

using namespace avce_picture_test;
using avce_test::collect;
using avce_test::shown;
namespace fs = std::filesystem;

uint8_t effort = 0x44;
bool use_8x8 = false;

int32_t texture(avce_encoder* e, uint8_t* planes[3], int32_t index) {
  if (index >= 4) return 0;
  for (int32_t y = 0; y < e->height; ++y)
    for (int32_t x = 0; x < e->width; ++x)
      planes[0][y * e->luma_pitch + x] =
          uint8_t(((x + 3 * index) * (y + 5) / 7 + 40 * ((x / 5 + y / 3) % 2)) & 255);
  for (int c = 1; c < 3; ++c)
    for (int32_t y = 0; y < e->chroma_height; ++y)
      for (int32_t x = 0; x < e->chroma_width; ++x)
        planes[c][y * e->chroma_pitch + x] = uint8_t(90 + 20 * c + ((x * c + y + index) & 31));
  return 1;
}

int32_t not_least = 0;

// The full choice kept the mode of least cost (the first of equal ones) for
// the last block, whose neighbours are all final: every allowed mode is
// coded and counted again from the same state, the kept one last so that
// the record ends as the trial left it.
void check_last_block(avce_picture_encoder* pe) {
  avce_macroblock& mb = pe->mb;
  const int32_t kept = mb.intra4x4_mode_cache[avce_grid(3, 3)];
  alignas(16) uint8_t preds[9 * 64];
  uint8_t allowed[9];
  const int32_t predicted =
      intra_pred_4x4_all(pe, preds, allowed, pe->rec_at_mb.p[0], pe->rec_at_mb.stride[0], 3, 3);
  const int32_t off = 16 * 12 + 12;
  auto cost_of = [&](int32_t mode) {
    avce_rt().block.diff_blk_4x4(pe->resid_y + off, pe->src_y + off, preds + 64 * mode);
    tq_code_luma4x4(pe, 12, 12, tq_intra, preds + 64 * mode);
    const int32_t ssd = avce_rt().block.ssd_blk_4x4(pe->src_y + off, pe->recon_y + off);
    mb.cbf_cache[0][4] &= uint8_t(~(1 << 4));
    avce_coder_state s;
    md_save_coder_state(pe, &s);
    const int32_t p0 = md_bit_position(pe);
    const int32_t code = mode == predicted ? -1 : mode < predicted ? mode : mode - 1;
    est_intra4x4_block_cost(pe, code, 3, 3);
    const int32_t bits = md_bit_position(pe) - p0;
    md_restore_coder_state(pe, &s);
    return int32_t(double(bits) * pe->rc.lambda_mode) + ssd;
  };
  int32_t least = INT_MAX, first = -1;
  for (int32_t m = 0; m < 9; ++m) {
    if (!allowed[m]) continue;
    const int32_t cost = cost_of(m);
    if (cost < least) least = cost, first = m;
  }
  if (first != kept) ++not_least;
  cost_of(kept);
}

int32_t bound_errors = 0;

// A bounded trial against its unbounded form: with the best cost one under
// what the trial costs in distortion alone it must give up, leaving nothing
// pending; with the best cost at exactly that distortion it must finish
// with the same record and reconstruction.
void check_bounded(avce_picture_encoder* pe, void (*unbounded)(avce_picture_encoder*),
                   void (*bounded)(avce_picture_encoder*)) {
  unbounded(pe);
  alignas(16) uint8_t record[avce_mb_trial_bytes], recon[256];
  std::memcpy(record, &pe->mb, sizeof(record));
  std::memcpy(recon, pe->recon_y, sizeof(recon));
  const int32_t d = avce_rt().block.ssd_blk_16x16(pe->src_y, pe->recon_y) +
                    pe->kernels.chroma_distortion(pe->src_cb, pe->recon_cb) +
                    pe->kernels.chroma_distortion(pe->src_cr, pe->recon_cr);
  pe->md_pending = 0;
  pe->md_best_cost = d - 1;
  bounded(pe);
  if (pe->md_pending) ++bound_errors;
  pe->md_best_cost = d;
  bounded(pe);
  if (!pe->md_pending || std::memcmp(record, &pe->mb, sizeof(record)) ||
      std::memcmp(recon, pe->recon_y, sizeof(recon)))
    ++bound_errors;
  pe->md_best_cost = INT_MAX;
}

int32_t intra4x4_stage(avce_picture_encoder* pe) {
  avce_macroblock& mb = pe->mb;
  mb_set_qp(pe, pe->mb_qp_next);
  pe->rc.lambda_mode = 2.6 * std::exp((mb.qp + pe->qp_bd_offset_y) / 7.0);
  pe->rc.lambda_motion = std::sqrt(pe->rc.lambda_mode);
  pe->intra_effort[0] = pe->intra_effort[1] = effort;
  md_load_neighbours(pe, pe->slice_type == 2 ? 0 : pe->slice_type == 0 ? 1 : 2);
  mb.cbp = 0;
  mb.skip_flag = 0;
  for (auto& d : mb.dc_cbf) d = 0;
  for (auto& d : mb.pred_dir) d = -1;
  for (int l = 0; l < 2; ++l)
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 4; ++x) {
        mb.ref_idx_cache[l][avce_grid(x, y)] = -1;
        mb.mv_cache[l][avce_grid(x, y)][0] = mb.mv_cache[l][avce_grid(x, y)][1] = 0;
      }
  md_correct_neighbours_intra(pe);
  mb.intra_chroma_mode = 0;
  intra_pred_chroma(pe, &pe->rec_at_mb);
  tq_code_chroma(pe);
  const avce_mb_planes& at = pe->rec_at_mb;
  for (int32_t r = 0; r < pe->mb_height_c; ++r) {
    std::memcpy(at.p[1] + r * at.stride[1], pe->recon_cb + 16 * r, size_t(pe->mb_width_c));
    std::memcpy(at.p[2] + r * at.stride[2], pe->recon_cr + 16 * r, size_t(pe->mb_width_c));
  }
  // With the 8x8 transform, 4x4 and 8x8 macroblocks alternate, so that
  // both predict their modes across the other kind.
  if (use_8x8 && (pe->mb_addr + pe->mb_y) % 2) {
    if (effort == 0x44)
      check_bounded(pe, md_intra8x8, md_intra8x8_bounded);
    else
      md_intra8x8(pe);
    return 0;
  }
  md_intra4x4(pe);
  if (effort == 0x44) check_last_block(pe);
  return 0;
}

// The full search as the slice loop's stage; the committed macroblock must
// cost what the search says it kept.
int32_t wrong_commits = 0;
bool with_pcm = false;
std::set<int> shapes;

int32_t full_search_stage(avce_picture_encoder* pe) {
  pe->rc.lambda_mode = 2.6 * std::exp((pe->mb_qp_next + pe->qp_bd_offset_y) / 7.0);
  pe->rc.lambda_motion = std::sqrt(pe->rc.lambda_mode);
  if (with_pcm) pe->try_pcm = 1;
  // The intra trials alone, in P pictures too.
  pe->try_p_skip = pe->try_direct = pe->try_16x16 = pe->try_16x8 = pe->try_8x16 = pe->try_8x8 = 0;
  const int32_t cost = md_full_search_stage(pe);
  shapes.insert(pe->mb.mb_shape);
  if (!pe->md_evaluated) return cost;
  alignas(16) uint8_t rec[3][256];
  const avce_mb_planes& at = pe->rec_at_mb;
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < (c ? pe->mb_height_c : 16); ++y)
      std::memcpy(rec[c] + 16 * y, at.p[c] + y * at.stride[c], c ? size_t(pe->mb_width_c) : 16);
  int32_t d = 0;
  if (pe->mb.mb_shape != avce_shape_pcm)
    d = avce_rt().block.ssd_blk_16x16(pe->src_y, rec[0]) +
        pe->kernels.chroma_distortion(pe->src_cb, rec[1]) +
        pe->kernels.chroma_distortion(pe->src_cr, rec[2]);
  const int32_t bits = md_count_macroblock(pe);
  if (int32_t(double(bits) * pe->rc.lambda_mode) + d != cost) ++wrong_commits;
  return cost;
}

struct Case {
  const char* name;
  int cabac;
  uint8_t effort;  // 0: the full search with the preset's methods
  int t8x8;
  bool pcm = false;
};

class IntraTrialDecode : public ::testing::TestWithParam<Case> {};

TEST_P(IntraTrialDecode, DecoderFramesEqualTheReconstruction) {
  const Case& c = GetParam();
  Source src;
  avce_encoder_param p = source_record(src);
  p.input_picture = texture;
  p.anchor_distance = 1;
  p.gop_length = 4;
  p.cabac = c.cabac;
  p.transform_8x8 = c.t8x8;
  if (c.t8x8) p.profile_idc = 100;
  avce_preset preset{};
  preset.level = c.effort ? 3 : 1;
  preset.recon_picture = reinterpret_cast<void*>(&collect);
  p.preset = reinterpret_cast<intptr_t>(&preset);
  avce_test::decision_mix = avce_test::DecisionMix{};
  avce_test::decision_mix.qp_low = 10;
  avce_test::decision_mix.qp_high = 40;
  avce_stages.decide_mb = c.effort ? intra4x4_stage : full_search_stage;
  avce_stages.rc_mb_qp = avce_test::decision_qp;
  avce_stages.code_slice = slice_encode;
  effort = c.effort;
  use_8x8 = c.t8x8 != 0;
  not_least = 0;
  bound_errors = 0;
  wrong_commits = 0;
  with_pcm = c.pcm;
  shapes.clear();
  shown.clear();
  std::vector<uint8_t> stream;
  {
    Encoder enc(p, &src);
    ASSERT_TRUE(enc.e) << enc.result;
    for (const Unit& u : code_single(enc.e))
      stream.insert(stream.end(), u.bytes.begin(), u.bytes.end());
  }
  avce_stages = avce_default_stages();
  EXPECT_EQ(0, not_least);
  EXPECT_EQ(0, bound_errors);
  EXPECT_EQ(0, wrong_commits);
  // Every intra kind the search may choose was chosen somewhere.
  if (!c.effort) {
    EXPECT_TRUE(shapes.count(avce_shape_i16x16) && shapes.count(avce_shape_i4x4));
  }
  if (!c.effort && c.t8x8) {
    EXPECT_TRUE(shapes.count(avce_shape_i8x8));
  }
  ASSERT_EQ(4u, shown.size());
  fs::path file = hdtk_test::mediaDir() / "avce_intra4x4" / (std::string(c.name) + ".264");
  fs::create_directories(file.parent_path());
  hdtk_test::writeFileAtomic(file, stream);
  fs::path yuv = file;
  yuv.replace_extension(".out.yuv");
  std::string out;
  ASSERT_EQ(0, hdtk_test::runCommand("ffmpeg -hide_banner -nostdin -y -v error -xerror -i " +
                                         hdtk_test::shellQuote(file.string()) +
                                         " -f rawvideo -pix_fmt yuv420p " +
                                         hdtk_test::shellQuote(yuv.string()) + " 2>&1",
                                     &out))
      << out;
  const std::vector<uint8_t> decoded = hdtk_test::readFile(yuv);
  fs::remove(yuv);
  const size_t n = shown[0].size();
  ASSERT_EQ(shown.size() * n, decoded.size());
  for (size_t i = 0; i < shown.size(); ++i)
    EXPECT_TRUE(std::equal(shown[i].begin(), shown[i].end(), decoded.begin() + long(i * n)))
        << "frame " << i;
}

const Case kCases[] = {
    {"cavlc_rd", 0, 0x44, 0},       {"cavlc_sad", 0, 0x42, 0},
    {"cavlc_rd_t8x8", 0, 0x44, 2},  {"cavlc_sad_t8x8", 0, 0x42, 2},
    {"cabac_rd", 1, 0x44, 0},       {"cabac_sad", 1, 0x40, 0},
    {"cabac_rd_t8x8", 1, 0x44, 2},  {"cabac_sad_t8x8", 1, 0x45, 2},
    {"cavlc_full_search", 0, 0, 0}, {"cavlc_full_search_t8x8_pcm", 0, 0, 2, true},
    {"cabac_full_search", 1, 0, 0}, {"cabac_full_search_t8x8_pcm", 1, 0, 2, true},
};

INSTANTIATE_TEST_SUITE_P(Methods, IntraTrialDecode, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
