// Count = write over whole streams: the slice loop's write dispatch calls a
// probe before and after every macroblock it writes; before, the probe
// counts the macroblock with est_macroblock on the live state and undoes
// the count, after, it compares the count with what the writer added, and
// under CABAC the context states and the range with what the count left.
// The macroblocks come from the tests' decision stage (I_PCM, intra 16x16,
// P_Skip, 16x16 inter with residuals at per-macroblock QPs) over frame,
// field and MBAFF pictures, chroma formats, the 8x8 transform and data
// partitions; nothing needs to be decoded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "avce_api.h"
#include "count_probe.h"
#include "decision/coder_state.h"
#include "decision/md_decide.h"
#include "decision/rd_compare.h"
#include "estimate/cost_writers.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"
#include "picture/stages.h"
#include "picture_fixture.h"
#include "support/avce_routines.h"
#include "support/decision_stage.h"
#include "support/motion_decision_stage.h"

namespace {

using namespace avce_picture_test;

using avce_est_test::count_check;
using avce_est_test::count_probe;
using Probe = avce_est_test::CountProbe;

struct Case {
  const char* name;
  int cabac = 0;
  int interlace = 0;     // 0 progressive, 1 top field first
  int field_coding = 0;  // field pictures
  int mbaff = 0;         // 1 field pairs, -1 decided per pair
  int preset_level = 3;
  int chroma = 1;
  int t8x8 = 0;
  int partitions = 0;
  int anchor = 3;
  int cavlc_counts = 0;      // preset word 6: CAVLC counts in CABAC slices
  bool full_search = false;  // the macroblocks of the intra full search instead
  bool all_shapes = false;   // intra 4x4 and 8x8, every inter partition, sub-sample vectors
  bool noise = false;
  int qp_low = 18, qp_high = 36;
  std::vector<int32_t> slices = {};
  bool inter = false;            // the full search's inter trials too
  int32_t words[3] = {0, 0, 0};  // preset words 6, 7, 8
};

// A moving texture, or noise, in any chroma format.
bool noise_input = false;
int32_t frames_input(avce_encoder* e, uint8_t* planes[3], int32_t index) {
  if (index >= 6) return 0;
  auto value = [&](int32_t x, int32_t y, int32_t c) {
    if (noise_input) {
      uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(index) * 83492791u ^
                   uint32_t(c) * 2654435761u;
      h = (h ^ (h >> 13)) * 0x5bd1e995u;
      return uint8_t(h >> 24);
    }
    return uint8_t(128 + 60 * ((x + 3 * index) / 8 % 2) + ((x * 5 + y * 3 + c * 40) & 31) -
                   ((y + 2 * index) & 16));
  };
  for (int32_t y = 0; y < e->height; ++y)
    for (int32_t x = 0; x < e->width; ++x) planes[0][y * e->luma_pitch + x] = value(x, y, 0);
  if (!e->chroma_format_idc) return 1;
  for (int c = 1; c < 3; ++c)
    for (int32_t y = 0; y < e->chroma_height; ++y)
      for (int32_t x = 0; x < e->chroma_width; ++x)
        planes[c][y * e->chroma_pitch + x] = value(x, y, c);
  return 1;
}

// Every cost the decision of the current macroblock compared.
std::vector<int32_t> compared;
int32_t not_least = 0, wrong_commits = 0;
bool inter_search = false;
bool pcm_trial = true;

// The full search with the lambda its QP gives: the intra trials (16x16,
// 4x4, 8x8 and I_PCM), with `inter_search` also the inter trials on the
// picture-level search's results. The committed macroblock must be the
// least of the compared costs and cost what the search says.
int32_t full_search(avce_picture_encoder* pe) {
  const double k = pe->slice_type == 0 ? 2.0 : pe->slice_type == 1 ? 0.7 : 2.6;
  pe->rc.lambda_mode = k * std::exp((pe->mb_qp_next + pe->qp_bd_offset_y) / 7.0);
  pe->rc.lambda_motion = std::sqrt(pe->rc.lambda_mode);
  pe->try_pcm = pcm_trial;
  if (inter_search && pe->slice_type != 2) avce_test::motion_prepare(pe);
  compared.clear();
  const int32_t cost = md_full_search_stage(pe);
  if (compared.empty()) return cost;
  int32_t least = compared[0];
  for (int32_t v : compared) least = v < least ? v : least;
  if (least != cost) ++not_least;
  const avce_mb_planes& at = pe->rec_at_mb;
  alignas(16) uint8_t rec[3][256];
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < (c ? pe->mb_height_c : 16) && at.p[c]; ++y)
      std::memcpy(rec[c] + 16 * y, at.p[c] + y * at.stride[c], c ? size_t(pe->mb_width_c) : 16);
  int32_t d = 0;
  if (pe->mb.mb_shape != avce_shape_pcm) {
    d = avce_rt().block.ssd_blk_16x16(pe->src_y, rec[0]);
    if (pe->kernels.chroma_distortion)
      d += pe->kernels.chroma_distortion(pe->src_cb, rec[1]) +
           pe->kernels.chroma_distortion(pe->src_cr, rec[2]);
  }
  const int32_t bits = md_count_macroblock(pe);
  if (int32_t(double(bits) * pe->rc.lambda_mode) + d != cost) ++wrong_commits;
  return cost;
}

class StreamCount : public ::testing::TestWithParam<Case> {};

TEST_P(StreamCount, EveryMacroblockCountsWhatItWrites) {
  const Case& c = GetParam();
  Source src;
  src.width = 96;
  src.height = 64;
  avce_encoder_param p = source_record(src);
  p.input_picture = frames_input;
  noise_input = c.noise;
  p.max_num_ref_frames = 2;
  p.anchor_distance = c.anchor;
  p.gop_length = 6;
  avce_test::set_coding_tools(&p,
                              {c.cabac, c.interlace, c.field_coding, c.mbaff, c.chroma, c.t8x8});
  p.data_partitioning = c.partitions;
  if (c.partitions) p.profile_idc = 88;
  p.slice_count = int32_t(c.slices.size());
  p.slice_sizes = c.slices.empty() ? nullptr : c.slices.data();
  avce_preset preset{};
  preset.level = c.preset_level;
  preset.word6_24[0] = c.cavlc_counts;
  if (c.inter)
    for (int i = 0; i < 3; ++i) preset.word6_24[i] = c.words[i];
  p.preset = reinterpret_cast<intptr_t>(&preset);

  avce_test::decision_mix = avce_test::DecisionMix{};
  avce_test::decision_mix.qp_low = c.qp_low;
  avce_test::decision_mix.qp_high = c.qp_high;
  avce_test::decision_mix.intra_nxn = c.all_shapes;
  avce_test::decision_mix.engine_mc = c.all_shapes;
  avce_test::decision_mix.partitions = c.all_shapes;
  avce_stages.decide_mb = c.full_search ? full_search : avce_test::decision_stage;
  avce_stages.rc_mb_qp = avce_test::decision_qp;
  avce_stages.code_slice = slice_encode;
  Probe counts;
  count_probe = &counts;
  inter_search = c.inter;
  // Without the I_PCM trial, noise at QP 0 goes over the limit and is
  // taken back by the write.
  pcm_trial = !(c.inter && c.noise);
  not_least = wrong_commits = 0;
  md_compare_hook = [](const avce_picture_encoder*, int32_t cost, int32_t) {
    compared.push_back(cost);
  };
  mb_write_probe = count_check;
  {
    Encoder enc(p, &src);
    ASSERT_TRUE(enc.e) << enc.result;
    EXPECT_EQ(c.interlace && c.field_coding ? 12u : 6u, code_single(enc.e).size());
  }
  mb_write_probe = [](avce_picture_encoder*, int32_t) {};
  md_compare_hook = nullptr;
  count_probe = nullptr;
  EXPECT_EQ(0, not_least);
  EXPECT_EQ(0, wrong_commits);
  avce_stages = avce_default_stages();
  EXPECT_EQ(0, counts.mismatches) << counts.first;
  // Rate control may code a picture more than once.
  EXPECT_GE(counts.macroblocks, 6 * 24);
  if (!c.full_search) {
    EXPECT_GT(counts.pcm, 0);
    EXPECT_GT(counts.skipped, 0);
  }
  if (c.noise) {
    EXPECT_GT(counts.fallbacks, 0);
  }
  EXPECT_EQ(-1, counts.taken_back);
  if (c.inter && !c.noise) {
    for (int shape : {avce_shape_16x16, avce_shape_8x8})
      EXPECT_TRUE(counts.shapes.count(shape)) << "shape " << shape;
    EXPECT_TRUE(counts.shapes.count(avce_shape_16x8) || counts.shapes.count(avce_shape_8x16));
  }
  if (c.all_shapes) {
    for (int shape : {avce_shape_i4x4, avce_shape_i8x8, avce_shape_16x8, avce_shape_8x16,
                      avce_shape_8x8, avce_shape_16x16})
      EXPECT_TRUE(counts.shapes.count(shape)) << "shape " << shape;
  }
}

Case make(const char* name, int cabac) {
  Case c;
  c.name = name;
  c.cabac = cabac;
  return c;
}

std::vector<Case> cases() {
  std::vector<Case> v;
  for (int cabac : {0, 1}) {
    auto add = [&](Case c) { v.push_back(c); };
    const std::string m = cabac ? "cabac_" : "cavlc_";
    static std::vector<std::string> names;
    auto name = [&](const char* n) {
      names.push_back(m + n);
      return names.back().c_str();
    };
    names.reserve(64);
    add(make(name("progressive"), cabac));
    {
      Case c = make(name("p_only_slices"), cabac);
      c.anchor = 1;
      c.slices = {5, 7};
      add(c);
    }
    {
      Case c = make(name("field_pictures"), cabac);
      c.interlace = 1;
      c.field_coding = 1;
      add(c);
    }
    {
      Case c = make(name("mbaff_field_pairs"), cabac);
      c.interlace = 1;
      c.mbaff = 1;
      add(c);
    }
    {
      Case c = make(name("mbaff_pairs_by_trial"), cabac);
      c.interlace = 1;
      c.mbaff = -1;
      c.preset_level = 1;
      add(c);
    }
    {
      Case c = make(name("chroma_422"), cabac);
      c.chroma = 2;
      add(c);
    }
    {
      Case c = make(name("monochrome"), cabac);
      c.chroma = 0;
      add(c);
    }
    {
      Case c = make(name("transform_8x8"), cabac);
      c.t8x8 = 2;
      add(c);
    }
    {
      Case c = make(name("qp_deltas_wrap"), cabac);
      c.qp_low = 0;
      c.qp_high = 51;
      add(c);
    }
    {
      Case c = make(name("noise_qp0"), cabac);
      c.noise = true;
      c.qp_low = 0;
      c.qp_high = 2;
      add(c);
    }
    for (int mbaff : {0, 1, -1}) {
      Case c = make(name(mbaff == 0   ? "all_shapes_t8x8"
                         : mbaff == 1 ? "all_shapes_mbaff_field_pairs"
                                      : "all_shapes_mbaff_by_trial"),
                    cabac);
      c.all_shapes = true;
      c.t8x8 = 2;
      c.interlace = mbaff ? 1 : 0;
      c.mbaff = mbaff;
      c.preset_level = mbaff == -1 ? 1 : 3;
      add(c);
    }
    {
      Case c = make(name("intra_full_search_t8x8"), cabac);
      c.full_search = true;
      c.t8x8 = 2;
      add(c);
    }
    // The full search with its inter trials: P and B pictures, frame,
    // field and MBAFF, the 8x8 transform, 4:2:2, the sub-partition choice
    // by motion cost or by rate and distortion, every 16x16 direction, and
    // noise at QP 0.
    struct Inter {
      const char* n;
      int interlace, field_coding, mbaff, t8x8, chroma;
      int32_t w6, w7, w8;
      bool noise;
    };
    for (const Inter& i : {Inter{"inter_search", 0, 0, 0, 0, 1, 0, 1, 1, false},
                           Inter{"inter_search_t8x8_motion_cost", 0, 0, 0, 2, 1, 0, 0, 0, false},
                           Inter{"inter_search_t8x8_only", 0, 0, 0, 1, 1, 0, 1, 0, false},
                           Inter{"inter_search_field_pictures", 1, 1, 0, 0, 1, 0, 1, 1, false},
                           Inter{"inter_search_mbaff_field_pairs", 1, 0, 1, 2, 1, 0, 1, 1, false},
                           Inter{"inter_search_mbaff_by_trial", 1, 0, -1, 0, 1, 0, 1, 1, false},
                           Inter{"inter_search_422", 0, 0, 0, 2, 2, 0, 1, 1, false},
                           Inter{"inter_search_cavlc_counts", 0, 0, 0, 0, 1, 1, 1, 1, false},
                           Inter{"inter_search_noise_qp0", 0, 0, 0, 0, 1, 0, 1, 1, true}}) {
      if (!cabac && i.w6) continue;
      Case c = make(name(i.n), cabac);
      c.full_search = c.inter = true;
      c.preset_level = 1;
      c.interlace = i.interlace;
      c.field_coding = i.field_coding;
      c.mbaff = i.mbaff;
      c.t8x8 = i.t8x8;
      c.chroma = i.chroma;
      c.words[0] = i.w6, c.words[1] = i.w7, c.words[2] = i.w8;
      c.noise = i.noise;
      if (i.noise) c.qp_low = 0, c.qp_high = 2;
      add(c);
    }
    if (cabac) {
      Case c = make(name("counted_by_cavlc"), cabac);
      c.cavlc_counts = 1;
      add(c);
    }
    if (!cabac) {
      Case c = make(name("data_partitions"), cabac);
      c.partitions = 1;
      add(c);
    }
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamCount, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
