// One conversion of a 1440x1080i 25 Mb/s transport stream with MPEG audio
// into the same kind of stream, through the module (sequential decode and
// encode) and through ffmpeg with the same coding choices. The PSNR of
// each output against the source is reported beside the times.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <thread>

#include "common/host_callback.h"
#include "hdtk_test/media.h"
#include "plat/module.h"

namespace {

using ExtFn = int32_t (*)(const void*, const char*, int32_t, int32_t, int32_t, int32_t, int32_t,
                          int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                          int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                          const char*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                          int32_t, int32_t, int32_t, HostCallback, void*);

int32_t Host(int32_t, void*, void*, void*) { return 1; }

std::string Source() {
  static const std::string path =
      hdtk_test::ffmpegMedia("bench_1440i_25M.ts",
                             "-f lavfi -i testsrc2=size=1440x1080:rate=25 -f lavfi -i "
                             "sine=frequency=440:sample_rate=48000 -t 5 -c:v mpeg2video -b:v 25M "
                             "-maxrate 25M -bufsize 7340032 -g 12 -bf 2 -flags +ildct+ilme -top 1 "
                             "-c:a mp2 -b:a 384k -f mpegts")
          .string();
  return path;
}

std::string Output(const char* name) { return (hdtk_test::mediaDir() / name).string(); }

double Psnr(const std::string& out, const std::string& src) {
  std::string text;
  hdtk_test::runCommand("ffmpeg -v info -nostats -i " + hdtk_test::shellQuote(out) + " -i " +
                            hdtk_test::shellQuote(src) + " -lavfi '[0:v][1:v]psnr' -f null - 2>&1",
                        &text);
  const size_t at = text.find("average:");
  return at == std::string::npos ? 0 : std::stod(text.substr(at + 8));
}

void Ours(benchmark::State& state) {
  static plat::Module module("Mp2ToMp2Par.dll");
  auto ext = module.entry<ExtFn>("Mp2ToMp2Ext");
  const std::string src = Source(), out = Output("bench_ours.ts");
  if (ext == nullptr || src.empty()) {
    state.SkipWithError("module or source missing");
    return;
  }
  for (auto _ : state) {
    int32_t r = ext(src.c_str(), out.c_str(), 0, 2, 1, 0, 0, 25000000, 384, 0, 0, 0, -1, -1, 0, 0,
                    0, 0, 0, 0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, Host, nullptr);
    if (r != 1) state.SkipWithError("conversion failed");
  }
  state.counters["psnr"] = Psnr(out, src);
}

void Ffmpeg(benchmark::State& state) {
  const bool oneThread = state.range(0) == 1;
  const std::string src = Source(), out = Output("bench_ffmpeg.ts");
  const std::string threads = oneThread ? "-threads 1 " : "";
  const std::string cmd = "ffmpeg -v error -y " + threads + "-i " + hdtk_test::shellQuote(src) +
                          " " + (oneThread ? "-threads 1 -filter_threads 1 " : "") +
                          "-c:v mpeg2video -b:v 25M -maxrate 25M -bufsize 7340032 -g 12 -bf 2 "
                          "-flags +ildct+ilme -c:a mp2 -b:a 384k -f mpegts " +
                          hdtk_test::shellQuote(out);
  for (auto _ : state) {
    if (hdtk_test::runCommand(cmd) != 0) state.SkipWithError("ffmpeg failed");
  }
  state.counters["psnr"] = Psnr(out, src);
}

}  // namespace

// Our conversion runs its sequential paths either way: one decode thread
// and the multiplexer's thread with the encoder in it.
BENCHMARK(Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(Ffmpeg)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_MAIN();
