// Rectangle mapping of packed 4:2:2 pictures: 1440x1080 -> 1920x1080 field
// by field (two calls a frame), Lanczos-3 both ways, on one thread. The
// routine level follows HDTK_CPU_LEVEL (plain or sse2).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "map_rectangle.h"

namespace {

struct Frames {
  std::vector<uint8_t> src, dst;
  map_image s{}, d{};
  Frames(int sw, int sh, int dw, int dh, uint8_t format = MAP_FORMAT_YUY2) {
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
  }
};

void mapFrame(benchmark::State& state, int sw, int sh, int dw, int dh, uint32_t family, bool fields,
              uint8_t format = MAP_FORMAT_YUY2) {
  Frames f(sw, sh, dw, dh, format);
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

BENCHMARK(BM_map_1440to1920_fields_lanczos3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_1440to1920_frame_lanczos3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_720x480to1920_frame_lanczos3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_1440to1920_frame_linear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_1440to1920_fields_lanczos3_half)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_1920to720x480_frame_lanczos3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_1920to720x480_frame_area)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_rgbq_1920to1280_lanczos3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_rgbq_1920to960_area)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
