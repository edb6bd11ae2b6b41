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

#include <algorithm>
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
#include "level2_config.h"
#include "motion/me_common.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"
#include "picture/stages.h"
#include "picture_fixture.h"
#include "support/decision_stage.h"
#include "support/shown_pictures.h"

namespace {

using namespace avce_picture_test;
using namespace avce_level2_test;
namespace fs = std::filesystem;

struct Outcome {
  std::string fault;  // empty when the stream decoded to the reconstruction
  int64_t macroblocks = 0;
  int64_t fallbacks = 0;  // macroblocks over the size limit sent as I_PCM
};

// What the written macroblocks used, over all configurations of a run.
struct Reach {
  std::set<int> shapes;
  int64_t bi = 0, split = 0, direct_blocks = 0, ref_above_0 = 0, field_mbs = 0, t8x8 = 0;
  // B macroblocks whose first references' explicit weights a decoder
  // cannot sum, and bi blocks written with such a pair.
  int64_t unsummable = 0, bi_unsummable = 0;
  // Level 3.1 and above: two consecutive macroblocks carry at most 16
  // vectors, and no block smaller than 8x8 is bi-predicted.
  int64_t level_breaches = 0;
  int32_t previous_addr = -2, previous_vectors = 0;
};

// Motion vectors of the written macroblock, as the level limits count them.
int32_t vectors_of(const avce_picture_encoder* pe) {
  const avce_macroblock& mb = pe->mb;
  if (mb.mb_shape & 0xC0) return 0;
  auto lists = [](int8_t dir) { return dir == 2 ? 2 : 1; };
  if (mb.mb_shape & (avce_shape_16x16 | avce_shape_skip)) return lists(mb.pred_dir[0]);
  if (mb.mb_shape == avce_shape_16x8 || mb.mb_shape == avce_shape_8x16)
    return lists(mb.pred_dir[0]) + lists(mb.pred_dir[3]);
  const bool inference = pe->sps.direct_8x8_inference_flag != 0;
  int32_t n = 0;
  for (int32_t b = 0; b < 4; ++b) {
    const uint8_t code = mb.sub_mb_code[b];
    const int32_t parts = code & 0x80             ? (inference ? 1 : 4)
                          : (code & 0x14) == 0x14 ? 1
                          : (code & 0x14)         ? 2
                                                  : 4;
    n += parts * lists(mb.pred_dir[b]);
  }
  return n;
}
Reach reach;

void check_and_tally(avce_picture_encoder* pe, int32_t after) {
  avce_est_test::count_check(pe, after);
  if (!after) return;
  const avce_macroblock& mb = pe->mb;
  reach.shapes.insert(mb.mb_shape & ~0x20);
  reach.field_mbs += pe->mb_field;
  reach.t8x8 += mb.transform_8x8;
  if (pe->slice_type == 1 && !avce_me::bi_allowed(pe, 0, 0)) ++reach.unsummable;
  if (pe->sps.level_idc >= 31) {
    const int32_t v = vectors_of(pe);
    if (pe->mb_addr == reach.previous_addr + 1 && v + reach.previous_vectors > 16)
      ++reach.level_breaches;
    for (int32_t b = 0; b < 4; ++b)
      if (mb.mb_shape == avce_shape_8x8 && mb.pred_dir[b] == 2 &&
          (mb.sub_mb_code[b] & 0x94) != 0x14 && !(mb.sub_mb_code[b] & 0x80))
        ++reach.level_breaches;
    reach.previous_addr = pe->mb_addr;
    reach.previous_vectors = v;
  }
  if (mb.mb_shape & 0xC0) return;
  for (int32_t b = 0; b < 4; ++b) {
    const int e = avce_grid(2 * (b & 1), b & 2);
    if (mb.pred_dir[b] == 2 &&
        !avce_me::bi_allowed(pe, mb.ref_idx_cache[0][e], mb.ref_idx_cache[1][e]))
      ++reach.bi_unsummable;
    reach.bi += mb.pred_dir[b] == 2;
    reach.split += mb.mb_shape == avce_shape_8x8 && (mb.sub_mb_code[b] & 0x94) != 0x14 &&
                   !(mb.sub_mb_code[b] & 0x80);
    reach.direct_blocks += (mb.sub_mb_code[b] & 0x80) != 0;
    reach.ref_above_0 += mb.ref_idx_cache[0][avce_grid(2 * (b & 1), b & 2)] > 0;
  }
}

Outcome run(const Config& c) {
  Outcome out;
  avce_preset preset;
  const avce_encoder_param p = level2_record(c, &preset);
  preset.recon_picture = reinterpret_cast<void*>(&avce_test::collect_coded);
  use_drawn_qps(c);
  avce_est_test::CountProbe probe;
  avce_est_test::count_probe = &probe;
  mb_write_probe = check_and_tally;
  avce_test::shown.clear();
  reach.previous_addr = -2;
  std::vector<uint8_t> stream;
  int32_t width = 0, height = 0;  // of the coded pictures
  {
    Config copy = c;
    Encoder enc(p, nullptr);
    if (!enc.e) {
      out.fault = "the encoder refused the record: " + std::to_string(enc.result);
    } else {
      enc.e->user = &copy;
      for (const Unit& u : code_single(enc.e))
        stream.insert(stream.end(), u.bytes.begin(), u.bytes.end());
      width = enc.e->coded_width;
      height = enc.e->coded_height;
    }
  }
  mb_write_probe = [](avce_picture_encoder*, int32_t) {};
  avce_est_test::count_probe = nullptr;
  avce_stages = avce_default_stages();
  out.macroblocks = probe.macroblocks;
  out.fallbacks = probe.fallbacks;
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
  const char* format = c.chroma == 2 ? "yuv422p" : "yuv420p";
  std::string log;
  if (hdtk_test::runCommand("ffmpeg -hide_banner -nostdin -y -v error -xerror "
                            "-err_detect +bitstream+buffer+explode -flags2 +ignorecrop -i " +
                                hdtk_test::shellQuote(file.string()) + " -f rawvideo -pix_fmt " +
                                format + " " + hdtk_test::shellQuote(yuv.string()) + " 2>&1",
                            &log) != 0)
    return {"ffmpeg: " + log, out.macroblocks};
  const std::vector<uint8_t> decoded = hdtk_test::readFile(yuv);
  fs::remove(yuv);
  // Whole coded pictures: ffmpeg shows monochrome ones as 4:2:0 with flat
  // chroma.
  const size_t n = avce_test::shown[0].size(), luma = size_t(width) * size_t(height);
  const size_t frame = c.chroma ? n : n + luma / 2;
  if (decoded.size() != avce_test::shown.size() * frame)
    return {"decoded " + std::to_string(decoded.size()) + " bytes", out.macroblocks};
  for (size_t i = 0; i < avce_test::shown.size(); ++i) {
    const auto d = std::mismatch(avce_test::shown[i].begin(), avce_test::shown[i].end(),
                                 decoded.begin() + long(i * frame));
    if (d.first == avce_test::shown[i].end()) continue;
    // Where it starts: the plane, and the sample in it.
    const size_t at = size_t(d.first - avce_test::shown[i].begin());
    const size_t chroma = (n - luma) / 2, cw = c.chroma == 2 || c.chroma == 1 ? width / 2 : 1;
    const size_t plane = at < luma ? 0 : 1 + (at - luma) / chroma;
    const size_t in = at < luma ? at : (at - luma) % chroma, w = plane ? cw : size_t(width);
    return {"picture " + std::to_string(i) + " differs from the reconstruction from plane " +
                std::to_string(plane) + " x " + std::to_string(in % w) + " y " +
                std::to_string(in / w),
            out.macroblocks};
  }
  fs::remove(file);
  return out;
}

// Seeds that once failed, kept as fixed cases: 436 and 64 met the corner
// of constrained intra prediction that ffmpeg decodes otherwise (see
// configure).
const uint32_t kFixedSeeds[] = {0, 64, 436};

TEST(Level2SyntaxGenerator, FixedCasesDecodeToTheReconstruction) {
  for (uint32_t seed : kFixedSeeds) {
    const Config c = configure(seed);
    const Outcome o = run(c);
    EXPECT_TRUE(o.fault.empty()) << describe(c) << "\n" << o.fault;
  }
}

// Noise at QP 0: whatever the draws choose, a macroblock that would take
// more than 128 + RawMbBits bits goes out as I_PCM instead.
TEST(Level2SyntaxGenerator, NoiseAtQp0IsTakenBackAsPcm) {
  for (uint32_t seed : {3u, 4u, 9u}) {
    Config c = configure(seed);
    c.noise = true;
    c.qp_low = c.qp_high = 0;
    c.frames = 3;
    const Outcome o = run(c);
    EXPECT_TRUE(o.fault.empty()) << describe(c) << "\n" << o.fault;
    EXPECT_GT(o.fallbacks, 0) << describe(c);
  }
}

// B pictures far brighter than their anchors: explicit weights near 2.5
// each, whose sums a decoder cannot hold, so no bi block, drawn or direct;
// the same for the full search (level 1), whose 16x16 trial codes every
// direction.
TEST(Level2SyntaxGenerator, UnsummableWeightsNeverGiveBi) {
  reach = Reach{};
  for (uint32_t seed : {5u, 12u, 105u, 112u}) {
    Config c = configure(seed % 100);
    c.level = seed > 100 ? 1 : 2;
    c.flash = true;
    c.anchor = 3;
    c.gop = 6;
    c.frames = 6;
    c.weighted_bipred = 1;
    const Outcome o = run(c);
    EXPECT_TRUE(o.fault.empty()) << describe(c) << "\n" << o.fault;
  }
  EXPECT_GT(reach.unsummable, 0);
  EXPECT_EQ(0, reach.bi_unsummable);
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
  EXPECT_EQ(0, reach.bi_unsummable);
  EXPECT_EQ(0, reach.level_breaches);
  std::printf("%lld macroblocks; %lld bi blocks, %lld split, %lld direct\n",
              static_cast<long long>(macroblocks), static_cast<long long>(reach.bi),
              static_cast<long long>(reach.split), static_cast<long long>(reach.direct_blocks));
}

}  // namespace
