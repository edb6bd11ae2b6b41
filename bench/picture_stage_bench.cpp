// The picture chain of an HD-to-HDV conversion, one 1920x1080 interlaced
// 4:2:0 picture at a time on one thread: the decoded planes into YUYV, the
// field-wise Lanczos-3 mapping to 1440x1080 by the job's plan, then the
// encoder's 4:2:0 planes; each step alone and the three together. Times are
// per picture. HDTK_CPU_LEVEL picks the routines' level.
//
//   bench_picture_stage
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "settings/picture_plan.h"
#include "video/picture_convert.h"
#include "video/picture_mapping.h"

namespace {

constexpr int32_t kSrcW = 1920, kDstW = 1440, kH = 1080;

struct Chain {
  std::vector<uint8_t> y, cb, cr, packed, mapped, outY, outCb, outCr;
  mp2::PicturePlan plan{};
  EncoderPictureHead head{};
  VideoPicture enc;

  Chain()
      : y(size_t(kSrcW) * kH),
        cb(size_t(kSrcW / 2) * (kH / 2)),
        cr(cb.size()),
        packed(YuyvPitch(kSrcW) * kH),
        mapped(YuyvPitch(kDstW) * kH),
        outY(size_t(kDstW) * kH),
        outCb(size_t(kDstW / 2) * (kH / 2)),
        outCr(outCb.size()) {
    SequenceInfo s;
    s.width = s.lumaWidth = kSrcW;
    s.height = s.lumaHeight = kH;
    s.chromaWidth = kSrcW / 2;
    s.chromaHeight = kH / 2;
    s.lumaSize = uint32_t(kSrcW) * kH;
    s.chromaSize = s.lumaSize / 4;
    PublishSequenceInfo(s);
    mp2::SetUpPictureMapping(plan, kSrcW, kH, kDstW, kH, nullptr, nullptr, 0);
    head.width = head.lumaWidth = kDstW;
    head.height = head.lumaHeight = kH;
    head.chromaWidth = kDstW / 2;
    head.chromaHeight = kH / 2;
    enc.plane[0] = outY.data();
    enc.plane[1] = outCb.data();
    enc.plane[2] = outCr.data();
    // A busy picture: every sample differs from its neighbours.
    uint32_t v = 12345;
    for (auto* p : {&y, &cb, &cr})
      for (uint8_t& b : *p) b = uint8_t((v = v * 1103515245u + 12345u) >> 24);
    ToYuyv();
  }
  ~Chain() {
    FreeMapScratch(plan);
    ClearSequenceInfo();
  }
  void ToYuyv() {
    ConvertDecodedTo422(packed.data(), int32_t(YuyvPitch(kSrcW)), y.data(), cb.data(), cr.data());
  }
  bool Map() { return MapFrameBuffers(plan, mapped.data(), packed.data(), nullptr) == 1; }
  void ToPlanar() { ConvertYuyvToPlanar420(head, enc, mapped.data()); }
};

void ToYuyv(benchmark::State& state) {
  Chain c;
  for (auto _ : state) {
    c.ToYuyv();
    benchmark::DoNotOptimize(c.packed.data());
  }
}

void MapFields(benchmark::State& state) {
  Chain c;
  for (auto _ : state) {
    if (!c.Map()) state.SkipWithError("mapping refused");
    benchmark::DoNotOptimize(c.mapped.data());
  }
}

void ToPlanar(benchmark::State& state) {
  Chain c;
  c.Map();
  for (auto _ : state) {
    c.ToPlanar();
    benchmark::DoNotOptimize(c.outY.data());
  }
}

void WholeChain(benchmark::State& state) {
  Chain c;
  for (auto _ : state) {
    c.ToYuyv();
    if (!c.Map()) state.SkipWithError("mapping refused");
    c.ToPlanar();
    benchmark::DoNotOptimize(c.outY.data());
  }
}

}  // namespace

BENCHMARK(ToYuyv)->Unit(benchmark::kMillisecond);
BENCHMARK(MapFields)->Unit(benchmark::kMillisecond);
BENCHMARK(ToPlanar)->Unit(benchmark::kMillisecond);
BENCHMARK(WholeChain)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
