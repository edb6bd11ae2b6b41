// Encoding 1440x1080 interlaced pictures at 25 Mb/s constant rate on one
// thread with mpegengine, beside ffmpeg's MPEG-2 encoder on the same raw
// source made by ffmpeg (one thread). Both streams are decoded by ffmpeg and measured
// against the source; the counters carry the PSNR and size of each. The
// peer is held at the same constant rate and buffer (its minimum rate equal
// to its rate, as without one it spends less and the PSNRs are not
// comparable; its buffer starts full, as at its default start it spends
// close to a buffer's worth less over this one second, 23.2 Mbit/s against
// our 25.2 to 25.5), and the sizes are printed side by side at the end. Ours
// takes the pictures from memory; ffmpeg's time is that of its run less that
// of a run that reads the same source and encodes nothing (start-up and
// reading), measured in the same iteration.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "mve.h"
#include "support/sys.h"

namespace {

constexpr int kW = 1440, kH = 1080, kFrames = 25;
constexpr size_t kFrame = size_t(kW) * kH * 3 / 2;
// Both encoders: constant rate with the high-1440 level's VBV buffer.
constexpr int32_t kBitRate = 25000000;
constexpr int32_t kVbvBits = 7340032;

// What each run wrote, for the closing comparison.
struct Written {
  std::string name;
  double bytes, psnr;
};
std::vector<Written> g_written;

std::string dir() {
  std::string d = std::string(HDTK_BINARY_DIR) + "/bench-data";
  std::filesystem::create_directories(d);
  return d;
}

bool run(const std::string& cmd) {
  return std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) == 0;
}

std::vector<uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// The raw source: ffmpeg's synthetic test picture (moving parts over a
// still background) as planes, made once into the build folder.
const std::string& source_path() {
  static std::string path = [] {
    std::string raw = dir() + "/hd1440_testsrc2.yuv";
    if (!std::filesystem::exists(raw))
      run("ffmpeg -y -nostdin -f lavfi -i testsrc2=size=1440x1080:rate=25 -frames:v " +
          std::to_string(kFrames) + " -f rawvideo -pix_fmt yuv420p " + raw + ".tmp && mv " + raw +
          ".tmp " + raw);
    return raw;
  }();
  return path;
}

const std::vector<uint8_t>& source() {
  static std::vector<uint8_t> s = read_all(source_path());
  return s;
}

double psnr_of(const std::string& stream) {
  const std::string raw = stream + ".yuv";
  if (!run("ffmpeg -y -nostdin -i " + stream + " -f rawvideo -pix_fmt yuv420p " + raw)) return 0;
  std::vector<uint8_t> d = read_all(raw);
  std::filesystem::remove(raw);
  const std::vector<uint8_t>& s = source();
  if (d.size() != s.size()) return 0;
  double se = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    double e = double(s[i]) - double(d[i]);
    se += e * e;
  }
  return 10.0 * std::log10(255.0 * 255.0 * double(s.size()) / std::max(se, 1.0));
}

// Wall seconds of one quiet run, or -1 when it fails.
double seconds_of(const std::string& cmd) {
  const auto t0 = std::chrono::steady_clock::now();
  if (!run(cmd)) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int g_next = 0;
std::vector<uint8_t> g_out;

// Page faults of the whole process so far (every thread), to count what an
// instance's set-up and its encode cost the kernel.
double minor_faults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_minflt);
}

int32_t pull(mve_instance* inst, mve_planes* planes) {
  const std::vector<uint8_t>& s = source();
  if (size_t(g_next + 1) * kFrame > s.size()) return 0;
  const uint8_t* f = s.data() + size_t(g_next++) * kFrame;
  for (int r = 0; r < kH; ++r) std::memcpy(planes->y + r * inst->luma_stride, f + r * kW, kW);
  const uint8_t* cb = f + size_t(kW) * kH;
  const uint8_t* cr = cb + size_t(kW / 2) * (kH / 2);
  for (int r = 0; r < kH / 2; ++r) {
    std::memcpy(planes->cb + r * inst->chroma_stride, cb + r * (kW / 2), kW / 2);
    std::memcpy(planes->cr + r * inst->chroma_stride, cr + r * (kW / 2), kW / 2);
  }
  return 1;
}

// processors: 1 for one thread, 0 for all the machine has: a thread for
// each further processor is lent to the instance while it encodes. lent,
// when not negative, lends that many threads instead, the pool counting
// them and the instance's own worker as idle processors (as in a job whose
// other processors are idle).
void encode(benchmark::State& state, int processors, int lent_threads = -1) {
  if (source().size() < kFrame) {
    state.SkipWithError("ffmpeg could not make the source");
    return;
  }
  int lend = processors == 0 ? int(std::thread::hardware_concurrency()) - 1 : 0;
  if (lent_threads >= 0) {
    lend = lent_threads;
    processors = lent_threads + 2;
  }
  sys_set_processor_count_for_test(processors);
  int32_t released = 0;
  std::vector<std::thread> lent;
  for (int i = 0; i < lend; ++i) lent.emplace_back([&released] { mve_lend_thread(&released); });
  double setup_faults = 0, faults = 0;
  g_out.reserve(size_t(kBitRate / 8 * 2));
  for (auto _ : state) {
    g_next = 0;
    g_out.clear();
    const double f0 = minor_faults();
    mve_params p{};
    p.width = kW;
    p.height = kH;
    p.aspect_ratio_code = 3;
    p.bit_rate = kBitRate;
    p.vbv_buffer_bytes = kVbvBits / 8;
    p.frame_rate_code = 3;
    p.gop_length = 12;
    p.anchor_distance = 3;
    p.preset = int(state.range(0));
    p.source = pull;
    mve_mpeg2_ext m2{};
    m2.tag = mve_tag_mpeg2;
    m2.profile = 4;
    m2.level = 6;
    m2.field_order = 1;
    m2.chroma_format = 1;
    m2.intra_dc_precision = 9;
    p.ext = reinterpret_cast<ext_node*>(&m2);
    mve_instance* inst = mve_initialize(&p);
    const double f1 = minor_faults();
    while (!(inst->head.flags & io_failed)) {
      mve_encode(inst);
      if (inst->head.length > 0)
        g_out.insert(g_out.end(), inst->head.data, inst->head.data + inst->head.length);
    }
    mve_deinitialize(inst);
    setup_faults += f1 - f0;
    faults += minor_faults() - f0;
  }
  mve_release_threads(&released);
  for (std::thread& t : lent) t.join();
  sys_set_processor_count_for_test(0);
  // Each case keeps its own stream, so that builds can be compared case by
  // case.
  const std::string out = dir() + "/mve_hd1440i_p" + std::to_string(state.range(0)) +
                          (lent_threads >= 0 ? "_lent" + std::to_string(lent_threads)
                           : processors == 1 ? ""
                                             : "_all") +
                          ".m2v";
  std::ofstream(out, std::ios::binary)
      .write(reinterpret_cast<const char*>(g_out.data()), std::streamsize(g_out.size()));
  state.counters["psnr"] = psnr_of(out);
  state.counters["bytes"] = double(g_out.size());
  state.counters["setup_faults"] = setup_faults / double(state.iterations());
  state.counters["faults"] = faults / double(state.iterations());
  g_written.push_back({"mve preset " + std::to_string(state.range(0)) +
                           (lent_threads >= 0 ? " " + std::to_string(lent_threads) + " lent"
                            : processors == 1 ? ""
                                              : " all cores"),
                       double(g_out.size()), state.counters["psnr"]});
}

// One thread, as ffmpeg below.
void BM_mve_encode(benchmark::State& state) { encode(state, 1); }
BENCHMARK(BM_mve_encode)->Arg(1)->Arg(2)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1);

// One instance with a lent thread for every further processor: the same
// stream, in less wall time.
void BM_mve_encode_all_cores(benchmark::State& state) { encode(state, 0); }
BENCHMARK(BM_mve_encode_all_cores)
    ->Arg(2)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(1);

// One instance with its own worker thread and 0, 1, 2, 4 or 8 lent threads:
// how its wall time scales with the threads a job has to spare.
void BM_mve_encode_lent(benchmark::State& state) { encode(state, 0, int(state.range(1))); }
BENCHMARK(BM_mve_encode_lent)
    ->ArgsProduct({{1, 2, 10}, {0, 1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(1);

void BM_ffmpeg_encode(benchmark::State& state) {
  if (source().size() < kFrame) {
    state.SkipWithError("ffmpeg could not make the source");
    return;
  }
  const std::string out = dir() + "/ffmpeg_hd1440i.m2v";
  const std::string rate = std::to_string(kBitRate);
  const std::string cmd =
      "ffmpeg -y -nostdin -f rawvideo -pix_fmt yuv420p -s 1440x1080 -r 25 -i " + source_path() +
      " -threads 1 -c:v mpeg2video -b:v " + rate + " -minrate " + rate + " -maxrate " + rate +
      " -bufsize " + std::to_string(kVbvBits) + " -rc_init_occupancy " + std::to_string(kVbvBits) +
      " -g 12 -bf 2 -flags +ildct+ilme -top 1 " + out;
  const std::string read_only =
      "ffmpeg -y -nostdin -f rawvideo -pix_fmt yuv420p -s 1440x1080 "
      "-r 25 -i " +
      source_path() + " -threads 1 -f null -";
  double startup = 0;
  for (auto _ : state) {
    const double s = seconds_of(read_only), f = seconds_of(cmd);
    if (s < 0 || f < 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    startup += s;
    state.SetIterationTime(std::max(f - s, 0.0));
  }
  state.counters["startup_read_ms"] = 1000 * startup / double(state.iterations());
  state.counters["psnr"] = psnr_of(out);
  state.counters["bytes"] = double(std::filesystem::file_size(out));
  g_written.push_back({"ffmpeg mpeg2video", state.counters["bytes"], state.counters["psnr"]});
}
BENCHMARK(BM_ffmpeg_encode)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_written.empty()) {
    std::printf("\n%d pictures at %.1f Mbit/s constant rate, VBV %d bits:\n", kFrames,
                kBitRate / 1e6, kVbvBits);
    for (const Written& w : g_written)
      std::printf("  %-20s %10.0f bytes  %6.2f Mbit/s  %6.2f dB\n", w.name.c_str(), w.bytes,
                  w.bytes * 8 * 25 / kFrames / 1e6, w.psnr);
  }
  return 0;
}
