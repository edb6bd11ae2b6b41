// One conversion of a 60-second 1440x1080i 25 Mb/s transport stream with
// MPEG audio into the same kind of stream, through the module and through
// ffmpeg with the same coding choices, file to file. The PSNR and size of
// each output are reported beside the times with the processor seconds
// spent, and for ours the most threads its process ran at once (sampled, the
// sampler not counted); ffmpeg runs with -threads 0, its own choice for all
// processors. Ours also reports its kernel seconds, minor page faults and
// the process's peak resident memory.
//
// Ours takes the module's worker words as its arguments: decode workers,
// encode workers, groups per encode run (256 asks for automatic sizing).
// The source is long enough that, with automatic sizing (runs of up to 14
// groups at this size), every encode worker gets several runs. Its groups
// (15 pictures, no B pictures) are not the output's 12/2: a re-encode whose
// I pictures fall on the source's own would copy them almost unchanged and
// flatter that side's PSNR.
//
//   bench_mp2_convert --benchmark_filter='Ours/(0/0|256)|Ffmpeg'   the heads
//   bench_mp2_convert --benchmark_filter='Scaling'                 the table
//   bench_mp2_convert --benchmark_filter='To480'                   down to 720x480
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "common/host_callback.h"
#include "hdtk_test/media.h"
#include "mp2_bench_source.h"
#include "plat/module.h"
#include "plat/system.h"

namespace {

using ExtFn = int32_t (*)(const void*, const char*, int32_t, int32_t, int32_t, int32_t, int32_t,
                          int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                          int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                          const char*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                          int32_t, int32_t, int32_t, HostCallback, void*);

int32_t Host(int32_t, void*, void*, void*) { return 1; }

std::string Source() { return Mp2BenchSource(); }

std::string Output(const char* name) { return (hdtk_test::mediaDir() / name).string(); }

double Psnr(const std::string& out, const std::string& src) {
  std::string text;
  hdtk_test::runCommand("ffmpeg -v info -nostats -i " + hdtk_test::shellQuote(out) + " -i " +
                            hdtk_test::shellQuote(src) + " -lavfi '[0:v][1:v]psnr' -f null - 2>&1",
                        &text);
  const size_t at = text.find("average:");
  return at == std::string::npos ? 0 : std::stod(text.substr(at + 8));
}

int Processors() { return std::max(plat::processorCount(), 1); }

// The one-minute load average, so that a figure taken on a shared machine
// says how busy the machine was.
double LoadAverage() {
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

int ThreadsNow() {
  int threads = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr)
      if (std::sscanf(line, "Threads: %d", &threads) == 1) break;
    std::fclose(f);
  }
  return threads;
}

// The most threads of this process while it lives, itself left out.
class ThreadPeak {
 public:
  ThreadPeak()
      : sampler_([this] {
          while (!stop_.load()) {
            peak_ = std::max(peak_.load(), ThreadsNow() - 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~ThreadPeak() { stop(); }
  int stop() {
    stop_ = true;
    if (sampler_.joinable()) sampler_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> peak_{0};
  std::thread sampler_;
};

// User and system seconds of this process (or of its waited-for children).
double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Kernel seconds and minor page faults of this process so far, and its
// peak resident memory (the high-water mark of the whole process: a row
// run alone shows its own).
struct KernelUsage {
  double sysSeconds = 0;
  double minorFaults = 0;
  double peakMiB = 0;
};

KernelUsage SelfKernelUsage() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return {double(u.ru_stime.tv_sec) + double(u.ru_stime.tv_usec) / 1e6, double(u.ru_minflt),
          double(u.ru_maxrss) / 1024.0};
}

double FileBytes(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : double(size);
}

void Convert(benchmark::State& state, int32_t decode, int32_t encode, int32_t runs, bool psnr) {
  static plat::Module module("Mp2ToMp2Par.dll");
  auto ext = module.entry<ExtFn>("Mp2ToMp2Ext");
  const std::string src = Source(), out = Output("bench_ours.ts");
  if (ext == nullptr || src.empty()) {
    state.SkipWithError("module or source missing");
    return;
  }
  state.counters["load"] = LoadAverage();
  int threads = 0;
  const double cpu0 = CpuSeconds(RUSAGE_SELF);
  const KernelUsage kernel0 = SelfKernelUsage();
  for (auto _ : state) {
    ThreadPeak peak;
    int32_t r =
        ext(src.c_str(), out.c_str(), 0, 2, 1, 0, 0, 25000000, 384, 0, 0, 0, -1, -1, 0, 0, 0, 0, 0,
            0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, decode, encode, runs, Host, nullptr);
    threads = std::max(threads, peak.stop());
    if (r != 1) state.SkipWithError("conversion failed");
  }
  state.counters["threads"] = threads;
  state.counters["cpu_s"] = (CpuSeconds(RUSAGE_SELF) - cpu0) / double(state.iterations());
  const KernelUsage kernel = SelfKernelUsage();
  state.counters["sys_s"] = (kernel.sysSeconds - kernel0.sysSeconds) / double(state.iterations());
  state.counters["minflt"] =
      (kernel.minorFaults - kernel0.minorFaults) / double(state.iterations());
  state.counters["peakMiB"] = kernel.peakMiB;
  state.counters["out_bytes"] = FileBytes(out);
  if (psnr) state.counters["psnr"] = Psnr(out, src);
}

// Decode workers, encode workers (0 on the encode side of the table: all
// processors), groups per run; PSNR for the head rows only, as it takes
// about as long as a conversion.
void Ours(benchmark::State& state) {
  const int32_t encode = state.range(1) < 0 ? Processors() : int32_t(state.range(1));
  Convert(state, int32_t(state.range(0)), encode, int32_t(state.range(2)), true);
}

void Scaling(benchmark::State& state) {
  const int32_t encode = state.range(1) == 0 ? Processors() : int32_t(state.range(1));
  Convert(state, int32_t(state.range(0)), encode, 2, false);
}

void Ffmpeg(benchmark::State& state) {
  const std::string src = Source(), out = Output("bench_ffmpeg.ts");
  const std::string cmd = "ffmpeg -v error -y -threads 0 -i " + hdtk_test::shellQuote(src) +
                          " -c:v mpeg2video -b:v 25M -minrate 25M -maxrate 25M -bufsize 7340032 "
                          "-g 12 -bf 2 -flags +ildct+ilme -c:a mp2 -b:a 384k -f mpegts " +
                          hdtk_test::shellQuote(out);
  state.counters["load"] = LoadAverage();
  const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
  for (auto _ : state) {
    if (hdtk_test::runCommand(cmd) != 0) state.SkipWithError("ffmpeg failed");
  }
  state.counters["cpu_s"] = (CpuSeconds(RUSAGE_CHILDREN) - cpu0) / double(state.iterations());
  state.counters["out_bytes"] = FileBytes(out);
  state.counters["psnr"] = Psnr(out, src);
}

// A 20-second 1440x1080i 29.97 Hz source of the same kind, taken down to
// 720x480 at 8 Mb/s: the field-wise scaling and the matrix step on top of
// the decode and the encode. Ours with the automatic worker words; ffmpeg
// with its own scaler and all threads.
std::string NtscSource() {
  static const std::string path =
      hdtk_test::ffmpegMedia("bench_1440i_25M_20s_2997.ts",
                             "-f lavfi -i testsrc2=size=1440x1080:rate=30000/1001 -f lavfi -i "
                             "sine=frequency=440:sample_rate=48000 -t 20 -c:v mpeg2video -b:v 25M "
                             "-maxrate 25M -bufsize 7340032 -g 15 -bf 0 -flags +ildct+ilme -top 1 "
                             "-c:a mp2 -b:a 384k -f mpegts")
          .string();
  return path;
}

void OursTo480(benchmark::State& state) {
  static plat::Module module("Mp2ToMp2Par.dll");
  auto ext = module.entry<ExtFn>("Mp2ToMp2Ext");
  const std::string src = NtscSource(), out = Output("bench_ours_480.ts");
  if (ext == nullptr || src.empty()) {
    state.SkipWithError("module or source missing");
    return;
  }
  state.counters["load"] = LoadAverage();
  for (auto _ : state) {
    // Target format 3: 720x480 16:9, field order as the source.
    int32_t r = ext(src.c_str(), out.c_str(), 0, 2, 1, 0, 0, 8000000, 384, 0, 0, 0, -1, -1, 0, 0, 3,
                    0, 0, 0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 256, 256, 256, Host, nullptr);
    if (r != 1) state.SkipWithError("conversion failed");
  }
}

void FfmpegTo480(benchmark::State& state) {
  const std::string src = NtscSource(), out = Output("bench_ffmpeg_480.ts");
  const std::string cmd = "ffmpeg -v error -y -threads 0 -i " + hdtk_test::shellQuote(src) +
                          " -c:v mpeg2video -b:v 8M -s 720x480 -flags +ildct+ilme -c:a mp2 "
                          "-b:a 384k -f mpegts " +
                          hdtk_test::shellQuote(out);
  state.counters["load"] = LoadAverage();
  for (auto _ : state) {
    if (hdtk_test::runCommand(cmd) != 0) state.SkipWithError("ffmpeg failed");
  }
}

}  // namespace

BENCHMARK(OursTo480)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(FfmpegTo480)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
// Sequential paths (0/0/0), the automatic words, and every processor as an
// explicit encode worker (-1) with two groups per run.
BENCHMARK(Ours)
    ->Args({0, 0, 0})
    ->Args({256, 256, 256})
    ->Args({0, -1, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(Ffmpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
// Encode workers 1, 2, 4, 8 and all processors (0), decode workers 0 and 2.
BENCHMARK(Scaling)
    ->ArgsProduct({{0, 2}, {1, 2, 4, 8, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_MAIN();
