// Reference stores of a 1920x1088 interlaced stream: making a frame or a
// field ready for motion search (border and the three half-sample planes),
// and splitting a reconstructed frame into its two field stores with their
// co-located motion.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "input/picture.h"
#include "input/planes.h"
#include "picture/dpb.h"
#include "picture/picture_encoder.h"
#include "picture/ref_store.h"

namespace {

constexpr int kW = 1920, kH = 1088;

struct Descriptors {
  avce_plane_set frame{}, top{}, bottom{};
  avce_input_picture in{};
  Descriptors() {
    avce_plane_set* s[3] = {&frame, &top, &bottom};
    for (int k = 0; k < 3; ++k) {
      s[k]->kind = k;
      s[k]->width = kW;
      s[k]->height = k ? kH / 2 : kH;
      s[k]->chroma_width = kW / 2;
      s[k]->chroma_height = k ? kH / 4 : kH / 2;
      s[k]->poc = k == 2 ? 1 : 0;
    }
    in.frame = &frame;
    in.top = &top;
    in.bottom = &bottom;
  }
};

// A texture that keeps the six-tap filter busy.
void fill(avce_ref_picture* r) {
  for (int c = 0; c < 3; ++c) {
    if (!r->planes[c]) continue;
    const int w = c ? r->chroma_width : r->width, h = c ? r->chroma_height : r->height;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        r->planes[c][y * r->strides[c] + x] = uint8_t(x * 7 + y * 13 + (x ^ y));
  }
}

void BM_PrepareReference(benchmark::State& state) {
  Descriptors d;
  avce_ref_picture* r = dpb_new_store_with_planes(state.range(0) ? &d.top : &d.frame);
  if (!r) return state.SkipWithError("no memory");
  fill(r);
  for (auto _ : state) {
    if (dpb_prepare_reference(nullptr, r)) return state.SkipWithError("no memory");
    benchmark::DoNotOptimize(r->half[2]);
    // Taken again next time round: the planes are made once per store.
    avce_block_free(r->half_block);
    r->half_block = nullptr;
  }
  state.counters["per_reference"] = benchmark::Counter(
      double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  dpb_release_store(r);
}
BENCHMARK(BM_PrepareReference)->ArgName("field")->Arg(0)->Arg(1)->UseRealTime();

void BM_SplitFrameToFields(benchmark::State& state) {
  Descriptors d;
  auto pe = std::make_unique<avce_picture_encoder>();
  pe->width_mbs = kW / 16;
  avce_ref_picture* r = dpb_new_store_with_planes(&d.frame);
  if (!r || dpb_make_field_stores(r, &d.in)) return state.SkipWithError("no memory");
  fill(r);
  const int32_t blocks = (kW / 4) * (kH / 4);
  for (int32_t b = 0; b < blocks; ++b) r->ref_idx[0][b] = int8_t(b % 3 - 1), r->ref_idx[1][b] = -1;
  r->target_count[0] = 2;
  avce_ref_picture* top = r->top_store;
  avce_ref_picture* bottom = r->bottom_store;
  for (auto _ : state) {
    dpb_split_frame_to_fields(pe.get(), r);
    benchmark::DoNotOptimize(top->planes[0]);
    // The marking's extra holds, given back by every split.
    dpb_hold_store(r);
    dpb_hold_store(top);
    dpb_hold_store(bottom);
  }
  state.counters["per_frame"] = benchmark::Counter(
      double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  dpb_split_frame_to_fields(pe.get(), r);
  dpb_release_store(top);
  dpb_release_store(bottom);
  dpb_release_store(r);
}
BENCHMARK(BM_SplitFrameToFields)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
