// The full rate-distortion decision with its inter trials end to end: P and
// B pictures (and the I pictures between them) decided at preset level 1
// on the picture-level search's results, at QPs drawn per macroblock,
// written by the slice loop in CAVLC and CABAC over frame, field and MBAFF
// pictures; ffmpeg decodes every stream to exactly the reconstructed
// pictures. Each inter trial switch is also tried alone (with intra 16x16
// beside it, so that every macroblock has a trial), with the preset
// switches for the sub-partition choice and the 16x16 directions, and on
// noise at QP 0 without the I_PCM trial, where macroblocks over the size
// limit go out as I_PCM through the write's roll-back. The engine cases
// run the default stages alone (pre-search, rate control, decision).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "avce_api.h"
#include "decision/md_decide.h"
#include "hdtk_test/media.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"
#include "picture/stages.h"
#include "picture_fixture.h"
#include "support/decision_stage.h"
#include "support/motion_decision_stage.h"
#include "support/shown_pictures.h"

namespace {

using namespace avce_picture_test;
namespace fs = std::filesystem;

using avce_test::collect;
using avce_test::shown;

bool noise = false;
// Every third macroblock of frame pictures is marked as one that may not
// be skipped, as the set-up marks bottom macroblocks of MBAFF pairs (which
// these small pictures seldom meet; an MBAFF pair cannot be marked here,
// since its final write sets the flag again from the pair's own coding).
bool forbid = false;

// A texture moving by a few samples a picture (with a still band), or
// noise.
int32_t frames(avce_encoder* e, uint8_t* planes[3], int32_t index) {
  if (index >= 6) return 0;
  auto value = [&](int32_t x, int32_t y, int32_t c) {
    if (noise) {
      uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(index) * 83492791u ^
                   uint32_t(c) * 2654435761u;
      h = (h ^ (h >> 13)) * 0x5bd1e995u;
      return uint8_t(h >> 24);
    }
    const int32_t m = y < 16 ? 0 : index;
    return uint8_t(110 + 50 * ((x + 3 * m) / 8 % 2) + ((x * 5 + y * 3 + c * 40 + m) & 31) -
                   ((y + 2 * m) & 16));
  };
  for (int32_t y = 0; y < e->height; ++y)
    for (int32_t x = 0; x < e->width; ++x) planes[0][y * e->luma_pitch + x] = value(x, y, 0);
  for (int c = 1; c < 3; ++c)
    for (int32_t y = 0; y < e->chroma_height; ++y)
      for (int32_t x = 0; x < e->chroma_width; ++x)
        planes[c][y * e->chroma_pitch + x] = value(x, y, c);
  return 1;
}

// Inter trial switches by bit: P skip, direct, 16x16, 16x8, 8x16, 8x8,
// sub-8x8; -1 leaves the picture's own.
int32_t switches = -1;
bool pcm_trial = true;
int32_t pcm_written = 0, inter_written = 0, forbidden_seen = 0;
int32_t skipped_forbidden = 0, skips = 0, inter_mbs = 0;
std::set<int> shapes;

int32_t level1_stage(avce_picture_encoder* pe) {
  const double k = pe->slice_type == 0 ? 2.0 : pe->slice_type == 1 ? 0.7 : 2.6;
  pe->rc.lambda_mode = k * std::exp((pe->mb_qp_next + pe->qp_bd_offset_y) / 7.0);
  pe->rc.lambda_motion = std::sqrt(pe->rc.lambda_mode);
  pe->try_pcm = pcm_trial;
  if (switches >= 0) {
    uint8_t* s[7] = {&pe->try_p_skip, &pe->try_direct, &pe->try_16x16, &pe->try_16x8,
                     &pe->try_8x16,   &pe->try_8x8,    &pe->try_sub8x8};
    for (int i = 0; i < 7; ++i) *s[i] = uint8_t((switches >> i) & 1);
    pe->try_intra16x16 = 1;
    pe->try_intra4x4 = pe->try_intra8x8 = 0;
  }
  if (pe->slice_type != 2) avce_test::motion_prepare(pe);
  if (forbid && pe->mb_addr % 3 == 0) pe->skip_forbidden = 1;
  const int32_t cost = md_full_search_stage(pe);
  const avce_macroblock& mb = pe->mb;
  forbidden_seen += pe->skip_forbidden != 0;
  shapes.insert(mb.mb_shape);
  if ((mb.mb_shape & 0xC0) == 0) ++inter_mbs;
  if (pe->slice_type == 0 && (mb.mb_shape & 0xC0) == 0 && (mb.mb_shape & avce_shape_skip)) {
    ++skips;
    if (pe->skip_forbidden) ++skipped_forbidden;
  }
  return cost;
}

struct Case {
  const char* name = "";
  int cabac = 0;
  int interlace = 0, field_coding = 0, mbaff = 0;
  int t8x8 = 0;
  int32_t switches = -1;
  int32_t words[3] = {0, 1, 1};  // preset words 6, 7, 8
  bool noise = false;
  // Every third macroblock is marked as one that may not be skipped, as the
  // set-up marks bottom macroblocks of MBAFF pairs (which these small
  // pictures seldom meet).
  bool forbid = false;
  // The engine's own stages: its pre-search, rate control and the default
  // decision of the preset level.
  bool engine = false;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class InterDecisionDecode : public ::testing::TestWithParam<Case> {};

TEST_P(InterDecisionDecode, DecoderFramesEqualTheReconstruction) {
  const Case& c = GetParam();
  Source src;
  src.width = 64;
  src.height = 64;
  avce_encoder_param p = source_record(src);
  p.input_picture = frames;
  noise = c.noise;
  forbid = c.forbid;
  p.max_num_ref_frames = 2;
  p.anchor_distance = 3;
  p.gop_length = 6;
  avce_test::set_coding_tools(&p, {c.cabac, c.interlace, c.field_coding, c.mbaff, 1, c.t8x8});
  avce_preset preset{};
  preset.level = 1;
  preset.recon_picture = reinterpret_cast<void*>(&collect);
  for (int i = 0; i < 3; ++i) preset.word6_24[i] = c.words[i];
  p.preset = reinterpret_cast<intptr_t>(&preset);
  avce_test::decision_mix = avce_test::DecisionMix{};
  avce_test::decision_mix.qp_low = c.noise ? 0 : 16;
  avce_test::decision_mix.qp_high = c.noise ? 1 : 38;
  if (!c.engine) {
    avce_stages.decide_mb = level1_stage;
    avce_stages.rc_mb_qp = avce_test::decision_qp;
    avce_stages.code_slice = slice_encode;
  } else {
    p.bit_rate = 2000000;
  }
  switches = c.switches;
  pcm_trial = !c.noise;
  skipped_forbidden = skips = inter_mbs = pcm_written = inter_written = forbidden_seen = 0;
  mb_write_probe = [](avce_picture_encoder* pe, int32_t after) {
    if (after && pe->mb.mb_shape == avce_shape_pcm) ++pcm_written;
    if (after && (pe->mb.mb_shape & 0xC0) == 0) ++inter_written;
  };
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
  mb_write_probe = [](avce_picture_encoder*, int32_t) {};
  EXPECT_EQ(0, skipped_forbidden);
  if (c.forbid) {
    EXPECT_GT(forbidden_seen, 0);
  }
  EXPECT_GT(c.engine ? inter_written : inter_mbs, 0);
  // The still band of frame macroblocks is skipped.
  if ((c.switches == -1 || c.switches == 1) && c.mbaff != 1 && !c.noise && !c.engine) {
    EXPECT_GT(skips, 0);
  }
  if (c.noise) {
    // The decision never chose I_PCM; the write sent it.
    EXPECT_TRUE(shapes.count(avce_shape_pcm) == 0);
    EXPECT_GT(pcm_written, 0);
  }
  ASSERT_EQ(6u, shown.size());
  fs::path file = hdtk_test::mediaDir() / "avce_inter_decision" / (std::string(c.name) + ".264");
  fs::create_directories(file.parent_path());
  hdtk_test::writeFileAtomic(file, stream);
  fs::path yuv = file;
  yuv.replace_extension(".out.yuv");
  std::string out;
  ASSERT_EQ(0, hdtk_test::runCommand("ffmpeg -hide_banner -nostdin -y -v error -xerror "
                                     "-err_detect +bitstream+buffer+explode -i " +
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

std::vector<Case> cases() {
  std::vector<Case> v;
  static std::vector<std::string> names;
  names.reserve(64);
  for (int cabac : {0, 1}) {
    auto add = [&](const char* n, Case c) {
      names.push_back(std::string(cabac ? "cabac_" : "cavlc_") + n);
      c.name = names.back().c_str();
      c.cabac = cabac;
      v.push_back(c);
    };
    add("frames", Case{});
    add("frames_t8x8", Case{.t8x8 = 2});
    add("frames_t8x8_only", Case{.t8x8 = 1});
    add("field_pictures", Case{.interlace = 1, .field_coding = 1});
    add("mbaff_field_pairs", Case{.interlace = 1, .mbaff = 1, .t8x8 = 2});
    add("mbaff_by_trial", Case{.interlace = 1, .mbaff = -1});
    add("skip_forbidden", Case{.forbid = true});
    add("sub8x8_by_motion_cost", Case{.t8x8 = 2, .words = {0, 0, 0}});
    add("one_16x16_direction", Case{.words = {0, 1, 0}});
    if (cabac) add("counted_by_cavlc", Case{.words = {1, 1, 1}});
    const char* alone[7] = {"p_skip_alone", "direct_alone", "16x16_alone", "16x8_alone",
                            "8x16_alone",   "8x8_alone",    "8x8_sub8x8"};
    for (int i = 0; i < 7; ++i) add(alone[i], Case{.switches = i == 6 ? 0x60 : 1 << i});
    add("noise_qp0_over_the_limit", Case{.noise = true});
    add("engine_frames", Case{.t8x8 = 2, .engine = true});
    add("engine_mbaff_by_trial", Case{.interlace = 1, .mbaff = -1, .engine = true});
    add("engine_field_pictures", Case{.interlace = 1, .field_coding = 1, .engine = true});
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Streams, InterDecisionDecode, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
