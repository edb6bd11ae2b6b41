// One sequential conversion of a 20-second 1440x1080i29.97 H.264 transport
// stream with MPEG audio into a same-size MPEG-2 transport stream at
// 25,000,000 bit/s, through HdToMp2Par and through ffmpeg on one thread with
// the same coding choices. Each output's PSNR against ffmpeg's decode of the
// source (pictures paired by index) is reported beside the times.
//
//   bench_hdtomp2_convert
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "common/host_callback.h"
#include "hdtk_test/media.h"
#include "picture_psnr.h"
#include "plat/module.h"

namespace {

using ExtFn = int32_t (*)(const void*, const char*, int32_t, int32_t, int32_t, int32_t, int32_t,
                          int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                          int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                          const char*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                          int32_t, int32_t, int32_t, HostCallback, void*);

int32_t Host(int32_t, void*, void*, void*) { return 1; }

// 29.97 pictures a second: ffmpeg writes no camcorder registration, without
// which the rate is taken as 30000/1001. libx264's SEI is dropped, as its
// pic_struct would read as progressive frames carried as field pairs.
std::string Source() {
  static const std::string path =
      hdtk_test::ffmpegMedia(
          "bench_avc_1440i2997_20s.ts",
          "-f lavfi -i testsrc2=size=1440x1080:rate=30000/1001 -f lavfi -i "
          "sine=frequency=440:sample_rate=48000 -t 20 -c:v libx264 -preset medium -b:v 15M "
          "-maxrate 15M -bufsize 15M -g 15 -pix_fmt yuv420p -x264-params aud=1:interlaced=1:tff=1 "
          "-aspect 16:9 -bsf:v filter_units=remove_types=6 -c:a mp2 -b:a 384k -f mpegts")
          .string();
  return path;
}

std::string Output(const char* name) { return (hdtk_test::mediaDir() / name).string(); }

double LoadAverage() {
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

void Ours(benchmark::State& state) {
  static plat::Module module("HdToMp2Par.dll");
  auto ext = module.entry<ExtFn>("HdToMp2Ext");
  const std::string src = Source(), out = Output("bench_hd_ours.ts");
  if (ext == nullptr || src.empty()) {
    state.SkipWithError("module or source missing");
    return;
  }
  state.counters["load"] = LoadAverage();
  for (auto _ : state) {
    const int32_t r =
        ext(src.c_str(), out.c_str(), 0, 2, 1, 0, 0, 25000000, 384, 0, 0, 0, -1, -1, 0, 0, 0, 0, 0,
            0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, Host, nullptr);
    if (r != 1) state.SkipWithError("conversion failed");
  }
  state.counters["psnr"] = PicturePairPsnr(out, src);
}

void Ffmpeg(benchmark::State& state) {
  const std::string src = Source(), out = Output("bench_hd_ffmpeg.ts");
  const std::string cmd = "ffmpeg -v error -y -threads 1 -i " + hdtk_test::shellQuote(src) +
                          " -threads 1 -filter_threads 1 -c:v mpeg2video -b:v 25M -minrate 25M "
                          "-maxrate 25M -bufsize 7340032 -flags +ildct+ilme -top 1 -c:a mp2 "
                          "-b:a 384k -f mpegts " +
                          hdtk_test::shellQuote(out);
  state.counters["load"] = LoadAverage();
  for (auto _ : state) {
    if (hdtk_test::runCommand(cmd) != 0) state.SkipWithError("ffmpeg failed");
  }
  state.counters["psnr"] = PicturePairPsnr(out, src);
}

}  // namespace

BENCHMARK(Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(Ffmpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_MAIN();
