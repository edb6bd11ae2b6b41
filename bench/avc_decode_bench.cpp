// The H.264 decoder layer beside ffmpeg's decode of the same stream: one
// thread each, and as many threads as the machine has cores (ffmpeg's
// -threads 0). The layer is fed NAL unit by NAL unit, as the decode thread
// feeds it.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "avcdecoder/avcd.h"
#include "avcsource/nal_scan.h"

namespace {

// Three benchmarks share one H.264 stream that ffmpeg encodes on first use and leaves in the build
// tree for later runs. The layer decode and the stop scan work on the bytes held in memory, while
// the ffmpeg benchmark gives the file's path to a child process. A failed encode returns an empty
// path, which leaves the bytes empty too, so each benchmark skips with an error.
std::string StreamPath() {
  const std::string dir = std::string(HDTK_BINARY_DIR) + "/bench-data";
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/avc_1080i_25M.h264";
  if (!std::filesystem::exists(path)) {
    // The encode goes to a .tmp name and is renamed only on success, so an interrupted run can't
    // leave a partial file that the exists check would accept next time.
    const std::string cmd =
        "ffmpeg -y -nostdin -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=25 "
        "-frames:v 250 -c:v libx264 -preset veryfast -b:v 25M -maxrate 25M -bufsize 25M "
        "-flags +ildct+ilme -x264-params aud=1:tff=1:keyint=25 -f h264 " +
        path + ".tmp && mv " + path + ".tmp " + path;
    if (std::system(cmd.c_str()) != 0) return "";
  }
  return path;
}

const std::vector<uint8_t>& StreamBytes() {
  // Loaded once per process, so pointers into these bytes stay valid for every benchmark. A failed
  // load is kept as well and is not retried.
  static const std::vector<uint8_t> bytes = [] {
    std::ifstream in(StreamPath(), std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  }();
  return bytes;
}

int Cores() {
  cpu_set_t set;
  // Counts the CPUs this process may run on, which taskset or a container can make fewer than the
  // machine has.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

int gPictures = 0;
void OnPicture(const avcd_picture*) { ++gPictures; }

void BM_avcd_layer(benchmark::State& state) {
  const auto& bytes = StreamBytes();
  if (bytes.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  // The units are found before the timed loop and point into the stream's bytes without copying
  // them.
  std::vector<std::pair<const uint8_t*, size_t>> nals;
  NalWalker walk(bytes.data(), bytes.size());
  const uint8_t* nal;
  size_t size;
  while (walk.next(&nal, &size)) nals.emplace_back(nal, size);
  const int threads = state.range(0) == 0 ? Cores() : int(state.range(0));
  for (auto _ : state) {
    gPictures = 0;
    avcd_callbacks callbacks{};
    callbacks.picture_out = OnPicture;
    avcd_decoder* d = avcd_init_decoder(&callbacks);
    std::vector<avcd_slice_decoder*> slices;
    for (int i = 0; i < threads; ++i) slices.push_back(avcd_init_slice_decoder(d));
    for (const auto& [p, n] : nals) {
      // The low five bits of the NAL header are the unit type: 0x65 gives 5, an IDR slice, and
      // 0x67 gives 7, a parameter set that takes the other branch.
      const int type = p[0] & 0x1F;
      if (type == 1 || type == 5) {
        avcd_decode_slice_header(slices[0], p, uint32_t(n));
        avcd_decode_slice_body(slices[0]);
      } else {
        avcd_set_parameter(d, p, uint32_t(n));
      }
    }
    avcd_flush_decoder(d);
    for (avcd_slice_decoder* s : slices) avcd_deinit_slice_decoder(s);
    avcd_deinit_decoder(d);
  }
  state.counters["pictures"] = gPictures;
  state.counters["threads"] = threads;
  // gPictures restarts each iteration, so it is multiplied by the iterations: 250 pictures over 4
  // iterations in 2 s give 500 fps.
  state.counters["fps"] = benchmark::Counter(double(gPictures) * double(state.iterations()),
                                             benchmark::Counter::kIsRate);
}
BENCHMARK(BM_avcd_layer)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The decode thread's split of held units into NAL units: every unit of
// the stream found by the stop scan, start code to start code.
void BM_nal_unit_stops(benchmark::State& state) {
  const auto& bytes = StreamBytes();
  if (bytes.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  const uint8_t* end = bytes.data() + bytes.size();
  size_t units = 0;
  for (auto _ : state) {
    units = 0;
    for (const uint8_t* p = bytes.data(); p < end;) {
      // Starting past the three start code bytes keeps the scan from stopping at p again.
      const uint8_t* stop = NalUnitStop(p + 3, end);
      benchmark::DoNotOptimize(stop);
      ++units;
      p = stop;
    }
  }
  state.counters["units"] = double(units);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_nal_unit_stops)->Unit(benchmark::kMillisecond);

void BM_ffmpeg_decode(benchmark::State& state) {
  const std::string path = StreamPath();
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  const std::string cmd = "ffmpeg -nostdin -loglevel error -threads " +
                          std::to_string(state.range(0)) + " -i " + path + " -f null -";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
  }
  state.counters["fps"] =
      benchmark::Counter(250.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ffmpeg_decode)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
