// One coding of every macroblock of a 1920x1080 interlaced frame (two
// field pictures of 120 x 34 macroblocks) for each kind of residual: inter
// luma with 4x4 and with 8x8 transforms, intra 16x16 luma and 4:2:0
// chroma. The source is an ffmpeg test pattern; each macroblock is
// predicted by the same field of the frame before, so the residual is the
// pattern's own motion. HDTK_CPU_LEVEL chooses the kernels' level. The
// copies rows time only the per-macroblock copies of source and
// prediction into the work blocks, which every coding row includes, so
// the engine's own share is a coding row less its copies row. The noisy
// row codes inter luma 4x4 with noise of up to +-20 added to the source,
// where few blocks quantise to nothing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "picture/picture_encoder.h"
#include "residual/quant_tables.h"
#include "residual/residual_coders.h"
#include "support/avce_routines.h"

namespace {

constexpr int kW = 1920, kH = 1080, kFrames = 2;
constexpr int kMbW = kW / 16, kFieldMbH = 34;  // 1088 coded rows, 544 per field
constexpr size_t kFrameBytes = size_t(kW) * kH * 3 / 2;

std::vector<uint8_t> LoadClip() {
  const std::string dir = std::string(HDTK_BINARY_DIR) + "/bench-data";
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/avc_residual_1080i.yuv";
  if (!std::filesystem::exists(path)) {
    const std::string cmd =
        "ffmpeg -y -nostdin -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=50 "
        "-vf interlace=scan=tff -frames:v " +
        std::to_string(kFrames) + " -pix_fmt yuv420p -f rawvideo " + path + ".tmp && mv " + path +
        ".tmp " + path;
    if (std::system(cmd.c_str()) != 0) return {};
  }
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// Copies a w x h block of field f (rows 2y + f) at (x, y) of a plane into a
// work block of rows 16 entries apart; rows past the picture repeat the last.
void field_block(uint8_t* dst, const uint8_t* plane, int pitch, int height, int f, int x, int y,
                 int w, int h) {
  for (int r = 0; r < h; ++r) {
    int row = 2 * (y + r) + f;
    if (row >= height) row = height - 2 + f;
    std::memcpy(dst + 16 * r, plane + size_t(row) * pitch + x, size_t(w));
  }
}

enum Kind { kInter4x4, kInter8x8, kIntra16x16, kChroma, kCopyLuma, kCopyChroma, kInter4x4Noisy };

void Code(benchmark::State& state, Kind kind) {
  const std::vector<uint8_t> clip = LoadClip();
  if (clip.size() < kFrameBytes * kFrames) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  const uint8_t* prev = clip.data();
  const uint8_t* cur = clip.data() + kFrameBytes;
  std::vector<uint8_t> noisy;
  if (kind == kInter4x4Noisy) {
    noisy.assign(cur, cur + kFrameBytes);
    uint32_t seed = 12345;
    for (uint8_t& v : noisy) {
      seed = seed * 1103515245u + 12345u;
      const int x = v + int((seed >> 16) % 41) - 20;
      v = uint8_t(x < 0 ? 0 : x > 255 ? 255 : x);
    }
    cur = noisy.data();
  }
  tq_init_qp_tables();
  auto* pe = new avce_picture_encoder();
  pe->slice_type = 0;
  pe->pps.transform_8x8_mode_flag = 1;
  pe->field_coded = 1;
  pe->chroma_format_idc = 1;
  pe->chroma_8x8_count = 1;
  const avce_routines& rt = avce_rt();
  pe->kernels.chroma_diff = rt.block.diff_blk_8x8;
  tq_picture_tables(pe);
  pe->mb.qp = pe->mb.qp_cb = pe->mb.qp_cr = 26;
  pe->mb.transform_8x8 = kind == kInter8x8;
  const bool chroma = kind == kChroma || kind == kCopyChroma;
  pe->mb.mb_shape = chroma ? 0x04 : 0;
  // Every macroblock's source and prediction, in work-block layout, so
  // that the timed loop only copies each in as the macroblock set-up does:
  // luma source and prediction, or the 8 rows of Cb and Cr source and
  // prediction, 512 bytes a macroblock.
  const size_t chroma_bytes = size_t(kW / 2) * (kH / 2);
  const int count = 2 * kFieldMbH * kMbW;
  std::vector<uint8_t> blocks(size_t(count) * 512);
  for (int f = 0, n = 0; f < 2; ++f)
    for (int my = 0; my < kFieldMbH; ++my)
      for (int mx = 0; mx < kMbW; ++mx, ++n) {
        uint8_t* b = blocks.data() + size_t(n) * 512;
        if (!chroma) {
          field_block(b, cur, kW, kH, f, 16 * mx, 16 * my, 16, 16);
          field_block(b + 256, prev, kW, kH, f, 16 * mx, 16 * my, 16, 16);
          continue;
        }
        for (int k = 0; k < 2; ++k) {
          const size_t off = size_t(kW) * kH + k * chroma_bytes;
          field_block(b + 128 * k, cur + off, kW / 2, kH / 2, f, 8 * mx, 8 * my, 8, 8);
          field_block(b + 256 + 128 * k, prev + off, kW / 2, kH / 2, f, 8 * mx, 8 * my, 8, 8);
        }
      }
  int64_t mbs = 0;
  for (auto _ : state) {
    for (int n = 0; n < count; ++n) {
      const uint8_t* b = blocks.data() + size_t(n) * 512;
      if (chroma) {
        std::memcpy(pe->src_cb, b, 128);
        std::memcpy(pe->src_cr, b + 128, 128);
        std::memcpy(pe->pred_cb, b + 256, 128);
        std::memcpy(pe->pred_cr, b + 384, 128);
        if (kind == kChroma) tq_code_chroma(pe);
        benchmark::ClobberMemory();
      } else {
        std::memcpy(pe->src_y, b, 256);
        std::memcpy(pe->pred_y, b + 256, 256);
        if (kind == kCopyLuma) {
          benchmark::ClobberMemory();
        } else if (kind == kIntra16x16) {
          tq_code_intra16x16(pe, pe->pred_y);
        } else {
          tq_code_inter_prediction(pe);
        }
      }
      benchmark::DoNotOptimize(pe->mb.cbp);
      ++mbs;
    }
  }
  state.SetLabel(plat::cpuLevelName(rt.level));
  state.counters["mb/s"] = benchmark::Counter(double(mbs), benchmark::Counter::kIsRate);
  delete pe;
}

BENCHMARK_CAPTURE(Code, inter_luma_4x4, kInter4x4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Code, inter_luma_8x8, kInter8x8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Code, intra_16x16, kIntra16x16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Code, chroma_420, kChroma)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Code, inter_luma_4x4_noisy, kInter4x4Noisy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Code, copies_luma, kCopyLuma)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Code, copies_chroma, kCopyChroma)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
