// A job's H.264 source from start to stop on a 20 s 1920x1080i 25 Mb/s MP4
// clip (video only, as no audio decoder takes its audio here), every picture pulled as the picture
// stage pulls it: the sequential decode on one thread and the GOP-parallel decode with several
// workers.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "audio/audio_source_kind.h"
#include "avcsource/avc_source.h"
#include "avcsource/avc_source_words.h"
#include "avcsource/decode_output.h"
#include "camprobe/mp4_probe.h"
#include "common/job_words.h"
#include "plat/system.h"
#include "probecommon/job_error.h"
#include "reader/reader_state.h"
#include "video/video_picture.h"

namespace {

std::string ClipPath() {
  const std::string dir = std::string(HDTK_BINARY_DIR) + "/bench-data";
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/mp4_source_1080i_25M_20s.mp4";
  if (!std::filesystem::exists(path)) {
    const std::string cmd =
        "ffmpeg -y -nostdin -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=25 "
        "-frames:v 500 -c:v libx264 -preset veryfast "
        "-b:v 25M -maxrate 25M -bufsize 25M -flags +ildct+ilme -x264-params tff=1:keyint=25 "
        "-f mp4 " +
        path + ".tmp && mv " + path + ".tmp " + path;
    if (std::system(cmd.c_str()) != 0) return "";
  }
  return path;
}

// workers: 0 sequential, above 0 GOP-parallel. The pictures pulled, or -1.
int RunSource(const std::string& path, int32_t workers) {
  ResetJobWords();
  ResetReaderForJob();
  ResetAvcSourceWords();
  ClearSequenceInfo();
  ClearJobError();
  // No audio decoder runs: the picture side alone is measured.
  gAudioSourceKind = kAudioSourceNone;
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
  Mp4FreeAll();
  return GetJobResult() == 1 ? pictures : -1;
}

void Run(benchmark::State& state, int32_t workers) {
  const std::string path = ClipPath();
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not make the clip");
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

void BM_mp4_source_sequential(benchmark::State& state) { Run(state, 0); }
void BM_mp4_source_gop(benchmark::State& state) {
  const int workers = state.range(0) == 0 ? plat::processorCount() : int(state.range(0));
  state.counters["workers"] = workers;
  Run(state, workers);
}

BENCHMARK(BM_mp4_source_sequential)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_mp4_source_gop)
    ->Arg(4)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
