// A job's H.264 source from start to stop on a 20 s 1920x1080i 25 Mb/s
// m2ts, every picture pulled as the picture stage pulls it: the sequential
// decode on one thread and with slice threads, and the GOP-parallel decode
// with several workers.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "avcsource/avc_source.h"
#include "avcsource/avc_source_state.h"
#include "avcsource/avc_source_words.h"
#include "avcsource/decode_output.h"
#include "common/job_words.h"
#include "plat/system.h"
#include "probecommon/job_error.h"
#include "reader/reader_state.h"
#include "video/video_picture.h"

namespace {

std::string SourcePath() {
  const std::string dir = std::string(HDTK_BINARY_DIR) + "/bench-data";
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/avc_source_1080i_25M_20s.m2ts";
  if (!std::filesystem::exists(path)) {
    const std::string cmd =
        "ffmpeg -y -nostdin -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=25 "
        "-frames:v 500 -c:v libx264 -preset veryfast -b:v 25M -maxrate 25M -bufsize 25M "
        "-flags +ildct+ilme -x264-params aud=1:tff=1:keyint=25 -f mpegts -mpegts_m2ts_mode 1 " +
        path + ".tmp && mv " + path + ".tmp " + path;
    if (std::system(cmd.c_str()) != 0) return "";
  }
  return path;
}

// workers as StartAvcSource takes them: 0 sequential, below 0 sequential
// with slice threads, above 0 GOP-parallel. The pictures pulled, or -1.
int RunSource(const std::string& path, int32_t workers) {
  ResetJobWords();
  ResetReaderForJob();
  ResetAvcSourceWords();
  ClearSequenceInfo();
  ClearJobError();
  // What the stream report leaves: 25 Hz, interlaced, top field first.
  SetAvcStreamDescription(25, 1, 0, 0);
  const auto* source = reinterpret_cast<const SourceFileGroup*>(path.c_str());
  int pictures = 0;
  if (StartAvcSource(source, 0, 0, workers) == 1) {
    gJobState = kJobRunning;
    VideoPicture *picture = nullptr, *dependent = nullptr;
    while (PullDecodedPicture(&picture, &dependent) == 1) {
      ++pictures;
      FreeVideoPicture(&picture);
    }
  }
  if (gJobState.load() < kJobStoppedByError) gJobState = kJobFinished;
  StopAvcSource();
  return GetJobResult() == 1 ? pictures : -1;
}

int Cores() { return plat::processorCount(); }

void Run(benchmark::State& state, int32_t workers) {
  const std::string path = SourcePath();
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not make the source");
    return;
  }
  int pictures = 0;
  for (auto _ : state) {
    pictures = RunSource(path, workers);
    if (pictures < 0) {
      state.SkipWithError("the source failed");
      return;
    }
  }
  state.counters["pictures"] = pictures;
  state.counters["fps"] = benchmark::Counter(double(pictures) * double(state.iterations()),
                                             benchmark::Counter::kIsRate);
}

void BM_avc_source_sequential(benchmark::State& state) { Run(state, 0); }
// Slice threads: twice |workers| of them, as many as cores.
void BM_avc_source_slice_threads(benchmark::State& state) { Run(state, -((Cores() + 1) / 2)); }
void BM_avc_source_gop(benchmark::State& state) {
  const int workers = state.range(0) == 0 ? Cores() : int(state.range(0));
  state.counters["workers"] = workers;
  Run(state, workers);
}

BENCHMARK(BM_avc_source_sequential)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_avc_source_slice_threads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_avc_source_gop)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
