// Preset level 2 as a syntax generator: small streams with seeded sizes
// and settings (CAVLC and CABAC; progressive, field pictures, MBAFF with
// fixed or drawn pair kinds; 4:2:0, 4:2:2 and monochrome; the 8x8
// transform; explicit and implicit weights; spatial and temporal direct;
// slices; constrained intra prediction; 1 to 4 references; QPs drawn per
// macroblock), every macroblock decided by the randomised decision, every
// macroblock checked to write exactly what it counts, and ffmpeg decoding
// each stream to exactly the reconstructed pictures. A configuration that
// fails is printed with its seed, and such seeds stay below as fixed
// cases. AVCE_LEVEL2_SEEDS=n runs n seeded configurations instead of the
// fixed sample.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "avce_api.h"
#include "count_probe.h"
#include "hdtk_test/media.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"
#include "picture/stages.h"
#include "picture_fixture.h"
#include "support/decision_stage.h"
#include "support/shown_pictures.h"

namespace {

using namespace avce_picture_test;
namespace fs = std::filesystem;

struct Config {
  uint32_t seed = 0;
  int32_t width = 48, height = 32;
  int32_t cabac = 0;
  int32_t interlace = 0;  // 0 progressive, 1 top field first, 2 bottom field first
  int32_t field_coding = -1;
  int32_t mbaff = 0;  // 1 field pairs, -1 drawn per pair
  int32_t chroma = 1;
  int32_t t8x8 = 0;
  int32_t weighted_pred = 0, weighted_bipred = 0;
  int32_t direct_spatial = 1;
  int32_t constrained_intra = 0;
  int32_t refs = 2;
  int32_t anchor = 3, gop = 6;
  int32_t frames = 5;
  int32_t qp_low = 10, qp_high = 40;
  int32_t sub8x8 = 1;
  std::vector<int32_t> slices;
};

std::string describe(const Config& c) {
  std::ostringstream o;
  o << "seed " << c.seed << ": " << c.width << "x" << c.height << (c.cabac ? " cabac" : " cavlc")
    << " interlace " << c.interlace << " field_coding " << c.field_coding << " mbaff " << c.mbaff
    << " chroma " << c.chroma << " t8x8 " << c.t8x8 << " wp " << c.weighted_pred << "/"
    << c.weighted_bipred << " direct_spatial " << c.direct_spatial << " cip " << c.constrained_intra
    << " refs " << c.refs << " M " << c.anchor << " N " << c.gop << " frames " << c.frames << " qp "
    << c.qp_low << ".." << c.qp_high << " sub8x8 " << c.sub8x8 << " slices";
  for (int32_t s : c.slices) o << " " << s;
  return o.str();
}

// A configuration from its seed (a small generator of the test's own).
Config configure(uint32_t seed) {
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  auto pick = [&](int32_t lo, int32_t hi) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return lo + int32_t((state >> 33) % uint64_t(hi - lo + 1));
  };
  Config c;
  c.seed = seed;
  c.cabac = pick(0, 1);
  const int32_t kind = pick(0, 4);  // progressive, field pictures, MBAFF fixed, drawn, frames
  c.interlace = kind ? pick(1, 2) : 0;
  c.field_coding = kind == 0 ? -1 : kind == 1 ? 1 : 0;
  c.mbaff = kind == 2 ? 1 : kind == 3 ? -1 : 0;
  c.width = 2 * pick(8, 40);
  c.height = kind ? 4 * pick(4, 16) : 2 * pick(8, 32);
  c.chroma = pick(0, 9) == 0 ? 0 : pick(0, 2) == 0 ? 2 : 1;
  c.t8x8 = pick(0, 2);
  c.weighted_pred = pick(0, 2) == 0;
  c.weighted_bipred = pick(0, 2);
  c.direct_spatial = pick(0, 1);
  c.constrained_intra = pick(0, 4) == 0;
  c.refs = pick(1, 4);
  c.anchor = pick(1, 3);
  c.gop = c.anchor * pick(1, 3);
  c.frames = pick(3, 6);
  c.qp_low = pick(0, 45);
  c.qp_high = c.qp_low + pick(0, 51 - c.qp_low);
  c.sub8x8 = pick(0, 3) != 0;
  for (int32_t n = pick(0, 3); n > 0; --n) c.slices.push_back(pick(1, 12));
  return c;
}

// A texture that moves, brightens and darkens and changes at a cut, with
// a little noise.
int32_t frames_input(avce_encoder* e, uint8_t* planes[3], int32_t index) {
  const Config& c = *static_cast<const Config*>(e->user);
  if (index >= c.frames) return 0;
  const int32_t gain = 40 + 30 * ((index * 5 + int32_t(c.seed)) % 4);
  auto value = [&](int32_t x, int32_t y, int32_t k) {
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(index) * 83492791u ^
                 uint32_t(k) * 2654435761u ^ c.seed;
    h = (h ^ (h >> 13)) * 0x5bd1e995u;
    const int32_t m = index >= 4 ? index * 7 : index;  // a cut at the fifth frame
    const int32_t v = gain + ((x + 2 * m) / 6 % 2) * 50 + ((x * 3 + y * 5 + 40 * k + m) & 31) +
                      int32_t((h >> 24) & 7);
    return uint8_t(v > 255 ? 255 : v);
  };
  for (int32_t y = 0; y < e->height; ++y)
    for (int32_t x = 0; x < e->width; ++x) planes[0][y * e->luma_pitch + x] = value(x, y, 0);
  if (!e->chroma_format_idc) return 1;
  for (int k = 1; k < 3; ++k)
    for (int32_t y = 0; y < e->chroma_height; ++y)
      for (int32_t x = 0; x < e->chroma_width; ++x)
        planes[k][y * e->chroma_pitch + x] = value(x, y, k);
  return 1;
}

struct Outcome {
  std::string fault;  // empty when the stream decoded to the reconstruction
  int64_t macroblocks = 0;
};

// What the written macroblocks used, over all configurations of a run.
struct Reach {
  std::set<int> shapes;
  int64_t bi = 0, split = 0, direct_blocks = 0, ref_above_0 = 0, field_mbs = 0, t8x8 = 0;
};
Reach reach;

void check_and_tally(avce_picture_encoder* pe, int32_t after) {
  avce_est_test::count_check(pe, after);
  if (!after) return;
  const avce_macroblock& mb = pe->mb;
  reach.shapes.insert(mb.mb_shape & ~0x20);
  reach.field_mbs += pe->mb_field;
  reach.t8x8 += mb.transform_8x8;
  if (mb.mb_shape & 0xC0) return;
  for (int32_t b = 0; b < 4; ++b) {
    reach.bi += mb.pred_dir[b] == 2;
    reach.split += mb.mb_shape == avce_shape_8x8 && (mb.sub_mb_code[b] & 0x94) != 0x14 &&
                   !(mb.sub_mb_code[b] & 0x80);
    reach.direct_blocks += (mb.sub_mb_code[b] & 0x80) != 0;
    reach.ref_above_0 += mb.ref_idx_cache[0][avce_grid(2 * (b & 1), b & 2)] > 0;
  }
}

Outcome run(const Config& c) {
  Outcome out;
  Source src;
  src.width = c.width;
  src.height = c.height;
  avce_encoder_param p = source_record(src);
  p.input_picture = frames_input;
  p.level_idc = 22;
  p.profile_idc = c.chroma == 2 ? 122 : 100;
  p.chroma_format_idc = c.chroma;
  p.cabac = c.cabac;
  p.interlace = c.interlace;
  p.field_coding = c.field_coding;
  p.mbaff = c.mbaff;
  p.transform_8x8 = c.t8x8;
  p.weighted_pred = c.weighted_pred;
  p.weighted_bipred_idc = c.weighted_bipred;
  p.direct_spatial_mv_pred = c.direct_spatial;
  p.constrained_intra_pred = c.constrained_intra;
  p.max_num_ref_frames = c.refs;
  p.anchor_distance = c.anchor;
  p.gop_length = c.gop;
  p.slice_count = int32_t(c.slices.size());
  p.slice_sizes = c.slices.empty() ? nullptr : c.slices.data();
  avce_preset preset{};
  preset.level = 2;
  preset.recon_picture = reinterpret_cast<void*>(&avce_test::collect);
  preset.word6_24[1] = preset.word6_24[2] = 1;
  preset.word6_24[3] = c.sub8x8;
  p.preset = reinterpret_cast<intptr_t>(&preset);
  avce_test::decision_mix = avce_test::DecisionMix{};
  avce_test::decision_mix.seed = c.seed;
  avce_test::decision_mix.qp_low = c.qp_low;
  avce_test::decision_mix.qp_high = c.qp_high;
  avce_stages.rc_mb_qp = avce_test::decision_qp;
  avce_est_test::CountProbe probe;
  avce_est_test::count_probe = &probe;
  mb_write_probe = check_and_tally;
  avce_test::shown.clear();
  std::vector<uint8_t> stream;
  {
    Config copy = c;
    Encoder enc(p, nullptr);
    if (!enc.e) {
      out.fault = "the encoder refused the record: " + std::to_string(enc.result);
    } else {
      enc.e->user = &copy;
      for (const Unit& u : code_single(enc.e))
        stream.insert(stream.end(), u.bytes.begin(), u.bytes.end());
    }
  }
  mb_write_probe = [](avce_picture_encoder*, int32_t) {};
  avce_est_test::count_probe = nullptr;
  avce_stages = avce_default_stages();
  out.macroblocks = probe.macroblocks;
  if (!out.fault.empty()) return out;
  if (probe.mismatches) return {"count != write: " + probe.first, out.macroblocks};
  if (avce_test::shown.size() != size_t(c.frames))
    return {std::to_string(avce_test::shown.size()) + " pictures shown", out.macroblocks};
  const fs::path file =
      hdtk_test::mediaDir() / "avce_level2" / ("seed" + std::to_string(c.seed) + ".264");
  fs::create_directories(file.parent_path());
  hdtk_test::writeFileAtomic(file, stream);
  fs::path yuv = file;
  yuv.replace_extension(".out.yuv");
  // ffmpeg shows monochrome pictures as 4:2:0 with flat chroma.
  const char* format = c.chroma == 2 ? "yuv422p" : "yuv420p";
  std::string log;
  if (hdtk_test::runCommand("ffmpeg -hide_banner -nostdin -y -v error -xerror "
                            "-err_detect +bitstream+buffer+explode -i " +
                                hdtk_test::shellQuote(file.string()) + " -f rawvideo -pix_fmt " +
                                format + " " + hdtk_test::shellQuote(yuv.string()) + " 2>&1",
                            &log) != 0)
    return {"ffmpeg: " + log, out.macroblocks};
  const std::vector<uint8_t> decoded = hdtk_test::readFile(yuv);
  fs::remove(yuv);
  const size_t n = avce_test::shown[0].size();
  const size_t chroma = size_t((c.width + 1) / 2) * size_t((c.height + 1) / 2);
  const size_t frame = c.chroma ? n : n + 2 * chroma;
  if (decoded.size() != avce_test::shown.size() * frame)
    return {"decoded " + std::to_string(decoded.size()) + " bytes", out.macroblocks};
  for (size_t i = 0; i < avce_test::shown.size(); ++i)
    if (!std::equal(avce_test::shown[i].begin(), avce_test::shown[i].end(),
                    decoded.begin() + long(i * frame)))
      return {"picture " + std::to_string(i) + " differs from the reconstruction", out.macroblocks};
  fs::remove(file);
  return out;
}

// Seeds that once failed, kept as fixed cases.
const uint32_t kFixedSeeds[] = {0};

TEST(Level2SyntaxGenerator, FixedCasesDecodeToTheReconstruction) {
  for (uint32_t seed : kFixedSeeds) {
    const Config c = configure(seed);
    const Outcome o = run(c);
    EXPECT_TRUE(o.fault.empty()) << describe(c) << "\n" << o.fault;
  }
}

TEST(Level2SyntaxGenerator, SeededStreamsDecodeToTheReconstruction) {
  const char* env = std::getenv("AVCE_LEVEL2_SEEDS");
  const uint32_t count = env ? uint32_t(std::strtoul(env, nullptr, 10)) : 64;
  int64_t macroblocks = 0;
  int32_t failures = 0;
  reach = Reach{};
  for (uint32_t seed = 1; seed <= count; ++seed) {
    const Config c = configure(seed);
    const Outcome o = run(c);
    macroblocks += o.macroblocks;
    if (o.fault.empty()) continue;
    ADD_FAILURE() << describe(c) << "\n" << o.fault;
    if (++failures >= 5) break;
  }
  EXPECT_GT(macroblocks, 0);
  // The run reaches every macroblock kind and the motion a stream can carry.
  const int shapes[] = {avce_shape_16x8,  avce_shape_8x16,   avce_shape_8x8,
                        avce_shape_16x16, avce_shape_direct, avce_shape_16x16 | avce_shape_skip,
                        avce_shape_i4x4,  avce_shape_i8x8,   avce_shape_i16x16,
                        avce_shape_pcm};
  for (int shape : shapes) EXPECT_TRUE(reach.shapes.count(shape)) << "shape " << shape;
  EXPECT_GT(reach.bi, 0);
  EXPECT_GT(reach.split, 0);
  EXPECT_GT(reach.direct_blocks, 0);
  EXPECT_GT(reach.ref_above_0, 0);
  EXPECT_GT(reach.field_mbs, 0);
  EXPECT_GT(reach.t8x8, 0);
  std::printf("%lld macroblocks; %lld bi blocks, %lld split, %lld direct\n",
              static_cast<long long>(macroblocks), static_cast<long long>(reach.bi),
              static_cast<long long>(reach.split), static_cast<long long>(reach.direct_blocks));
}

}  // namespace
