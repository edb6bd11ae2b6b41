// Decoding a 1440x1080 interlaced 25 Mb/s MPEG-2 stream on one thread with
// mpegengine, beside ffmpeg's own decoder on the same file, like for like:
// both read the file inside the timed run and hand out every picture as
// packed 4:2:0 planes (ours copies each into a frame, as ffmpeg's raw-video
// output does), and ffmpeg's time is that of its run less that of the same
// command stopping at once (start-up and probing), measured in the same
// iteration. Its time with demultiplexing also taken off (a stream copy) is
// a counter. Both count their pictures.
//
// BM_mvd_decode_job_source decodes the video of the Mp2ToMp2Par benches'
// source to nothing (pictures/s). With HDTK_MVD_PLANES=<file> its first run
// also writes every picture's three planes, as the job copies them out, to
// that file, one picture after another, for checking decoded bytes;
// HDTK_MVD_STREAM=<file> decodes that elementary stream instead (a short
// cut of it for callgrind). Its second argument is the number of threads
// lent to the work pool meanwhile, as a job's idle encode workers lend
// theirs (they take part only on processors the machine has idle).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "hdtk_test/media.h"
#include "mp2_bench_source.h"
#include "mve.h"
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

std::vector<uint8_t> read_stream() {
  std::ifstream in(stream_path(), std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

int g_pictures = 0;
std::vector<uint8_t> g_frame;

// Every displayed line of the three planes into one packed frame.
void on_picture(mvd_instance* inst, mvd_picture* pic) {
  ++g_pictures;
  const int32_t w = inst->horizontal_size, h = inst->vertical_size;
  const int32_t cw = inst->chroma_display_width, ch = inst->chroma_display_height;
  g_frame.resize(size_t(w) * h + 2 * size_t(cw) * ch);
  uint8_t* out = g_frame.data();
  const auto plane = [&out](const uint8_t* top, const uint8_t* bottom, int32_t pitch, int32_t width,
                            int32_t height) {
    for (int32_t r = 0; r < height; ++r, out += width)
      std::memcpy(out, (r & 1 ? bottom : top) + size_t(r >> 1) * 2 * pitch, size_t(width));
  };
  plane(pic->y, pic->y2, inst->luma_width, w, h);
  plane(pic->cb, pic->cb2, inst->chroma_width, cw, ch);
  plane(pic->cr, pic->cr2, inst->chroma_width, cw, ch);
}

// Feeds the whole stream in pieces of chunk bytes, then a sequence end so
// that the last pictures come out, with one fresh decoder.
void decode_stream(const std::vector<uint8_t>& bytes, size_t chunk, mvd_picture_fn picture_out) {
  mvd_params params{};
  params.picture_out = picture_out;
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

void BM_mvd_decode(benchmark::State& state) {
  if (read_stream().empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  const size_t chunk = size_t(state.range(0));
  size_t size = 0;
  for (auto _ : state) {
    const std::vector<uint8_t> bytes = read_stream();
    size = bytes.size();
    g_pictures = 0;
    decode_stream(bytes, chunk, on_picture);
  }
  state.counters["pictures"] = g_pictures;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_mvd_decode)->Arg(1 << 30)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();

// The video elementary stream of the job benches' source.
std::string job_stream_path() {
  if (const char* given = std::getenv("HDTK_MVD_STREAM")) return given;
  const std::string src = Mp2BenchSource();
  if (src.empty()) return "";
  return hdtk_test::cachedFile(
             hdtk_test::mediaDir() / "bench_1440i_25M_60s_g15.m2v",
             [&src](const std::filesystem::path& tmp) {
               return hdtk_test::runCommand("ffmpeg -hide_banner -nostdin -loglevel error -y -i " +
                                            hdtk_test::shellQuote(src) +
                                            " -map 0:v -c copy -f mpeg2video " +
                                            hdtk_test::shellQuote(tmp.string())) == 0;
             })
      .string();
}

FILE* g_planes = nullptr;

void on_job_picture(mvd_instance* inst, mvd_picture* pic) {
  ++g_pictures;
  if (g_planes == nullptr) return;
  const size_t luma = size_t(inst->luma_width) * size_t(inst->luma_height);
  const size_t chroma = size_t(inst->chroma_width) * size_t(inst->chroma_height);
  std::fwrite(pic->y, 1, luma, g_planes);
  std::fwrite(pic->cb, 1, chroma, g_planes);
  std::fwrite(pic->cr, 1, chroma, g_planes);
}

void BM_mvd_decode_job_source(benchmark::State& state) {
  const std::string path = job_stream_path();
  const std::vector<uint8_t> bytes = hdtk_test::readFile(path);
  if (path.empty() || bytes.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  const size_t chunk = size_t(state.range(0));
  int32_t released = 0;
  std::vector<std::thread> lent;
  for (int64_t i = 0; i < state.range(1); ++i)
    lent.emplace_back([&released] { mve_lend_thread(&released); });
  const char* dump = std::getenv("HDTK_MVD_PLANES");
  bool first = true;
  for (auto _ : state) {
    g_planes = first && dump != nullptr ? std::fopen(dump, "wb") : nullptr;
    first = false;
    g_pictures = 0;
    decode_stream(bytes, chunk, on_job_picture);
    if (g_planes != nullptr) std::fclose(g_planes);
    g_planes = nullptr;
  }
  mve_release_threads(&released);
  for (std::thread& t : lent) t.join();
  state.counters["pictures"] = g_pictures;
  state.counters["pictures_per_s"] = benchmark::Counter(
      double(g_pictures) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_mvd_decode_job_source)
    ->Args({1 << 30, 0})
    ->Args({1 << 30, 2})
    ->Args({1 << 30, 4})
    ->Args({4096, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

double seconds_of(const std::string& cmd) {
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ffmpeg_decode(benchmark::State& state) {
  std::string path = stream_path();
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  const std::string head = "ffmpeg -nostdin -loglevel error -threads 1 -i " + path + " ";
  const std::string full = head + "-f rawvideo -pix_fmt yuv420p -y /dev/null";
  const std::string startup = head + "-t 0 -f null -";
  const std::string demux = head + "-map 0:v -c copy -f null -";
  double startup_sum = 0, demux_sum = 0;
  for (auto _ : state) {
    const double s = seconds_of(startup), d = seconds_of(demux), f = seconds_of(full);
    if (s < 0 || d < 0 || f < 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    startup_sum += s;
    demux_sum += d;
    state.SetIterationTime(std::max(f - s, 0.0));
  }
  const double n = double(state.iterations());
  state.counters["startup_ms"] = 1000 * startup_sum / n;
  state.counters["demux_ms"] = 1000 * (demux_sum - startup_sum) / n;
  std::string frames;
  FILE* p = popen(("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                   "stream=nb_read_frames -of csv=p=0 " +
                   path)
                      .c_str(),
                  "r");
  if (p != nullptr) {
    char line[64] = {};
    if (std::fgets(line, sizeof line, p) != nullptr) frames = line;
    pclose(p);
  }
  state.counters["pictures"] = std::atof(frames.c_str());
}
BENCHMARK(BM_ffmpeg_decode)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
