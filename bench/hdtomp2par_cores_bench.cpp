// A 30-second 1920x1080i29.97 H.264 stream at 24 Mbit/s with MPEG audio,
// converted to the HDV 1440x1080i preset (25 Mbit/s constant rate, MPEG
// audio at 384 kbit/s) by HdToMp2Par with automatic worker words and with
// explicit decode and encode worker counts, and by ffmpeg on all its
// threads with the same coding choices. Each conversion runs in a child
// process, whose peak resident memory, kernel seconds and minor page faults
// are reported beside its time; each output's PSNR is taken against one
// reference, ffmpeg's decode of the source scaled to 1440x1080.
//
//   bench_hdtomp2par_cores
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "common/host_callback.h"
#include "hdtk_test/media.h"
#include "picture_psnr.h"
#include "plat/module.h"
#include "plat/system.h"

namespace {

using ExtFn = int32_t (*)(const void*, const char*, int32_t, int32_t, int32_t, int32_t, int32_t,
                          int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                          int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                          const char*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                          int32_t, int32_t, int32_t, HostCallback, void*);

constexpr int32_t kAutomatic = 256;
constexpr int32_t kHdv1440i = 5;

int32_t Host(int32_t, void*, void*, void*) { return 1; }

// ffmpeg writes no camcorder registration, without which the rate is taken
// as 30000/1001; libx264's SEI is dropped, as its pic_struct would read as
// progressive frames carried as field pairs. libx264 orders each frame's
// fields by the flag of the frame it is given, not by its tff option:
// unflagged frames come out bottom field first, which the top-first preset
// moves up by one line. setfield makes the source top field first, as the
// preset, so that the output's rows stand where the reference's do.
std::string Source() {
  static const std::string path =
      hdtk_test::ffmpegMedia(
          "bench_avc_1080i2997_30s_tff.ts",
          "-f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -f lavfi -i "
          "sine=frequency=440:sample_rate=48000 -t 30 -vf setfield=tff -c:v libx264 "
          "-preset veryfast -b:v 24M "
          "-maxrate 24M -bufsize 24M -g 15 -pix_fmt yuv420p -x264-params aud=1:interlaced=1:tff=1 "
          "-aspect 16:9 -bsf:v filter_units=remove_types=6 -c:a mp2 -b:a 384k -f mpegts")
          .string();
  return path;
}

// ffmpeg's decode of the source at the output's size: the one reference
// both outputs are measured against. ffmpeg's scaler takes 4:2:0 chroma as
// centred between its luma pair by default; the second reference keeps the
// siting the stream declares (left, with the even luma sample), which is
// the siting our mapping and MPEG-2 use, so the chroma figures can be read
// against both.
std::string ScaledReference(const char* name, const char* scale) {
  const std::string ref = (hdtk_test::mediaDir() / name).string();
  hdtk_test::runCommand("test -s " + hdtk_test::shellQuote(ref) + " || ffmpeg -v error -y -i " +
                        hdtk_test::shellQuote(Source()) + " -vf " + scale + " -an -c:v rawvideo " +
                        hdtk_test::shellQuote(ref));
  return ref;
}

std::string Reference() {
  static const std::string path =
      ScaledReference("bench_avc_1080i2997_30s_tff_1440.nut", "scale=1440:1080");
  return path;
}

std::string SitedReference() {
  static const std::string path = ScaledReference("bench_avc_1080i2997_30s_tff_1440_sited.nut",
                                                  "scale=1440:1080:in_h_chr_pos=0:out_h_chr_pos=0");
  return path;
}

std::string Output(const std::string& name) { return (hdtk_test::mediaDir() / name).string(); }

struct ChildRun {
  bool ok = false;
  double seconds = 0;
  double peakMiB = 0;
  double cpuSeconds = 0;
  double sysSeconds = 0;
  double minorFaults = 0;
};

// Runs work in a child process: its exit status, wall time, peak resident
// memory and processor time.
template <typename Work>
ChildRun InChild(Work work) {
  ChildRun run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) _exit(work() ? 0 : 1);
  if (pid < 0) return run;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.peakMiB = usage.ru_maxrss / 1024.0;
  run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.sysSeconds = double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
  run.minorFaults = double(usage.ru_minflt);
  return run;
}

void Report(benchmark::State& state, const ChildRun& run, const std::string& out) {
  if (!run.ok) {
    state.SkipWithError("conversion failed");
    return;
  }
  state.SetIterationTime(run.seconds);
  state.counters["peakMiB"] = run.peakMiB;
  state.counters["cpu_s"] = run.cpuSeconds;
  state.counters["sys_s"] = run.sysSeconds;
  state.counters["minflt"] = run.minorFaults;
  // The planes apart: chroma and luma part from the reference for
  // different reasons (chroma siting, the scaling filter).
  const PlanePsnr p = PicturePairPlanePsnr(out, Reference());
  state.counters["psnr"] = p.average;
  state.counters["psnr_y"] = p.y;
  state.counters["psnr_u"] = p.u;
  state.counters["psnr_v"] = p.v;
  const PlanePsnr sited = PicturePairPlanePsnr(out, SitedReference());
  state.counters["psnr_sited"] = sited.average;
  state.counters["psnr_sited_u"] = sited.u;
  state.counters["psnr_sited_v"] = sited.v;
}

// Arguments: decode workers, encode workers (-1: the processor count), or
// none for the automatic words.
void Ours(benchmark::State& state) {
  const std::string src = Source();
  if (src.empty() || Reference().empty()) {
    state.SkipWithError("source missing");
    return;
  }
  int32_t w = kAutomatic, x = kAutomatic, y = kAutomatic;
  if (state.range(0) >= 0) {
    w = static_cast<int32_t>(state.range(0));
    x = state.range(1) < 0 ? plat::processorCount() : static_cast<int32_t>(state.range(1));
    y = 0;
  }
  const std::string out = Output("bench_hdpar_" + std::to_string(state.range(0)) + "_" +
                                 std::to_string(state.range(1)) + ".m2t");
  for (auto _ : state) {
    const ChildRun run = InChild([&] {
      plat::Module module("HdToMp2Par.dll");
      auto ext = module.entry<ExtFn>("HdToMp2Ext");
      return ext != nullptr &&
             ext(src.c_str(), out.c_str(), 0, kHdv1440i, 1, 0, 0, 0, 0, 0, 0, 0, -1, -1, 0, 0, 0, 0,
                 0, 0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, w, x, y, Host, nullptr) == 1;
    });
    Report(state, run, out);
  }
}

void Ffmpeg(benchmark::State& state) {
  const std::string src = Source(), out = Output("bench_hdpar_ffmpeg.m2t");
  if (src.empty() || Reference().empty()) {
    state.SkipWithError("source missing");
    return;
  }
  const std::string cmd = "exec ffmpeg -v error -y -threads 0 -i " + hdtk_test::shellQuote(src) +
                          " -vf scale=1440:1080 -c:v mpeg2video -b:v 25M -minrate 25M "
                          "-maxrate 25M -bufsize 7340032 -flags +ildct+ilme -top 1 -c:a mp2 "
                          "-b:a 384k " +
                          hdtk_test::shellQuote(out);
  for (auto _ : state) {
    const ChildRun run = InChild([&] {
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      return false;
    });
    Report(state, run, out);
  }
}

}  // namespace

BENCHMARK(Ffmpeg)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(Ours)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Args({-1, 0});
BENCHMARK(Ours)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->ArgsProduct({{0, 2, 4}, {0, 2, 4, -1}});
BENCHMARK_MAIN();
