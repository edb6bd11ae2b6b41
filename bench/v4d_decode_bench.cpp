// Decoding MPEG-4 visual streams on one thread with mpegengine, beside
// ffmpeg's decoder on the same file: both read the file inside the timed run
// and hand out every picture as packed 4:2:0 planes, and ffmpeg's time is
// that of its run less that of the same command stopping at once (start-up
// and probing), measured in the same iteration. The processor level of our
// routines follows HDTK_CPU_LEVEL.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mpeg4/v4d.h"

namespace {

// Times two decoders on three test streams, which the ffmpeg command encodes on first need and
// which then stay on disk. Our decoder runs in this process: it pulls input and delivers pictures
// through callbacks that work on file-level globals, reset before each iteration. The ffmpeg side
// runs as a child process twice an iteration, and the difference of the two times is reported as
// manual time.
struct Stream {
  const char* name;
  const char* args;
};

// The benchmark argument indexes this table, so both DenseRange(0, 2) calls must change with its
// length.
const Stream kStreams[] = {
    {"hd_mv4.m4v",
     "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 100 -c:v mpeg4 -q:v 3 -bf 2 "
     "-flags +mv4"},
    {"hd_interlaced.m4v",
     "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 100 -c:v mpeg4 -q:v 3 -bf 2 "
     "-flags +mv4+ildct+ilme"},
    {"720_xvid_qpel_gmc.m4v",
     "-f lavfi -i testsrc2=size=1280x720:rate=25,zoompan=z='1+0.002*on':d=1:s=1280x720 "
     "-frames:v 100 -c:v libxvid -bf 2 -flags +qpel -gmc 1"},
};

// Returns the path, or an empty string if encoding fails. An existing file is reused by name
// alone, so changed arguments take effect only once the old file is gone.
std::string stream_path(int i) {
  std::string dir = std::string(HDTK_BINARY_DIR) + "/bench-data";
  std::filesystem::create_directories(dir);
  std::string path = dir + "/" + kStreams[i].name;
  if (!std::filesystem::exists(path)) {
    // Encoding to a .tmp name and renaming on success keeps an interrupted run from leaving a
    // partial file that the check above would accept.
    std::string cmd = std::string("ffmpeg -y -nostdin -loglevel error ") + kStreams[i].args +
                      " -f m4v " + path + ".tmp && mv " + path + ".tmp " + path;
    if (std::system(cmd.c_str()) != 0) return "";
  }
  return path;
}

std::vector<uint8_t> read_stream(int i) {
  // One bulk read, as a decoder's file input does.
  std::ifstream in(stream_path(i), std::ios::binary | std::ios::ate);
  // Opening at the end makes tellg give the file size. A file that cannot be opened gives an empty
  // vector, which the caller tests for.
  std::vector<uint8_t> bytes(in ? size_t(in.tellg()) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  return bytes;
}

int g_pictures = 0;
std::vector<uint8_t> g_frame;
// Points at a vector local to one iteration, so it is valid only while that iteration's decoder
// runs.
const std::vector<uint8_t>* g_bytes = nullptr;
size_t g_at = 0;

// On entry input_count is the room offered, on return the bytes supplied. With 10 bytes left and
// room for 4096 it returns 10, then 0 at the next call.
void on_input(v4d_instance* inst) {
  size_t n = std::min(g_bytes->size() - g_at, size_t(inst->input_count));
  std::memcpy(inst->input_at, g_bytes->data() + g_at, n);
  g_at += n;
  inst->input_count = int32_t(n);
}

void on_picture(v4d_instance*, v4c_picture* p) {
  ++g_pictures;
  if (p->y) {
    // Chroma sizes round up for odd pictures. At 1280x720 the frame takes 921600 + 2 * 230400 =
    // 1382400 bytes.
    const int w = p->width, h = p->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    g_frame.resize(size_t(w) * h + 2 * size_t(cw) * ch);
    uint8_t* o = g_frame.data();
    for (int y = 0; y < h; ++y, o += w)
      std::memcpy(o, p->y + intptr_t(y) * p->luma_stride, size_t(w));
    for (const uint8_t* plane : {p->cb, p->cr})
      for (int y = 0; y < ch; ++y, o += cw)
        std::memcpy(o, plane + intptr_t(y) * p->chroma_stride, size_t(cw));
  }
  // Done for every picture, including one without planes, which is counted but not copied.
  v4c_release(p);
}

void BM_v4d_decode(benchmark::State& state) {
  const int i = int(state.range(0));
  // This untimed read also creates the stream if needed, keeping the encoding out of the
  // measurement.
  if (read_stream(i).empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  size_t size = 0;
  for (auto _ : state) {
    const std::vector<uint8_t> bytes = read_stream(i);
    size = bytes.size();
    g_pictures = 0;
    g_bytes = &bytes;
    g_at = 0;
    v4d_params params{};
    params.input = on_input;
    params.picture_out = on_picture;
    v4d_instance* inst = v4d_initialize(&params);
    while (!(inst->flags & io_end)) v4d_decode(inst);
    v4d_deinitialize(inst);
  }
  state.SetLabel(kStreams[i].name);
  state.counters["pictures"] = g_pictures;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_v4d_decode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Wall time of the whole command, or -1 if it fails; a real duration is never negative.
double seconds_of(const std::string& cmd) {
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ffmpeg_decode(benchmark::State& state) {
  const int i = int(state.range(0));
  std::string path = stream_path(i);
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  const std::string head = "ffmpeg -nostdin -loglevel error -threads 1 -c:v mpeg4 -i " + path + " ";
  const std::string full = head + "-f rawvideo -pix_fmt yuv420p -y /dev/null";
  const std::string startup = head + "-t 0 -f null -";
  double startup_sum = 0;
  for (auto _ : state) {
    const double s = seconds_of(startup), f = seconds_of(full);
    if (s < 0 || f < 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    startup_sum += s;
    // With 0.08 s of start-up and 0.58 s in full, 0.50 s is reported. Timing jitter could make the
    // difference negative, hence the clamp.
    state.SetIterationTime(std::max(f - s, 0.0));
  }
  state.SetLabel(kStreams[i].name);
  state.counters["startup_ms"] = 1000 * startup_sum / double(state.iterations());
}
BENCHMARK(BM_ffmpeg_decode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
