// Rectangle mapping of packed 4:2:2 pictures: 1440x1080 -> 1920x1080 field
// by field (two calls a frame), Lanczos-3 both ways, on one thread. The
// routine level follows HDTK_CPU_LEVEL (plain or sse2). The source-alpha
// cases composite a premultiplied source with an alpha plane over an opaque
// destination of the same format, or over a YUY2 destination with an alpha
// plane of its own; the W210 case reads 10-bit words four times the bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "hdtk_test/byte_digest.h"
#include "map_rectangle.h"
#include "w210_fetch.h"

namespace {

struct Frames {
  std::vector<uint8_t> src, dst;
  std::vector<uint16_t> alpha, words, dst_alpha;
  map_image s{}, d{};
  Frames(int sw, int sh, int dw, int dh, uint8_t format = MAP_FORMAT_YUY2, bool src_alpha = false) {
    const int bpp = format == MAP_FORMAT_RGBQ ? 4 : 2;
    src.resize(size_t(sw) * sh * bpp);
    dst.resize(size_t(dw) * dh * bpp);
    std::mt19937 rng(1);
    for (size_t i = 0; i < src.size(); ++i)
      src[i] = uint8_t(128 + 60 * ((i / bpp % sw) % 64 < 32 ? 1 : -1) + int(rng() % 16));
    s.width = sw, s.height = sh, s.format = format, s.pitch = bpp * sw;
    s.pixels = src.data();
    d.width = dw, d.height = dh, d.format = format, d.pitch = bpp * dw;
    d.pixels = dst.data();
    if (src_alpha) addAlpha(sw, sh, bpp);
  }
  // The same source as 10-bit W210 words.
  void toW210() {
    words.resize(src.size());
    for (size_t i = 0; i < src.size(); ++i) words[i] = uint16_t(4 * src[i]);
    s.format = MAP_FORMAT_W210;
    s.pitch *= 2;
    s.pixels = reinterpret_cast<uint8_t*>(words.data());
  }
  // A destination alpha plane, premultiplied colour, half opaque.
  void addDstAlpha(int dw, int dh, uint8_t kind = 2) {
    dst_alpha.assign(size_t(dw) * dh, 2048);
    d.alpha_mode = MAP_ALPHA_PLANE;
    d.alpha_kind = kind;
    d.alpha = dst_alpha.data();
    d.alpha_pitch = 2 * dw;
  }
  // A horizontal ramp repeating every 256 pixels, as the ffmpeg side's
  // alpha = X mod 256: transparent, partial and opaque runs in every line.
  // The colour is premultiplied about black to match.
  void addAlpha(int sw, int sh, int bpp) {
    alpha.resize(size_t(sw) * sh);
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < sw; ++x) {
        const int a = (x % 256) * 4096 / 255;
        alpha[size_t(sw) * y + x] = uint16_t(a);
        uint8_t* p = src.data() + size_t(s.pitch) * y + bpp * x;
        if (bpp == 4) {
          for (int k = 0; k < 4; ++k) p[k] = uint8_t(p[k] * a / 4096);
        } else {
          p[0] = uint8_t(16 + (p[0] - 16) * a / 4096);
          p[1] = uint8_t(128 + (p[1] - 128) * a / 4096);
        }
      }
    s.alpha_mode = MAP_ALPHA_PLANE;
    s.alpha_kind = 0;
    s.alpha = alpha.data();
    s.alpha_pitch = 2 * sw;
  }
};

void mapFrame(benchmark::State& state, int sw, int sh, int dw, int dh, uint32_t family, bool fields,
              uint8_t format = MAP_FORMAT_YUY2, bool src_alpha = false, bool w210 = false,
              bool dst_alpha = false, uint8_t dst_alpha_kind = 2) {
  Frames f(sw, sh, dw, dh, format, src_alpha);
  if (w210) f.toW210();
  if (dst_alpha) f.addDstAlpha(dw, dh, dst_alpha_kind);
  for (auto _ : state) {
    if (fields) {
      for (uint32_t field : {0x44u, 0x88u})
        warp::map_rectangle_with(warp::map_default_kernels(), &f.d, 0, 0, float(dw), float(dh),
                                 &f.s, 0, 0, float(sw), float(sh), family | 0x20 | field, 0, 1);
    } else {
      warp::map_rectangle_with(warp::map_default_kernels(), &f.d, 0, 0, float(dw), float(dh), &f.s,
                               0, 0, float(sw), float(sh), family | 0x20, 0, 1);
    }
    benchmark::DoNotOptimize(f.dst.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(f.dst.size()));
}

void BM_map_1440to1920_fields_lanczos3(benchmark::State& s) {
  mapFrame(s, 1440, 1080, 1920, 1080, 0x2D00, true);
}
void BM_map_1440to1920_frame_lanczos3(benchmark::State& s) {
  mapFrame(s, 1440, 1080, 1920, 1080, 0x2D00, false);
}
void BM_map_720x480to1920_frame_lanczos3(benchmark::State& s) {
  mapFrame(s, 720, 480, 1920, 1080, 0x2D00, false);
}
void BM_map_1440to1920_frame_linear(benchmark::State& s) {
  mapFrame(s, 1440, 1080, 1920, 1080, 0x0900, false);
}

// Half strength: every pair blended into what is there.
void BM_map_1440to1920_fields_lanczos3_half(benchmark::State& s) {
  mapFrame(s, 1440, 1080, 1920, 1080, 0x2D00 | 0x18000000, true);
}
void BM_map_1920to720x480_frame_lanczos3(benchmark::State& s) {
  mapFrame(s, 1920, 1080, 720, 480, 0x2D00, false);
}
void BM_map_1920to720x480_frame_area(benchmark::State& s) {
  mapFrame(s, 1920, 1080, 720, 480, 0x0000, false);
}

// RGBQ: four independent bytes a pixel.
void BM_map_rgbq_1920to1280_lanczos3(benchmark::State& s) {
  mapFrame(s, 1920, 1080, 1280, 720, 0x2D00, false, MAP_FORMAT_RGBQ);
}
void BM_map_rgbq_1920to960_area(benchmark::State& s) {
  mapFrame(s, 1920, 1080, 960, 540, 0x0000, false, MAP_FORMAT_RGBQ);
}

// Source alpha over an opaque destination: 1:1 and resized.
void BM_map_alpha_yuy2_1920_1to1(benchmark::State& s) {
  mapFrame(s, 1920, 1080, 1920, 1080, 0x2D00, false, MAP_FORMAT_YUY2, true);
}
void BM_map_alpha_yuy2_1440to1920_lanczos3(benchmark::State& s) {
  mapFrame(s, 1440, 1080, 1920, 1080, 0x2D00, false, MAP_FORMAT_YUY2, true);
}
// Both sides with alpha planes, at 1:1.
void BM_map_alpha_both_yuy2_1920_1to1(benchmark::State& s) {
  mapFrame(s, 1920, 1080, 1920, 1080, 0x2D00, false, MAP_FORMAT_YUY2, true, false, true);
}
// The same into a straight destination, and accumulated into each kind.
void BM_map_alpha_both_yuy2_1920_1to1_straight(benchmark::State& s) {
  mapFrame(s, 1920, 1080, 1920, 1080, 0x2D00, false, MAP_FORMAT_YUY2, true, false, true, 1);
}
void BM_map_alpha_both_yuy2_1920_1to1_accumulate(benchmark::State& s) {
  mapFrame(s, 1920, 1080, 1920, 1080, 0x2D00 | MAP_FLAG_ACCUMULATE, false, MAP_FORMAT_YUY2, true,
           false, true, uint8_t(s.range(0)));
}
// An opaque RGBQ source into a destination with an alpha plane.
void BM_map_rgbq_dst_alpha_1920to1280_lanczos3(benchmark::State& s) {
  mapFrame(s, 1920, 1080, 1280, 720, 0x2D00, false, MAP_FORMAT_RGBQ, false, false, true,
           uint8_t(s.range(0)));
}
// 10-bit source into YUY2, field by field.
void BM_map_w210_1440to1920_fields_lanczos3(benchmark::State& s) {
  mapFrame(s, 1440, 1080, 1920, 1080, 0x2D00, true, MAP_FORMAT_YUY2, false, true);
}
void BM_map_alpha_rgbq_1920_1to1(benchmark::State& s) {
  mapFrame(s, 1920, 1080, 1920, 1080, 0x2D00, false, MAP_FORMAT_RGBQ, true);
}
// RGBQ with alpha planes on both sides at 1:1, into a straight (1) or a
// premultiplied (2) destination; +16 accumulates.
void BM_map_alpha_both_rgbq_1920_1to1(benchmark::State& s) {
  const uint32_t accumulate = s.range(0) & 16 ? uint32_t(MAP_FLAG_ACCUMULATE) : 0u;
  mapFrame(s, 1920, 1080, 1920, 1080, 0x2D00 | accumulate, false, MAP_FORMAT_RGBQ, true, false,
           true, uint8_t(s.range(0) & 15));
}
void BM_map_alpha_rgbq_1440to1920_lanczos3(benchmark::State& s) {
  mapFrame(s, 1440, 1080, 1920, 1080, 0x2D00, false, MAP_FORMAT_RGBQ, true);
}

// The premultiplying 10-bit line routines on one 1920-pixel line of
// 10-bit words and alpha up to opaque: the plain members (argument 0) and
// this machine's (1). Which: 0 the copy, 1 the two-row sum, 2 six filter
// rows.
void BM_w210_premul_line(benchmark::State& state, int which) {
  warp::w210_fetch_routines t;
  if (state.range(0) != 0)
    warp::w210FetchInit(plat::cpuLevel(), &t);
  else
    warp::w210FetchInitPlain(&t);
  constexpr int32_t kPixels = 1920, kRows = 6;
  std::vector<uint16_t> words(size_t(kPixels) * 2 * kRows), alpha(size_t(kPixels) * kRows);
  std::mt19937 rng(5);
  for (auto& w : words) w = uint16_t(rng() % 1024);
  for (auto& a : alpha) a = uint16_t(rng() % 4097);
  std::vector<int16_t> colour(2 * size_t(kPixels)), line_alpha(kPixels);
  const uint16_t* rows[kRows];
  const uint16_t* arows[kRows];
  for (int r = 0; r < kRows; ++r) {
    rows[r] = words.data() + size_t(r) * 2 * kPixels;
    arows[r] = alpha.data() + size_t(r) * kPixels;
  }
  const int32_t taps[kRows] = {-300, 1700, 14784, 1700, -1200, -300};
  for (auto _ : state) {
    if (which == 0)
      t.premul_copy(kPixels, colour.data(), rows[0], line_alpha.data(), arows[0]);
    else if (which == 1)
      t.premul_sum2(colour.data(), kPixels, rows[0], 2 * kPixels, line_alpha.data(), arows[0],
                    kPixels, 6000, 10384);
    else
      t.premul_rows(rows, arows, taps, kRows, colour.data(), line_alpha.data(), kPixels);
    benchmark::DoNotOptimize(colour.data());
    benchmark::DoNotOptimize(line_alpha.data());
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK_CAPTURE(BM_w210_premul_line, copy, 0)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(BM_w210_premul_line, sum2, 1)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(BM_w210_premul_line, rows6, 2)->Arg(0)->Arg(1);

BENCHMARK(BM_map_1440to1920_fields_lanczos3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_1440to1920_frame_lanczos3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_720x480to1920_frame_lanczos3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_1440to1920_frame_linear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_1440to1920_fields_lanczos3_half)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_1920to720x480_frame_lanczos3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_1920to720x480_frame_area)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_rgbq_1920to1280_lanczos3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_rgbq_1920to960_area)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_alpha_yuy2_1920_1to1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_alpha_yuy2_1440to1920_lanczos3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_alpha_both_yuy2_1920_1to1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_alpha_both_yuy2_1920_1to1_straight)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_alpha_both_yuy2_1920_1to1_accumulate)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_rgbq_dst_alpha_1920to1280_lanczos3)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_w210_1440to1920_fields_lanczos3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_alpha_rgbq_1920_1to1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_alpha_rgbq_1440to1920_lanczos3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_alpha_both_rgbq_1920_1to1)
    ->Arg(1)
    ->Arg(2)
    ->Arg(17)
    ->Arg(18)
    ->Unit(benchmark::kMillisecond);

// --hash: instead of timing, maps a set of cases once each onto a patterned
// destination and prints a hash of every destination (colour and alpha), so
// that a change to a kernel can show it left the output bytes alone at each
// level HDTK_CPU_LEVEL selects.
struct HashCase {
  const char* name;
  int sw, sh, dw, dh;
  uint32_t flags;
  bool fields, src_alpha, w210, dst_alpha;
  uint8_t dst_kind;
  float sx0, sy0, sx1, sy1;  // source rectangle; the whole picture when sx1 is 0
};

int printHashes() {
  constexpr uint32_t kAcc = MAP_FLAG_ACCUMULATE, kHalf = 0x18000000;
  const HashCase cases[] = {
      {"yuy2 1440->1920 fields lanczos3", 1440, 1080, 1920, 1080, 0x2D00, true, false, false, false,
       2, 0, 0, 0, 0},
      {"yuy2 720x480->1920 lanczos3", 720, 480, 1920, 1080, 0x2D00, false, false, false, false, 2,
       0, 0, 0, 0},
      {"yuy2 1920->720x480 lanczos3", 1920, 1080, 720, 480, 0x2D00, false, false, false, false, 2,
       0, 0, 0, 0},
      {"yuy2 1440->1920 half level", 1440, 1080, 1920, 1080, 0x2D00 | kHalf, true, false, false,
       false, 2, 0, 0, 0, 0},
      {"yuy2 shifted lanczos3", 1440, 1080, 1917, 1075, 0x2D00, false, false, false, false, 2, 3.3f,
       1.7f, 1401.6f, 1070.2f},
      {"w210 1440->1920 fields lanczos3", 1440, 1080, 1920, 1080, 0x2D00, true, false, true, false,
       2, 0, 0, 0, 0},
      {"w210 1440->1920 frame linear", 1440, 1080, 1920, 1080, 0x0900, false, false, true, false, 2,
       0, 0, 0, 0},
      {"w210 1920->720x480 lanczos3", 1920, 1080, 720, 480, 0x2D00, false, false, true, false, 2, 0,
       0, 0, 0},
      {"w210 shifted lanczos3 half", 1440, 1080, 1917, 1075, 0x2D00 | kHalf, true, false, true,
       false, 2, 3.3f, 1.7f, 1401.6f, 1070.2f},
      {"w210 1:1 lanczos3", 1920, 1080, 1920, 1080, 0x2D00, false, false, true, false, 2, 0, 0, 0,
       0},
      {"both 1:1 premultiplied", 1920, 1080, 1920, 1080, 0x2D00, false, true, false, true, 2, 0, 0,
       0, 0},
      {"both 1:1 straight", 1920, 1080, 1920, 1080, 0x2D00, false, true, false, true, 1, 0, 0, 0,
       0},
      {"both 1:1 straight half", 1920, 1080, 1920, 1080, 0x2D00 | kHalf, false, true, false, true,
       1, 0, 0, 0, 0},
      {"both 1:1 accumulate straight", 1920, 1080, 1920, 1080, 0x2D00 | kAcc, false, true, false,
       true, 1, 0, 0, 0, 0},
      {"both 1:1 accumulate premul", 1920, 1080, 1920, 1080, 0x2D00 | kAcc, false, true, false,
       true, 2, 0, 0, 0, 0},
      {"both 1:1 shifted straight", 1920, 1080, 1913, 1077, 0x2D00, false, true, false, true, 1,
       0.f, 0.f, 1913.f, 1077.f},
      {"both 1440->1920 lanczos3", 1440, 1080, 1920, 1080, 0x2D00, false, true, false, true, 2, 0,
       0, 0, 0},
      {"both w210 1:1 straight", 1920, 1080, 1920, 1080, 0x2D00, false, true, true, true, 1, 0, 0,
       0, 0},
  };
  for (const HashCase& c : cases) {
    Frames f(c.sw, c.sh, c.dw, c.dh, MAP_FORMAT_YUY2, c.src_alpha);
    if (c.w210) f.toW210();
    if (c.dst_alpha) f.addDstAlpha(c.dw, c.dh, c.dst_kind);
    std::mt19937 rng(7);
    for (auto& b : f.dst) b = uint8_t(16 + rng() % 224);
    for (auto& a : f.dst_alpha) a = uint16_t(rng() % 4097);
    const float sx1 = c.sx1 > 0 ? c.sx1 : float(c.sw), sy1 = c.sx1 > 0 ? c.sy1 : float(c.sh);
    for (uint32_t field : c.fields ? std::vector<uint32_t>{0x44u, 0x88u} : std::vector<uint32_t>{0})
      warp::map_rectangle_with(warp::map_default_kernels(), &f.d, 0, 0, float(c.dw), float(c.dh),
                               &f.s, c.sx0, c.sy0, sx1, sy1, c.flags | 0x20 | field, 0, 1);
    uint64_t h = Fnv1a(f.dst.data(), f.dst.size());
    h = Fnv1a(f.dst_alpha.data(), 2 * f.dst_alpha.size(), h);
    std::printf("%s  %s\n", DigestHex(h).c_str(), c.name);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--hash") == 0) return printHashes();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
