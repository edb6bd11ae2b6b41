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

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "decision/coder_state.h"
#include "decision/tests/ffmpeg_decode.h"
#include "hdtk_test/media.h"
#include "level3_run.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"
#include "picture/stages.h"
#include "picture/tests/lavfi_source.h"

namespace {

using avce_level3_test::code_stream;
using avce_level3_test::module_record;
using avce_picture_test::Source;
namespace fs = std::filesystem;

constexpr const char* kNoisy = "testsrc2=size=64x64:rate=30000/1001,noise=alls=12:allf=t";
constexpr const char* kPan = "testsrc2=size=160x64:rate=30000/1001,crop=64:64:n*6:0";
constexpr const char* kFade = "testsrc2=size=64x64:rate=30000/1001,fade=in:0:10";
constexpr const char* kCut =
    "\"testsrc2=size=64x64:rate=30000/1001:duration=0.2,format=yuv420p[a];"
    "mandelbrot=size=64x64:rate=30000/1001,format=yuv420p[b];[a][b]concat=n=2:v=1:a=0\"";
constexpr const char* kNoise =
    "\"nullsrc=size=64x64:rate=30000/"
    "1001,geq=lum=random(1)*255:cb=random(2)*255:cr=random(3)*255\"";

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
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The macroblock writes: the largest that stood, how far it went over
// 128 + RawMbBits, and the writes taken back for I_PCM.
struct Write {
  const avce_picture_encoder* pe = nullptr;
  int32_t addr = -1, bits = 0, over = 0;
  bool pcm = false;
};
Write pending;
int32_t started_at = 0, largest_over = INT32_MIN, rolled_back = 0, pcm_stood = 0;

void settle(const Write& w) {
  if (!w.pe) return;
  largest_over = std::max(largest_over, w.over);
  pcm_stood += w.pcm;
}

int32_t qp_zero(avce_picture_encoder* pe, int32_t) {
  const double k = pe->slice_type == 0 ? 2.0 : pe->slice_type == 1 ? 0.7 : 2.6;
  pe->rc.lambda_mode = k * std::exp(pe->qp_bd_offset_y / 7.0);
  pe->rc.lambda_motion = std::sqrt(pe->rc.lambda_mode);
  return 0;
}

class Level3Decode : public ::testing::TestWithParam<Case> {};

TEST_P(Level3Decode, DecoderFramesEqualTheReconstruction) {
  const Case& c = GetParam();
  Source src = avce_picture_test::lavfi_source("avce_level3/" + c.name + ".yuv", c.lavfi, c.frames,
                                               64, 64, c.chroma);
  ASSERT_EQ(size_t(c.frames), src.frames.size());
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
  if (c.qp0) avce_stages.rc_mb_qp = qp_zero;
  pending = Write{};
  largest_over = INT32_MIN;
  rolled_back = pcm_stood = 0;
  mb_write_probe = [](avce_picture_encoder* pe, int32_t after) {
    if (!after) {
      started_at = md_bit_position(pe);
      return;
    }
    const Write w{pe, pe->mb_addr, md_bit_position(pe) - started_at,
                  md_bit_position(pe) - started_at - 128 - pe->raw_mb_bits,
                  pe->mb.mb_shape == avce_shape_pcm};
    // An I_PCM write of the same macroblock right after takes the
    // previous one back.
    if (w.pcm && !pending.pcm && pending.pe == pe && pending.addr == w.addr)
      ++rolled_back;
    else
      settle(pending);
    pending = w;
  };
  avce_test::shown.clear();
  const std::vector<uint8_t> stream = code_stream(p, &src);
  avce_stages = avce_default_stages();
  mb_write_probe = [](avce_picture_encoder*, int32_t) {};
  settle(pending);
  ASSERT_FALSE(stream.empty());
  // Whatever the decision chose, no macroblock stands above the limit.
  EXPECT_LE(largest_over, 0);
  ASSERT_EQ(size_t(c.frames), avce_test::shown.size());
  if (c.qp0) {
    EXPECT_GT(rolled_back, 0);
    EXPECT_GT(pcm_stood, 0);
  }
  fs::path file = hdtk_test::mediaDir() / "avce_level3" / (c.name + ".264");
  fs::create_directories(file.parent_path());
  hdtk_test::writeFileAtomic(file, stream);
  std::string log;
  const std::vector<uint8_t> decoded = avce_test::ffmpeg_decode(file, c.chroma, &log);
  ASSERT_FALSE(decoded.empty()) << log;
  const size_t n = avce_test::shown[0].size();
  ASSERT_EQ(avce_test::shown.size() * n, decoded.size());
  for (size_t i = 0; i < avce_test::shown.size(); ++i)
    EXPECT_TRUE(std::equal(avce_test::shown[i].begin(), avce_test::shown[i].end(),
                           decoded.begin() + long(i * n)))
        << "frame " << i;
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
    add("constrained_intra", Case{.lavfi = kCut, .constrained = 1});
    add("noise_qp0_over_the_limit", Case{.lavfi = kNoise, .frames = 4, .qp0 = true});
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Streams, Level3Decode, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

}  // namespace
