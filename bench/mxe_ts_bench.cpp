// Multiplexing a 25 Mb/s 1440x1080 interlaced MPEG-2 stream and a layer II
// stream into a transport stream with mpegengine, beside ffmpeg's
// -c copy -f mpegts of the same two files (wall time of the whole program).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../engines/mpeg/system/mux/tests/es_source.h"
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
  const auto vb = read(video_path());
  const auto ab = read(audio_path());
  if (vb.empty() || ab.empty()) {
    state.SkipWithError("ffmpeg could not make the streams");
    return;
  }
  const mxe_test::EsSource v0 = mxe_test::video_units(vb);
  const mxe_test::EsSource a0 = mxe_test::audio_units(ab);
  int64_t bytes = 0;
  for (auto _ : state) {
    mxe_test::EsSource v = v0, a = a0;
    std::vector<mxe_stream> st(2);
    st[0].stream_id = 0xE0;
    st[0].bit_rate = 25000000;
    st[0].options = 1;
    st[0].encoder = &v;
    st[0].pull = mxe_test::pull;
    st[1].stream_id = 0xC0;
    st[1].bit_rate = 384000;
    st[1].encoder = &a;
    st[1].pull = mxe_test::pull;
    mxe_params p{};
    p.mode = mxe_mode_ts;
    p.stream_count = 2;
    p.streams = st.data();
    mxe_instance* m = mxe_initialize(&p);
    std::ofstream out(dir() + "/mxe_bench_out.ts", std::ios::binary);
    while (true) {
      const int32_t n = mxe_encode(m);
      out.write(reinterpret_cast<const char*>(mxe_head(m)->head.data), n);
      bytes += n;
      if (mxe_head(m)->head.flags & mxe_done) break;
    }
    mxe_deinitialize(m);
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_mxe_ts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ffmpeg_copy_mpegts(benchmark::State& state) {
  const std::string v = video_path(), a = audio_path();
  if (v.empty() || a.empty()) {
    state.SkipWithError("ffmpeg could not make the streams");
    return;
  }
  const std::string cmd = "ffmpeg -y -nostdin -loglevel error -fflags +genpts -i " + v + " -i " +
                          a + " -map 0 -map 1 -c copy -f mpegts " + dir() + "/ffmpeg_bench_out.ts";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
}
BENCHMARK(BM_ffmpeg_copy_mpegts)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
