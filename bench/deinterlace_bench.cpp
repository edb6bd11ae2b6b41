// Frames per second of the deinterlacer (two frames per interlaced
// picture) and of the plan's picture mapping, on YUYV pictures read from
// HDTK_BENCH_SOURCE_<W>x<H> (raw yuyv422) or, without one, on a moving
// pattern made here.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/job_words.h"
#include "probecommon/job_error.h"
#include "settings/picture_plan.h"
#include "video/deinterlacer.h"
#include "video/picture_mapping.h"
#include "video/picture_stage.h"

namespace {

// Pictures are looped by an index that only grows and is wrapped on use, so a run can pull more
// frames than there are pictures.
struct Source {
  int32_t width = 0, height = 0;
  std::vector<std::vector<uint8_t>> pictures;
  size_t next = 0;
};
Source gSource;

std::vector<std::vector<uint8_t>> Load(int32_t w, int32_t h) {
  const size_t bytes = size_t(YuyvPitch(w)) * h;
  std::vector<std::vector<uint8_t>> pictures;
  const std::string name = "HDTK_BENCH_SOURCE_" + std::to_string(w) + "x" + std::to_string(h);
  if (const char* path = std::getenv(name.c_str())) {
    if (FILE* f = std::fopen(path, "rb")) {
      std::vector<uint8_t> p(bytes);
      // At most 16 pictures are held in memory; a final partial picture fails the size test and is
      // dropped.
      while (pictures.size() < 16 && std::fread(p.data(), 1, bytes, f) == bytes) {
        pictures.push_back(p);
      }
      std::fclose(f);
    }
  }
  // Tops the list up to 8 pictures, so a file holding 3 is followed by 5 pattern pictures, and the
  // list is not empty when LoopedSource takes its modulo.
  for (int32_t n = 0; pictures.empty() || pictures.size() < 8; ++n) {
    std::vector<uint8_t> p(bytes);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        // Bars 64 pixels wide repeat every 256 and move 8 pixels left per picture: the bar at x 0
        // to 63 in picture 0 covers 0 to 55 in picture 1.
        const bool bar = ((x + n * 8) / 64) % 4 == 0;
        p[size_t(y) * YuyvPitch(w) + 2 * x] = uint8_t(bar ? 200 : 40 + (x ^ y) % 64);
        p[size_t(y) * YuyvPitch(w) + 2 * x + 1] = uint8_t(bar ? 90 : 128);
      }
    }
    pictures.push_back(p);
  }
  return pictures;
}

// Hands out a fresh copy on each call, 1 on success and 0 when the allocation fails. The copy runs
// inside the timed loop, so its cost is part of the deinterlacer's figure.
int32_t LoopedSource(VideoPicture** out) {
  const std::vector<uint8_t>& p = gSource.pictures[gSource.next++ % gSource.pictures.size()];
  if (AllocPackedPicture(out, uint32_t(p.size())) != 1) return 0;
  std::memcpy((*out)->plane[0], p.data(), p.size());
  return 1;
}

void Deinterlace(benchmark::State& state, int32_t w, int32_t h, bool threads) {
  // The pictures, the source callback and the sequence size are all in place before the
  // deinterlacer is created.
  gSource = Source{w, h, Load(w, h), 0};
  gJobState = kJobRunning;
  InstallDecodedPictureSource(LoopedSource);
  SequenceInfo s;
  s.width = w;
  s.height = h;
  PublishSequenceInfo(s);
  SetDeinterlacerThreads(threads);
  CreateDeinterlacer(DeinterlacerConfig{});
  for (auto _ : state) {
    VideoPicture* p = nullptr;
    if (NextDeinterlacedPicture(&p) != 1) {
      state.SkipWithError("no frame");
      // Leaves the loop rather than the function, so the teardown below still runs and the next
      // benchmark starts with threads on and no source installed.
      break;
    }
    FreeVideoPicture(&p);
  }
  DestroyDeinterlacer();
  SetDeinterlacerThreads(true);
  InstallDecodedPictureSource(nullptr);
  // One item is one output frame, not one source picture.
  state.SetItemsProcessed(state.iterations());
}

void BM_deinterlace_1080i_one_thread(benchmark::State& s) { Deinterlace(s, 1920, 1080, false); }
void BM_deinterlace_1080i_threads(benchmark::State& s) { Deinterlace(s, 1920, 1080, true); }
void BM_deinterlace_576i_one_thread(benchmark::State& s) { Deinterlace(s, 720, 576, false); }
void BM_deinterlace_576i_threads(benchmark::State& s) { Deinterlace(s, 720, 576, true); }

void Map(benchmark::State& state, int32_t sw, int32_t sh, int32_t tw, int32_t th,
         const mp2::Rectangle& target, int32_t bits) {
  mp2::PicturePlan plan{};
  mp2::SetUpPictureMapping(plan, sw, sh, tw, th, nullptr, &target, 0);
  // Set after the set-up call, so that the mapping runs with the caller's value.
  plan.mappingDiffBits = bits;
  // Must be a copy: the list Load returns is gone at the end of this statement, and a reference
  // into it would dangle.
  const std::vector<uint8_t> source = Load(sw, sh)[0];
  std::vector<uint8_t> out(size_t(YuyvPitch(tw)) * th);
  for (auto _ : state) {
    MapFrameBuffers(plan, out.data(), source.data(), nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  FreeMapScratch(plan);
  state.SetItemsProcessed(state.iterations());
}

// Field by field, as interlaced plans map.
void BM_map_720x480_to_1920x1080_pillarbox(benchmark::State& s) {
  // The target's edges are left, top, right and bottom: 1680 - 240 = 1440 pixels wide by 1080
  // high, a 4:3 picture with 240 pixels free on each side.
  Map(s, 720, 480, 1920, 1080, {240, 0, 1680, 1080}, 3);
}
void BM_map_1440x1080_to_720x480(benchmark::State& s) {
  Map(s, 1440, 1080, 720, 480, {0, 0, 720, 480}, 3);
}

}  // namespace

BENCHMARK(BM_deinterlace_1080i_one_thread)->Unit(benchmark::kMillisecond);
// Wall time, because the default processor time covers the benchmark's own thread and would miss
// work done on others.
BENCHMARK(BM_deinterlace_1080i_threads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_deinterlace_576i_one_thread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_deinterlace_576i_threads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_map_720x480_to_1920x1080_pillarbox)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_1440x1080_to_720x480)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
