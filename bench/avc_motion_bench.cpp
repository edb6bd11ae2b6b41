// The picture-level motion search on 1920x1080 clips made by ffmpeg: a
// still test pattern (testsrc2) and the same pattern panning (scroll), one
// frame against the one before it, and the two fields of a frame against
// the fields of the frame before it. Each case's label ends with a digest
// of the cells its searches leave.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hdtk_test/byte_digest.h"
#include "input/picture.h"
#include "motion/motion_search.h"

namespace {

constexpr int kW = 1920, kH = 1080, kCodedH = 1088, kFrames = 2;
constexpr size_t kFrameBytes = size_t(kW) * kH * 3 / 2;

std::vector<uint8_t> LoadClip(const std::string& name, const std::string& filter) {
  const std::string dir = std::string(HDTK_BINARY_DIR) + "/bench-data";
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/" + name + ".yuv";
  if (!std::filesystem::exists(path)) {
    const std::string cmd =
        "ffmpeg -y -nostdin -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=25 " + filter +
        " -frames:v " + std::to_string(kFrames) + " -pix_fmt yuv420p -f rawvideo " + path +
        ".tmp && mv " + path + ".tmp " + path;
    if (std::system(cmd.c_str()) != 0) return {};
  }
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// The luma of one frame at the coded height (the last row repeated), and
// plane sets of the frame and its two fields over it.
struct Picture {
  std::vector<uint8_t> luma;
  avce_plane_set* frame = nullptr;
  avce_plane_set* field[2] = {};
  explicit Picture(const uint8_t* src) : luma(size_t(kW) * kCodedH) {
    for (int y = 0; y < kCodedH; ++y)
      std::memcpy(luma.data() + size_t(y) * kW, src + size_t(std::min(y, kH - 1)) * kW, kW);
    frame = avce_plane_set_create(0, kW, kCodedH, kW / 2, kCodedH / 2, 255, 255);
    frame->view = luma.data();
    frame->view_pitch = kW;
    for (int f = 0; f < 2; ++f) {
      field[f] = avce_plane_set_create(1 + f, kW, kCodedH / 2, kW / 2, kCodedH / 4, 255, 255);
      field[f]->view = luma.data() + size_t(f) * kW;
      field[f]->view_pitch = 2 * kW;
    }
  }
  ~Picture() {
    avce_plane_set_free(frame);
    for (avce_plane_set* f : field) avce_plane_set_free(f);
  }
};

motion_search_params Params(const avce_plane_set* cur, avce_plane_set* ref, bool field) {
  motion_search_params p{};
  p.coarse = p.reduced = p.hpel_radius = p.qpel_radius = 1;
  p.encoder_range = 2048;
  p.n = 1;
  p.chain[0] = ref;
  const int div = field ? 2 : 1;
  p.range = p.encoder_range / div;
  p.radius_x = cur->width * 4 / 16 / div;
  p.radius_y = cur->height * 4 / 16 / div;
  return p;
}

void Search(benchmark::State& state, const std::string& name, const std::string& filter,
            bool fields) {
  const std::vector<uint8_t> clip = LoadClip(name, filter);
  if (clip.size() < kFrameBytes * kFrames) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  Picture ref(clip.data()), cur(clip.data() + kFrameBytes);
  std::vector<mb_motion_cell> cells(size_t(kW / 16) * (kCodedH / 16));
  // One search per picture (frame or field), `after` called on its cells.
  auto search = [&](auto after) {
    if (fields) {
      for (int f = 0; f < 2; ++f) {
        motion_search_params p = Params(cur.field[f], ref.field[f], true);
        search_picture_motion(&p, cur.field[f], cells.data());
        after();
      }
    } else {
      motion_search_params p = Params(cur.frame, ref.frame, false);
      search_picture_motion(&p, cur.frame, cells.data());
      after();
    }
  };
  for (auto _ : state) {
    search([] {});
    benchmark::DoNotOptimize(cells.data());
  }
  // The cells of every search, hashed outside the timing: a speed change
  // must leave them as they were, at every CPU level.
  uint64_t digest = kFnv1aBasis;
  search([&] { digest = Fnv1a(cells.data(), cells.size() * sizeof(mb_motion_cell), digest); });
  state.SetLabel(std::string(fields ? "per 1080i field pair" : "per 1080p frame") + ", cells " +
                 DigestHex(digest));
}

void BM_MotionFrameStill(benchmark::State& s) { Search(s, "avc_motion_still", "", false); }
void BM_MotionFramePan(benchmark::State& s) {
  Search(s, "avc_motion_pan", "-vf scroll=horizontal=0.004:vertical=0.002", false);
}
void BM_MotionFieldsStill(benchmark::State& s) { Search(s, "avc_motion_still", "", true); }
void BM_MotionFieldsPan(benchmark::State& s) {
  Search(s, "avc_motion_pan", "-vf scroll=horizontal=0.004:vertical=0.002", true);
}

}  // namespace

BENCHMARK(BM_MotionFrameStill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MotionFramePan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MotionFieldsStill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MotionFieldsPan)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
