// The polygon mapping of packed 4:2:2 pictures on one thread: a 1440x1080
// frame onto a 1920x1080 quad field by field (two affine calls a frame, as
// the converters draw), a 1920x1080 frame onto a perspective quad of the
// same picture, and the rectangle mapping's linear resize of the affine case
// for reference. The routine level follows HDTK_CPU_LEVEL.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "map_rectangle.h"
#include "polygon/map_polygon.h"
#include "projective_quad.h"

namespace {

struct Frames {
  std::vector<uint8_t> src, dst;
  map_image s{}, d{};
  Frames(int sw, int sh, int dw, int dh) : src(size_t(sw) * sh * 2), dst(size_t(dw) * dh * 2) {
    std::mt19937 rng(1);
    for (size_t i = 0; i < src.size(); ++i)
      src[i] = uint8_t(128 + 60 * ((i / 2 % sw) % 64 < 32 ? 1 : -1) + int(rng() % 16));
    s.width = sw, s.height = sh, s.format = MAP_FORMAT_YUY2, s.pitch = 2 * sw;
    s.pixels = src.data();
    d.width = dw, d.height = dh, d.format = MAP_FORMAT_YUY2, d.pitch = 2 * dw;
    d.pixels = dst.data();
  }
};

std::vector<map_polygon_vertex> rectQuad(float sw, float sh, float dw, float dh) {
  return {{0, 0, 1, 0, 0}, {sw, 0, 1, dw, 0}, {sw, sh, 1, dw, dh}, {0, sh, 1, 0, dh}};
}

void BM_poly_yuy2_1440to1920_fields(benchmark::State& state) {
  Frames f(1440, 1080, 1920, 1080);
  const auto q = rectQuad(1440, 1080, 1920, 1080);
  for (auto _ : state) {
    warp::map_polygon_with(warp::map_polygon_default_kernels(), &f.d, &f.s, q.data(), 4, 0x24, 0,
                           2);
    warp::map_polygon_with(warp::map_polygon_default_kernels(), &f.d, &f.s, q.data(), 4, 0x28, 1,
                           2);
    benchmark::DoNotOptimize(f.dst.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// The quad of bench/warp_polygon_vs_ffmpeg.sh's perspective filter.
void BM_poly_yuy2_perspective_1920(benchmark::State& state) {
  Frames f(1920, 1080, 1920, 1080);
  const auto q = warp::test::projective_quad(
      {{{200.0, 100.0}, {1700.0, 40.0}, {1880.0, 1040.0}, {60.0, 960.0}}}, 1920, 1080);
  for (auto _ : state) {
    warp::map_polygon_with(warp::map_polygon_default_kernels(), &f.d, &f.s, q.data(), 4, 0x20, 0,
                           1);
    benchmark::DoNotOptimize(f.dst.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_rect_yuy2_1440to1920_fields_linear(benchmark::State& state) {
  Frames f(1440, 1080, 1920, 1080);
  for (auto _ : state) {
    for (uint32_t field : {0x44u, 0x88u})
      warp::map_rectangle_with(warp::map_default_kernels(), &f.d, 0, 0, 1920, 1080, &f.s, 0, 0,
                               1440, 1080, 0x0900 | 0x20 | field, 0, 1);
    benchmark::DoNotOptimize(f.dst.data());
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_poly_yuy2_1440to1920_fields)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_poly_yuy2_perspective_1920)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rect_yuy2_1440to1920_fields_linear)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
