// The AAC decoder beside ffmpeg's decode of the same ADTS stream, one
// thread each. ffmpeg is timed as a whole process (start included), ours
// from the raw data blocks in memory to float frames.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "aac/aaccodec.h"
#include "dsp/kernels.h"
#include "plat/cpu.h"

namespace {

// One test stream. The name goes into the cached file's name and the benchmark label, so changed
// args need a new name or a deleted file before they take effect.
struct Source {
  const char* name;
  const char* args;
};

const Source kSources[] = {
    {"stereo_128k",
     "-f lavfi -i "
     "\"aevalsrc=0.3*sin(440*2*PI*t)+0.1*sin(3000*2*PI*t)|0.3*sin(660*2*PI*t):s=48000:d=60\" "
     "-c:a aac -b:a 128k"},
    {"5.1_384k",
     "-f lavfi -i \"anoisesrc=d=60:r=48000:a=0.2\" -af "
     "\"pan=5.1|c0=c0|c1=0.8*c0|c2=0.5*c0|c3=0.1*c0|"
     "c4=0.4*c0|c5=0.3*c0\" -c:a aac -b:a 384k"},
};

// Returns the path of the cached ADTS file, making it with ffmpeg if it is absent, or an empty
// string when that fails.
std::string streamPath(const Source& s) {
  const std::string dir = std::string(HDTK_BINARY_DIR) + "/bench-data";
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/aac_" + s.name + ".aac";
  if (!std::filesystem::exists(path)) {
    // Written under a temporary name and moved only on success, so an interrupted run leaves no
    // partial file that later runs would take as complete. The .tmp ending names no format, hence
    // the explicit adts.
    const std::string cmd = std::string("ffmpeg -y -nostdin -loglevel error ") + s.args +
                            " -f adts " + path + ".tmp && mv " + path + ".tmp " + path;
    if (std::system(cmd.c_str()) != 0) return "";
  }
  return path;
}

struct Stream {
  int32_t samplingIndex = 0, code = 0;
  std::vector<std::vector<uint8_t>> blocks;
};

// Splits the ADTS file into raw data blocks without their headers. An empty path opens nothing and
// gives no blocks, which BM_aac_dec reports as an error.
Stream load(const Source& s) {
  Stream out;
  std::ifstream in(streamPath(s), std::ios::binary);
  const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
  for (size_t pos = 0; pos + 7 <= b.size();) {
    // The 13-bit frame length counts the header too: bytes 0x50, 0x2E, 0x7F give 0 + 368 + 3 =
    // 371, so a 7-byte header leaves a block of 364.
    const size_t length = ((b[pos + 3] & 3u) << 11) | (b[pos + 4] << 3) | (b[pos + 5] >> 5);
    // A clear bit means a two-byte CRC follows the fixed 7 bytes.
    const size_t header = (b[pos + 1] & 1) ? 7 : 9;
    // Ends at a cut-off last frame; a length below the header's would otherwise stall the loop or
    // give a reversed range.
    if (length < header || pos + length > b.size()) break;
    out.samplingIndex = (b[pos + 2] >> 2) & 15;
    // The three-bit channel configuration straddles two bytes; 5.1 is 6, stored as 1 and then
    // binary 10.
    out.code = ((b[pos + 2] & 1) << 2) | (b[pos + 3] >> 6);
    out.blocks.emplace_back(b.begin() + pos + header, b.begin() + pos + length);
    pos += length;
  }
  return out;
}

int32_t ignoreFrame(aac_dec*, void**) { return 0; }

void BM_aac_dec(benchmark::State& state) {
  const Source& src = kSources[state.range(0)];
  const Stream s = load(src);
  if (s.blocks.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  // The module's tables for the level in force (HDTK_CPU_LEVEL lowers it).
  aacTransformInit(plat::cpuLevel(), &aac_transforms);
  aacVectorInit(plat::cpuLevel(), &aac_vectors);
  // Creating and destroying the decoder is inside the timed loop, so each figure covers a whole
  // run over the stream.
  for (auto _ : state) {
    aac_dec_config cfg{};
    cfg.profile = 1;
    cfg.sampling_index = s.samplingIndex;
    cfg.channel_config = s.code;
    aac_dec* d = nullptr;
    aac_dec_create(&d, &cfg);
    aac_frame_alloc* alloc = nullptr;
    aac_frame_alloc_create(&alloc, 6);
    for (float& g : d->gains) g = 1.0f;
    d->frame_alloc = alloc;
    d->output = ignoreFrame;
    for (const auto& b : s.blocks) {
      d->input = b.data();
      d->input_length = static_cast<int32_t>(b.size());
      aac_dec_decode(d);
    }
    d->input_length = 0;
    aac_dec_decode(d);
    // The decoder goes first, as it still points to the allocator.
    aac_dec_destroy(d);
    alloc->ops->destroy(alloc);
  }
  state.SetLabel(src.name);
}
BENCHMARK(BM_aac_dec)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ffmpeg_aac(benchmark::State& state) {
  const Source& src = kSources[state.range(0)];
  const std::string path = streamPath(src);
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  const std::string cmd =
      "ffmpeg -nostdin -loglevel error -threads 1 -i " + path + " -c:a pcm_f32le -f null -";
  for (auto _ : state) {
    // The work happens in a child process, whose CPU time this process's clock does not count, so
    // wall time is measured by hand.
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetLabel(src.name);
}
BENCHMARK(BM_ffmpeg_aac)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
