// Every colour routine on a 1920x1080 picture, one thread: each member at
// the plain, SSE2 and (where the processor has it) AVX2 level (name/level),
// and four exported routines as the loaded library runs them (export/name).
// Mpixel/s per member.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "colour_kernels.h"
#include "colour_walk.h"
#include "pixconv.h"

namespace {

using colour::CoefSet;
using colour::RgbLayout;
using colour::YuvLayout;

// Times colour conversion over one shared picture of random bytes. A cross product of layouts,
// coefficient sets and processor levels is registered first, and each entry runs one of four
// member functions. These build a routine table for the requested level, look up a slot and a
// coefficient pointer for the layout pair, then run that slot row by row in the timed loop. The
// export cases bypass the table and hand whole pictures to the library.
constexpr uint32_t kW = 1920, kH = 1080;

// Built once, on the first call, from a fixed seed, so runs see the same bytes. It holds 1920 *
// 1080 * 4 = 8294400 bytes; layouts under four bytes a pixel read just the front of it.
const std::vector<uint8_t>& noise() {
  static const std::vector<uint8_t> v = [] {
    std::vector<uint8_t> n(size_t(kW) * kH * 4);
    std::mt19937 rng(1);
    for (auto& b : n) b = static_cast<uint8_t>(rng());
    return n;
  }();
  return v;
}

// One iteration converts 1920 * 1080 / 1e6 = 2.0736 Mpixel. The flag multiplies that by the
// iteration count and divides by the elapsed time, so 1 ms an iteration shows as about 2074.
void pixelRate(benchmark::State& state) {
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(kW) * kH / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Fills a separate table for the given level, so that one process can compare several levels side
// by side.
colour::ColourTable tableAt(plat::CpuLevel level) {
  colour::ColourTable t;
  colour::colourInit(level, &t);
  return t;
}

// These three arrays are indexed by the integer value of the coefficient set or layout, so their
// order must follow the enums.
const char* const kSetNames[] = {"601S", "601NS", "709S", "709NS"};
const char* const kRgbNames[] = {"BGRA", "RGBA", "ARGB", "ABGR", "BGR24", "RGB24"};
const char* const kYuvNames[] = {"YUYV", "YUYVA", "VUYA", "AYUV"};

// The table and the member are looked up before the loop, which keeps them out of the timing. The
// destination has room for four bytes a pixel, while the pitch uses the target's own pixel size.
void rgb24Member(benchmark::State& state, plat::CpuLevel level, RgbLayout from, YuvLayout to,
                 CoefSet set) {
  const colour::ColourTable t = tableAt(level);
  const colour::Rgb24Member m = colour::rgb24Member(from, to, set);
  const std::vector<uint8_t>& src = noise();
  std::vector<uint8_t> dst(size_t(kW) * kH * 4);
  const uint32_t outBytes = colour::yuvPixelBytes(to);
  for (auto _ : state) {
    colour::walkRows(
        colour::is422(to) ? colour::Sides::Has422 : colour::Sides::All444, kW, kH,
        [&](const uint8_t* s, uint8_t* d) { t.rgb24[m.slot](s, d, kW, *m.k, 255); },
        colour::plane(src.data(), kW, 3, 0), colour::plane(dst.data(), kW, outBytes, 0));
    // Makes the compiler treat the written pixels as observed, so that it cannot drop the stores.
    benchmark::ClobberMemory();
  }
  pixelRate(state);
}

// Alpha comes in as a separate plane of two bytes a pixel. It is a copy of the first 4147200 noise
// bytes, so it occupies memory apart from the colour source.
void yuvMember(benchmark::State& state, plat::CpuLevel level, YuvLayout from, RgbLayout to,
               CoefSet set) {
  const colour::ColourTable t = tableAt(level);
  const colour::YuvRgbaMember m = colour::yuvRgbaMember(from, to, set);
  const std::vector<uint8_t>& src = noise();
  const std::vector<uint8_t> alpha(src.begin(), src.begin() + size_t(kW) * kH * 2);
  std::vector<uint8_t> dst(size_t(kW) * kH * 4);
  const uint32_t inBytes = colour::yuvPixelBytes(from);
  for (auto _ : state) {
    colour::walkRows(
        colour::is422(from) ? colour::Sides::Has422 : colour::Sides::All444, kW, kH,
        [&](const uint8_t* s, const uint8_t* a, uint8_t* d) {
          t.yuvRgba[m.slot](s, a, d, kW, *m.k, 255);
        },
        colour::plane(src.data(), kW, inBytes, 0), colour::plane(alpha.data(), kW, 2, 0),
        colour::plane(dst.data(), kW, 4, 0));
    benchmark::ClobberMemory();
  }
  pixelRate(state);
}

// Each row call writes two outputs, packed colour and a two-byte alpha plane. The matte only helps
// to choose the member and is not passed to the row routine.
void rgbaMember(benchmark::State& state, plat::CpuLevel level, RgbLayout from, colour::Matte matte,
                YuvLayout to, CoefSet set) {
  const colour::ColourTable t = tableAt(level);
  const colour::RgbaMember m = colour::rgbaMember(from, matte, to, set);
  const std::vector<uint8_t>& src = noise();
  std::vector<uint8_t> dst(size_t(kW) * kH * 4), alpha(size_t(kW) * kH * 2);
  for (auto _ : state) {
    colour::walkRows(
        colour::is422(to) ? colour::Sides::Has422 : colour::Sides::All444, kW, kH,
        [&](const uint8_t* s, uint8_t* d, uint8_t* a) { t.rgba[m.slot](s, d, a, kW, *m.k); },
        colour::plane(src.data(), kW, 4, 0),
        colour::plane(dst.data(), kW, colour::yuvPixelBytes(to), 0),
        colour::plane(alpha.data(), kW, 2, 0));
    benchmark::ClobberMemory();
  }
  pixelRate(state);
}

void yuvRgb24Member(benchmark::State& state, plat::CpuLevel level, YuvLayout from, RgbLayout to,
                    CoefSet set) {
  const colour::ColourTable t = tableAt(level);
  const colour::YuvRgb24Member m = colour::yuvRgb24Member(from, to, set);
  const std::vector<uint8_t>& src = noise();
  std::vector<uint8_t> dst(size_t(kW) * kH * 3);
  for (auto _ : state) {
    colour::walkRows(
        colour::is422(from) ? colour::Sides::Has422 : colour::Sides::All444, kW, kH,
        [&](const uint8_t* s, uint8_t* d) { t.yuvRgb24[m.slot](s, d, kW, *m.k); },
        colour::plane(src.data(), kW, colour::yuvPixelBytes(from), 0),
        colour::plane(dst.data(), kW, 3, 0));
    benchmark::ClobberMemory();
  }
  pixelRate(state);
}

// Takes no level, since the library decides which routine runs; that is why its registered name
// carries no level suffix.
void exportBgr24ToYuyv(benchmark::State& state) {
  std::vector<uint8_t> dst(size_t(kW) * kH * 2);
  for (auto _ : state) {
    opBGR24_YUYV_601NS_SSE(noise().data(), dst.data(), kW, kH, 0, 0);
    benchmark::ClobberMemory();
  }
  pixelRate(state);
}

void exportYuyvToBgra(benchmark::State& state) {
  std::vector<uint8_t> dst(size_t(kW) * kH * 4);
  for (auto _ : state) {
    opYUYV_BGRA_601NS_SSE(noise().data(), 255, dst.data(), kW, kH, 0, 0);
    benchmark::ClobberMemory();
  }
  pixelRate(state);
}

void exportBgraToYuyv(benchmark::State& state) {
  std::vector<uint8_t> dst(size_t(kW) * kH * 2);
  for (auto _ : state) {
    opBGRA_YUYV_601NS_SSE(noise().data(), dst.data(), kW, kH, 0, 0);
    benchmark::ClobberMemory();
  }
  pixelRate(state);
}

void exportYuyvToBgr24(benchmark::State& state) {
  std::vector<uint8_t> dst(size_t(kW) * kH * 3);
  for (auto _ : state) {
    opYUYV_BGR24_601NS_SSE(noise().data(), dst.data(), kW, kH, 0, 0);
    benchmark::ClobberMemory();
  }
  pixelRate(state);
}

// For each coefficient set and level this registers 6 RGB24, 16 YUV to RGBA, 16 per matte RGBA to
// YUV, and 6 YUV to RGB24 cases. The four export cases are added once, outside the loops.
void registerAll() {
  std::vector<plat::CpuLevel> levels = {plat::CpuLevel::Plain};
  // A level is added only if the processor has it, as its routines would otherwise hit illegal
  // instructions. The comparisons rely on the levels being ordered in the enum.
  if (plat::detectedCpuLevel() >= plat::CpuLevel::SSE2) levels.push_back(plat::CpuLevel::SSE2);
  if (plat::detectedCpuLevel() >= plat::CpuLevel::AVX2) levels.push_back(plat::CpuLevel::AVX2);
  for (int s = 0; s < colour::kCoefSets; ++s) {
    const CoefSet set = CoefSet(s);
    for (plat::CpuLevel level : levels) {
      // The level goes last, after a name such as opBGR24_YUYV_601S_SSE. The _SSE part is fixed
      // text and appears at the plain level too.
      const std::string at = std::string("/") + plat::cpuLevelName(level);
      for (RgbLayout from : {RgbLayout::BGR24, RgbLayout::RGB24})
        for (YuvLayout to : {YuvLayout::YUYV, YuvLayout::VUYA, YuvLayout::AYUV})
          benchmark::RegisterBenchmark((std::string("op") + kRgbNames[int(from)] + "_" +
                                        kYuvNames[int(to)] + "_" + kSetNames[s] + "_SSE" + at)
                                           .c_str(),
                                       rgb24Member, level, from, to, set)
              ->Unit(benchmark::kMillisecond);
      for (YuvLayout from : {YuvLayout::YUYV, YuvLayout::YUYVA, YuvLayout::VUYA, YuvLayout::AYUV})
        for (RgbLayout to : {RgbLayout::BGRA, RgbLayout::RGBA, RgbLayout::ARGB, RgbLayout::ABGR})
          benchmark::RegisterBenchmark((std::string("op") + kYuvNames[int(from)] + "_" +
                                        kRgbNames[int(to)] + "_" + kSetNames[s] + "_SSE" + at)
                                           .c_str(),
                                       yuvMember, level, from, to, set)
              ->Unit(benchmark::kMillisecond);
      // Indexed by matte value, so kMattes must not exceed its three entries. Matte 1 gives names
      // such as opBGRA_BlackMat_YUYV_601S_SSE.
      const char* const matteNames[] = {"", "_BlackMat", "_WhiteMat"};
      for (RgbLayout from : {RgbLayout::BGRA, RgbLayout::RGBA, RgbLayout::ARGB, RgbLayout::ABGR})
        for (int matte = 0; matte < colour::kMattes; ++matte)
          for (YuvLayout to : {YuvLayout::YUYV, YuvLayout::YUYVA, YuvLayout::VUYA, YuvLayout::AYUV})
            benchmark::RegisterBenchmark(
                (std::string("op") + kRgbNames[int(from)] + matteNames[matte] + "_" +
                 kYuvNames[int(to)] + "_" + kSetNames[s] + "_SSE" + at)
                    .c_str(),
                rgbaMember, level, from, colour::Matte(matte), to, set)
                ->Unit(benchmark::kMillisecond);
      for (YuvLayout from : {YuvLayout::YUYV, YuvLayout::VUYA, YuvLayout::AYUV})
        for (RgbLayout to : {RgbLayout::BGR24, RgbLayout::RGB24})
          benchmark::RegisterBenchmark((std::string("op") + kYuvNames[int(from)] + "_" +
                                        kRgbNames[int(to)] + "_" + kSetNames[s] + "_SSE" + at)
                                           .c_str(),
                                       yuvRgb24Member, level, from, to, set)
              ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RegisterBenchmark("export/opBGR24_YUYV_601NS_SSE", exportBgr24ToYuyv)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("export/opYUYV_BGRA_601NS_SSE", exportYuyvToBgra)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("export/opBGRA_YUYV_601NS_SSE", exportBgraToYuyv)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("export/opYUYV_BGR24_601NS_SSE", exportYuyvToBgr24)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

// The list of cases depends on the processor found at run time, so it is registered here, before
// the run, instead of through static macros.
int main(int argc, char** argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
