// Macroblock prediction as the MPEG-2 encoder's prediction choice builds
// it, on a 1440x1080 4:2:0 picture: the plane-by-plane calls against the
// whole-macroblock members, at the process level. Each benchmark walks
// every macroblock with vectors from a fixed mix (three in four on whole
// samples, as on the encoder benchmarks' sources) and reports the time
// per macroblock (counter ns_per_mb; printed with a seconds suffix, the
// figure is nanoseconds).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "mve_routines.h"
#include "video/common/pixel.h"

namespace {

constexpr int kW = 1440, kH = 1088, kMbW = kW / 16, kMbH = kH / 16;
constexpr int kMargin = 32, kLp = kW + 2 * kMargin, kCp = kLp / 2, kRows = kH + 2 * kMargin;

struct Frame {
  std::vector<uint8_t> y, cb, cr;
  mpv_planes planes;  // at the picture's top-left sample, inside the margins
  explicit Frame(uint32_t seed)
      : y(size_t(kLp) * kRows), cb(size_t(kCp) * kRows / 2), cr(size_t(kCp) * kRows / 2) {
    std::mt19937 rng(seed);
    for (auto* v : {&y, &cb, &cr})
      for (auto& b : *v) b = uint8_t(rng());
    planes = {y.data() + kMargin * kLp + kMargin, cb.data() + kMargin / 2 * kCp + kMargin / 2,
              cr.data() + kMargin / 2 * kCp + kMargin / 2};
  }
};

struct Scene {
  Frame cur{1}, fwd{2}, bwd{3}, pred{4};
  std::vector<int> mv;  // four components a macroblock
  Scene() {
    std::mt19937 rng(5);
    mv.resize(size_t(4) * kMbW * kMbH);
    for (size_t i = 0; i < mv.size(); ++i) {
      const int whole = 2 * int(rng() % 21) - 20;
      mv[i] = rng() % 4 ? whole : whole + 1;
    }
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

template <typename Body>
void walk(benchmark::State& state, Body body) {
  Scene& s = scene();
  int sum = 0;
  for (auto _ : state) {
    for (int my = 0; my < kMbH; ++my)
      for (int mx = 0; mx < kMbW; ++mx) {
        const int* mv = &s.mv[size_t(4 * (my * kMbW + mx))];
        sum += body(s, mv, mpv_mb_place{kLp, kCp, 16 * mx, 16 * my});
      }
    benchmark::DoNotOptimize(sum);
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_mb"] =
      benchmark::Counter(double(state.iterations()) * kMbW * kMbH,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_forward_planes(benchmark::State& state) {
  walk(state, [](Scene& s, const int* mv, const mpv_mb_place& at) {
    mpv_predict_420(&s.pred.planes, &s.fwd.planes, mv[0], mv[1], kLp, kCp, 16, 16, at.x, at.y);
    return 0;
  });
}
void BM_forward_member(benchmark::State& state) {
  walk(state, [](Scene& s, const int* mv, const mpv_mb_place& at) {
    mpv_slots.mb_420(&s.pred.planes, &s.fwd.planes, mv[0], mv[1], &at);
    return 0;
  });
}
void BM_bidirectional_planes(benchmark::State& state) {
  walk(state, [](Scene& s, const int* mv, const mpv_mb_place& at) {
    mpv_predict_bi_420(&s.pred.planes, &s.fwd.planes, mv[0], mv[1], &s.bwd.planes, mv[2], mv[3],
                       kLp, kCp, 16, 16, at.x, at.y);
    return 0;
  });
}
void BM_bidirectional_member(benchmark::State& state) {
  walk(state, [](Scene& s, const int* mv, const mpv_mb_place& at) {
    mpv_slots.mb_bi_420(&s.pred.planes, &s.fwd.planes, &s.bwd.planes, mv, &at);
    return 0;
  });
}
// The bidirectional luma made in place and measured against the current
// block, then its chroma: two passes over the luma against one.
void BM_measured_bidirectional_planes(benchmark::State& state) {
  static mve_routines rt = [] {
    mve_routines t;
    mve_select_routines(plat::cpuLevel(), &t);
    return t;
  }();
  walk(state, [](Scene& s, const int* mv, const mpv_mb_place& at) {
    mpv_slots.pred_block_bi(s.pred.planes.y, kLp, at.x, at.y, 16, 16, s.fwd.planes.y, mv[0], mv[1],
                            s.bwd.planes.y, mv[2], mv[3]);
    const int off = at.y * kLp + at.x;
    const int sad = rt.sad_16x16(s.pred.planes.y + off, s.cur.planes.y + off, kLp);
    mpv_predict_bi_chroma_420(&s.pred.planes, &s.fwd.planes, mv[0], mv[1], &s.bwd.planes, mv[2],
                              mv[3], kLp, kCp, 16, 16, at.x, at.y);
    return sad;
  });
}
void BM_measured_bidirectional_member(benchmark::State& state) {
  walk(state, [](Scene& s, const int* mv, const mpv_mb_place& at) {
    const int sad = mpv_slots.luma_bi_sad(s.pred.planes.y, s.fwd.planes.y, s.bwd.planes.y, mv,
                                          s.cur.planes.y + at.y * kLp + at.x, &at);
    mpv_slots.mb_bi_chroma_420(&s.pred.planes, &s.fwd.planes, &s.bwd.planes, mv, &at);
    return sad;
  });
}

BENCHMARK(BM_forward_planes);
BENCHMARK(BM_forward_member);
BENCHMARK(BM_bidirectional_planes);
BENCHMARK(BM_bidirectional_member);
BENCHMARK(BM_measured_bidirectional_planes);
BENCHMARK(BM_measured_bidirectional_member);

}  // namespace

BENCHMARK_MAIN();
