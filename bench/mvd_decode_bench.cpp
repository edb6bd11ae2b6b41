// Decoding a 1440x1080 interlaced 25 Mb/s MPEG-2 stream on one thread with
// mpegengine, beside ffmpeg's own decoder on the same file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "video/decoder/mvd.h"

namespace {

std::string stream_path() {
  std::string dir = std::string(HDTK_BINARY_DIR) + "/bench-data";
  std::filesystem::create_directories(dir);
  std::string path = dir + "/hd1440_interlaced_25M.m2v";
  if (!std::filesystem::exists(path)) {
    std::string cmd =
        "ffmpeg -y -nostdin -loglevel error -f lavfi -i testsrc2=size=1440x1080:rate=25 -frames:v "
        "100 "
        "-c:v mpeg2video -b:v 25M -minrate 25M -maxrate 25M -bufsize 9781248 -g 12 -bf 2 "
        "-flags +ildct+ilme -top 1 " +
        path + ".tmp.m2v && mv " + path + ".tmp.m2v " + path;
    if (std::system(cmd.c_str()) != 0) return "";
  }
  return path;
}

const std::vector<uint8_t>& stream_bytes() {
  static std::vector<uint8_t> bytes = [] {
    std::ifstream in(stream_path(), std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  }();
  return bytes;
}

int g_pictures = 0;
void on_picture(mvd_instance*, mvd_picture*) { ++g_pictures; }

void BM_mvd_decode(benchmark::State& state) {
  const auto& bytes = stream_bytes();
  if (bytes.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  const size_t chunk = size_t(state.range(0));
  for (auto _ : state) {
    g_pictures = 0;
    mvd_params params{};
    params.picture_out = on_picture;
    mvd_instance* inst = mvd_initialize(&params);
    for (size_t at = 0; at < bytes.size(); at += chunk) {
      inst->head.data = bytes.data() + at;
      inst->head.length = int32_t(std::min(chunk, bytes.size() - at));
      mvd_decode(inst);
    }
    static const uint8_t kEnd[4] = {0, 0, 1, 0xB7};
    inst->head.data = kEnd;
    inst->head.length = 4;
    mvd_decode(inst);
    mvd_deinitialize(inst);
  }
  state.counters["pictures"] = g_pictures;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_mvd_decode)->Arg(1 << 30)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ffmpeg_decode(benchmark::State& state) {
  std::string path = stream_path();
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  std::string cmd = "ffmpeg -nostdin -loglevel error -threads 1 -i " + path + " -f null -";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
  }
}
BENCHMARK(BM_ffmpeg_decode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
