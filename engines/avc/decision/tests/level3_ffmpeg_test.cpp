// Streams the engine codes at preset level 3 with its own stages (pre-search,
// pre-analysis, rate control, the level-3 decision, the slice writers)
// decode in ffmpeg to exactly the encoder's reconstructed pictures, over
// the configurations the engine takes: both entropy coders, frames, field
// pictures of either order and MBAFF, 4:2:0 and 4:2:2, the 8x8 transform
// on, off and alone, one to four references, explicit weights on a fade,
// both direct modes, slices, constrained intra prediction and the record
// the converter modules fill. Noise at QP 0 shows the write's I_PCM
// roll-back keeping every macroblock within 128 + RawMbBits bits, since
// level 3 never tries I_PCM itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decision/tests/level_streams.h"
#include "hdtk_test/media.h"
#include "level3_run.h"
#include "picture/stages.h"
#include "picture/tests/lavfi_source.h"
#include "support/shown_pictures.h"

namespace {

using avce_level3_test::module_record;
using avce_picture_test::Source;

constexpr const char* kNoisy = "testsrc2=size=64x64:rate=30000/1001,noise=alls=12:allf=t";
constexpr const char* kPan = "testsrc2=size=160x64:rate=30000/1001,crop=64:64:n*6:0";
constexpr const char* kFade = "testsrc2=size=64x64:rate=30000/1001,fade=in:0:10";
constexpr const char* kCut =
    "\"testsrc2=size=64x64:rate=30000/1001:duration=0.2,format=yuv420p[a];"
    "mandelbrot=size=64x64:rate=30000/1001,format=yuv420p[b];[a][b]concat=n=2:v=1:a=0\"";
struct Case {
  std::string name = "";
  const char* lavfi = kNoisy;
  int frames = 10;
  int32_t cabac = 1;
  int32_t interlace = 0, field_coding = 0, mbaff = -1;
  int32_t chroma = 1;
  int32_t t8x8 = -1;
  int32_t anchor = 3, refs = 2;
  int32_t weighted = 0;
  int32_t direct_spatial = -1;
  int32_t constrained = 0;
  std::vector<int32_t> slices = {};
  int32_t rate = 400000;
  bool qp0 = false;  // every macroblock after a slice's first at QP 0
  int workers = 1;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Level3Decode : public ::testing::TestWithParam<Case> {};

TEST_P(Level3Decode, DecoderFramesEqualTheReconstruction) {
  const Case& c = GetParam();
  Source src;
  if (c.qp0) {
    src.width = src.height = 64;
  } else {
    src = avce_picture_test::lavfi_source("avce_level3/" + c.name + ".yuv", c.lavfi, c.frames, 64,
                                          64, c.chroma);
    ASSERT_EQ(size_t(c.frames), src.frames.size());
  }
  avce_encoder_param p = module_record(src, c.interlace, c.rate);
  p.cabac = c.cabac;
  p.field_coding = c.interlace ? c.field_coding : 0;
  p.mbaff = c.mbaff;
  p.chroma_format_idc = c.chroma;
  if (c.chroma == 2) p.profile_idc = 122;
  p.transform_8x8 = c.t8x8;
  p.anchor_distance = c.anchor;
  p.max_num_ref_frames = c.refs;
  p.weighted_pred = c.weighted;
  p.weighted_bipred_idc = c.weighted;
  p.direct_spatial_mv_pred = c.direct_spatial;
  p.constrained_intra_pred = c.constrained;
  p.slice_count = int32_t(c.slices.size());
  p.slice_sizes = c.slices.empty() ? nullptr : c.slices.data();
  avce_preset preset{};
  preset.level = 3;
  preset.recon_picture = reinterpret_cast<void*>(&avce_test::collect);
  p.preset = reinterpret_cast<intptr_t>(&preset);
  if (c.qp0) {
    p.input_picture = avce_test::noise_frames;
    avce_stages.rc_mb_qp = avce_test::qp0_stage;
  }
  avce_test::LevelStream stream;
  avce_test::RollbackWatch::Tally tally;
  if (c.workers == 1) {
    avce_test::RollbackWatch watch;
    stream = avce_test::level_encode(p, &src, 1);
    tally = watch.tally;
    // Whatever the decision chose, no macroblock stands above the limit.
    EXPECT_TRUE(watch.all_mended());
  } else {
    // The watch follows one thread's macroblocks.
    stream = avce_test::level_encode(p, &src, c.workers);
  }
  avce_stages = avce_default_stages();
  ASSERT_TRUE(stream.ok) << stream.result;
  ASSERT_EQ(size_t(c.frames), avce_test::shown.size());
  if (c.qp0) {
    EXPECT_GT(tally.over, 0);
    EXPECT_GT(tally.pcm, 0);
  }
  EXPECT_EQ("", avce_test::level_decode_mismatch(
                    stream, c.chroma, hdtk_test::mediaDir() / "avce_level3" / (c.name + ".264")));
}

std::vector<Case> cases() {
  std::vector<Case> v;
  for (int32_t cabac : {0, 1}) {
    const std::string e = cabac ? "cabac_" : "cavlc_";
    auto add = [&](const std::string& name, Case c) {
      c.name = e + name;
      c.cabac = cabac;
      v.push_back(c);
    };
    add("module_progressive", Case{});
    add("module_fields_top_first", Case{.interlace = 1, .field_coding = 1});
    add("fields_bottom_first", Case{.lavfi = kPan, .interlace = 2, .field_coding = 1});
    add("mbaff_pairs_by_analysis", Case{.lavfi = kPan, .interlace = 1, .mbaff = -1});
    add("mbaff_field_pairs", Case{.interlace = 1, .mbaff = 1});
    add("chroma_422", Case{.lavfi = kPan, .chroma = 2});
    add("transform_8x8_off", Case{.lavfi = kPan, .t8x8 = 0});
    add("transform_8x8_alone", Case{.t8x8 = 1});
    add("p_only_one_reference", Case{.lavfi = kPan, .anchor = 1, .refs = 1});
    add("p_only_four_references", Case{.lavfi = kCut, .anchor = 1, .refs = 4});
    add("b_three_references", Case{.lavfi = kCut, .refs = 3});
    add("explicit_weights_fade", Case{.lavfi = kFade, .weighted = 1});
    add("temporal_direct", Case{.lavfi = kPan, .direct_spatial = 0});
    add("temporal_direct_fields", Case{.interlace = 1, .field_coding = 1, .direct_spatial = 0});
    add("four_slices", Case{.lavfi = kCut, .slices = {4}});
    add("four_slices_mbaff", Case{.interlace = 1, .mbaff = -1, .slices = {4}});
    // Slices of whole rows lent to other workers; the lender filters the
    // slices above one it waits for, the tail the rest.
    add("four_slices_lent", Case{.lavfi = kCut, .slices = {4}, .workers = 4});
    add("four_slices_lent_fields",
        Case{.lavfi = kPan, .interlace = 1, .field_coding = 1, .slices = {4}, .workers = 4});
    add("constrained_intra", Case{.lavfi = kCut, .constrained = 1});
    add("noise_qp0_over_the_limit", Case{.frames = 4, .qp0 = true});
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Streams, Level3Decode, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

}  // namespace
