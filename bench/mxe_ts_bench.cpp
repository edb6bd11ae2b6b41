// Multiplexing a 25 Mb/s 1440x1080 interlaced MPEG-2 stream and a layer II
// stream into a transport stream with mpegengine, beside ffmpeg's
// -c copy -f mpegts of the same two files. Like for like: ours reads both
// files and cuts them into access units inside the timed loop, and writes
// the program association and map tables beside the streams as a job does;
// ffmpeg's time is that of its whole run less that of a run of the same
// command that stops at once (start-up, probing, tables), measured in the
// same iteration. Both write a file; the sizes are the counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../engines/mpeg/system/mux/tests/es_source.h"
#include "mux/psi_tables.h"
#include "system/mux/mxe.h"

namespace {

std::string dir() {
  std::string d = std::string(HDTK_BINARY_DIR) + "/bench-data";
  std::filesystem::create_directories(d);
  return d;
}

std::string make(const std::string& name, const std::string& args) {
  const std::string path = dir() + "/" + name;
  if (!std::filesystem::exists(path)) {
    const std::string tmp = path + ".tmp." + std::to_string(::getpid());
    const std::string cmd =
        "ffmpeg -y -nostdin -loglevel error " + args + " " + tmp + " && mv " + tmp + " " + path;
    if (std::system(cmd.c_str()) != 0) return "";
  }
  return path;
}

std::string video_path() {
  return make("hd1440_interlaced_25M_mxe.m2v",
              "-f lavfi -i testsrc2=size=1440x1080:rate=25 -frames:v 100 -c:v mpeg2video -b:v 25M "
              "-minrate 25M "
              "-maxrate 25M -bufsize 9781248 -g 12 -bf 2 -flags +ildct+ilme+cgop -sc_threshold "
              "1000000000 -top 1 "
              "-f mpeg2video");
}
std::string audio_path() {
  return make(
      "mxe_48k_384.mp2",
      "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 4 -ac 2 -c:a mp2 -b:a 384k -f mp2");
}

std::vector<uint8_t> read(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

void BM_mxe_ts(benchmark::State& state) {
  const std::string vp = video_path(), ap = audio_path();
  if (vp.empty() || ap.empty()) {
    state.SkipWithError("ffmpeg could not make the streams");
    return;
  }
  const std::string out_path = dir() + "/mxe_bench_out.ts";
  int64_t bytes = 0, written = 0;
  double parse_seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    mxe_test::EsSource v = mxe_test::video_units(read(vp));
    mxe_test::EsSource a = mxe_test::audio_units(read(ap));
    parse_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    MuxStreamTable t;
    mxe_stream& ve = t.entries[t.count++];
    ve.stream_id = 0xE0;
    ve.pid = 0x100;
    ve.bit_rate = 25000000;
    ve.options = 1;
    ve.encoder = &v;
    ve.pull = mxe_test::pull;
    mxe_stream& ae = t.entries[t.count++];
    ae.stream_id = 0xC0;
    ae.pid = 0x101;
    ae.bit_rate = 384000;
    ae.encoder = &a;
    ae.pull = mxe_test::pull;
    PsiProgram program;
    program.pmtPid = 0x1000;
    program.streams = &t;
    const uint8_t types[2] = {2, 3};
    PsiTableBlock* pmt = AddPmtStream(t, program, types);
    PsiTableBlock* pat = AddPatStream(t, 1, 1, &program);
    mxe_params p{};
    p.mode = mxe_mode_ts;
    p.stream_count = t.count;
    p.streams = t.entries;
    mxe_instance* m = mxe_initialize(&p);
    std::ofstream out(out_path, std::ios::binary);
    written = 0;
    while (true) {
      const int32_t n = mxe_encode(m);
      out.write(reinterpret_cast<const char*>(mxe_head(m)->head.data), n);
      written += n;
      if (mxe_head(m)->head.flags & mxe_done) break;
    }
    mxe_deinitialize(m);
    FreePsiBlock(pmt);
    FreePsiBlock(pat);
    bytes += written;
  }
  state.counters["out_bytes"] = double(written);
  // Of the time, reading the files and cutting them into units.
  state.counters["read_cut_ms"] = 1000 * parse_seconds / double(state.iterations());
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_mxe_ts)->Unit(benchmark::kMillisecond)->UseRealTime();

double seconds_of(const std::string& cmd) {
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ffmpeg_copy_mpegts(benchmark::State& state) {
  const std::string v = video_path(), a = audio_path();
  if (v.empty() || a.empty()) {
    state.SkipWithError("ffmpeg could not make the streams");
    return;
  }
  const std::string out = dir() + "/ffmpeg_bench_out.ts";
  const std::string head = "ffmpeg -y -nostdin -loglevel error -fflags +genpts -i " + v + " -i " +
                           a + " -map 0 -map 1 -c copy ";
  const std::string full = head + "-f mpegts " + out;
  const std::string startup = head + "-t 0 -f mpegts " + dir() + "/ffmpeg_bench_startup.ts";
  double startup_sum = 0;
  for (auto _ : state) {
    const double s = seconds_of(startup), f = seconds_of(full);
    if (s < 0 || f < 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    startup_sum += s;
    state.SetIterationTime(std::max(f - s, 0.0));
  }
  state.counters["startup_ms"] = 1000 * startup_sum / double(state.iterations());
  state.counters["out_bytes"] = double(std::filesystem::file_size(out));
}
BENCHMARK(BM_ffmpeg_copy_mpegts)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
