// The input stage of the H.264 encoder on a 1920x1080 clip made by ffmpeg:
// the whole reading of a picture (callback copy, margins, activity, reduced
// planes, scene analysis) and, apart, each piece of it and the half-sample
// planes that the motion search asks for.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "avce_api.h"
#include "input/analysis.h"
#include "input/queue.h"

namespace {

constexpr int kW = 1920, kH = 1080, kFrames = 10;
// 8-bit 4:2:0: 2073600 luma bytes and two chroma planes of 518400 each, 3110400 in all.
constexpr size_t kFrameBytes = size_t(kW) * kH * 3 / 2;

// The clip is made and read on the first call and then kept for the whole process. A failed ffmpeg
// command gives an empty vector, which the benchmarks detect by its size before they make an
// encoder.
const std::vector<uint8_t>& Clip() {
  static const std::vector<uint8_t> clip = [] {
    const std::string dir = std::string(HDTK_BINARY_DIR) + "/bench-data";
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/avc_input_1920x1080.yuv";
    // A file from an earlier run is used as it is, so after a change to the ffmpeg arguments or
    // kFrames it has to be deleted by hand. The command writes to a .tmp name and renames it only
    // on success, so an interrupted run leaves no partial clip under the final name.
    if (!std::filesystem::exists(path)) {
      const std::string cmd =
          "ffmpeg -y -nostdin -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=25 "
          "-frames:v " +
          std::to_string(kFrames) + " -pix_fmt yuv420p -f rawvideo " + path + ".tmp && mv " + path +
          ".tmp " + path;
      if (std::system(cmd.c_str()) != 0) return std::vector<uint8_t>();
    }
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  }();
  return clip;
}

// The index wraps at kFrames (picture 10 is frame 0 again) and the result is always 1, so the
// input never ends however many batches a benchmark asks for. Rows are copied one at a time
// because the encoder's pitch may differ from the picture width.
int32_t ClipInput(avce_encoder* e, uint8_t* planes[3], int32_t index) {
  const uint8_t* f = Clip().data() + kFrameBytes * size_t(index % kFrames);
  for (int y = 0; y < kH; ++y) std::memcpy(planes[0] + y * e->luma_pitch, f + y * kW, kW);
  for (int c = 0; c < 2; ++c) {
    // The second chroma plane (c = 1) starts at 2073600 + 518400 = 2592000 bytes into the frame.
    const uint8_t* src = f + size_t(kW) * kH + size_t(c) * (kW / 2) * (kH / 2);
    for (int y = 0; y < kH / 2; ++y)
      std::memcpy(planes[1 + c] + y * e->chroma_pitch, src + y * (kW / 2), kW / 2);
  }
  return 1;
}

avce_encoder* MakeEncoder(bool interlaced) {
  avce_encoder_param p;
  // Clears every field that is not set below, so the record holds no indeterminate values.
  std::memset(&p, 0, sizeof(p));
  p.version = 90;
  p.profile_idc = 100;
  p.level_idc = 40;
  p.anchor_distance = 3;
  p.gop_length = 15;
  p.frame_rate_den = 1001;
  p.frame_rate_num = 30000;
  p.width = kW;
  p.height = kH;
  p.bit_depth_luma = p.bit_depth_chroma = 8;
  p.chroma_format_idc = 1;
  p.interlace = interlaced ? 1 : 0;
  p.input_picture = ClipInput;
  p.max_num_ref_frames = 2;
  p.gop_flags = 5;
  p.cabac = 1;
  p.cabac_init_idc = -1;
  p.direct_8x8_inference = -1;
  p.mbaff = -1;
  p.field_coding = -1;
  p.bit_rate = 10000000;
  p.rc_buffer_reference = -1;
  return avce_init_encoder(&p);
}

// Gives back the references the batch holds. A picture with field_coded equal to 1 carries one
// more, and the flag is read while a reference is still held.
void FinishBatch(avce_encoder* e) {
  for (int32_t i = 0; i < e->batch_size; ++i) {
    avce_input_picture* p = e->input_queue->coding_order[i];
    if (p->field_coded == 1) avce_picture_release(p);
    avce_picture_release(p);
  }
}

// Elapsed time divided by pictures: the rate is pictures per second, and the inversion turns it
// into seconds per picture, so 100 pictures in 2 s show as 0.02 s.
void PerPicture(benchmark::State& state, int64_t pictures) {
  state.counters["per_picture"] = benchmark::Counter(
      double(pictures), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Reading pictures: everything avce_next_batch does per picture.
void BM_ReadPictures(benchmark::State& state) {
  if (Clip().size() != kFrameBytes * kFrames) return state.SkipWithError("no clip");
  avce_encoder* e = MakeEncoder(state.range(0) != 0);
  int64_t pictures = 0;
  for (auto _ : state) {
    // One iteration is a whole batch, so pictures are counted from batch_size and the per-picture
    // counter is the figure to compare.
    avce_next_batch(e);
    pictures += e->batch_size;
    FinishBatch(e);
  }
  PerPicture(state, pictures);
  avce_deinit_encoder(e);
}
BENCHMARK(BM_ReadPictures)->ArgName("interlaced")->Arg(0)->Arg(1)->UseRealTime();

// A queue full of read pictures for the pieces below.
struct Queued {
  // Holds one batch for the object's lifetime. The pointers in pictures are borrowed; the
  // destructor releases the batch through the queue's coding_order, so no further batch may be
  // read from this encoder in between.
  avce_encoder* e;
  std::vector<avce_input_picture*> pictures;
  explicit Queued(bool interlaced) : e(MakeEncoder(interlaced)) {
    avce_next_batch(e);
    for (int32_t i = 0; i < e->batch_size; ++i) pictures.push_back(e->input_queue->coding_order[i]);
    // The queue gives coding order; sorting by frame_index makes neighbours in the vector
    // neighbours in the clip's order.
    std::sort(pictures.begin(), pictures.end(),
              [](auto* a, auto* b) { return a->frame_index < b->frame_index; });
  }
  ~Queued() {
    FinishBatch(e);
    avce_deinit_encoder(e);
  }
  // An interlaced picture yields its two field sets, another its one frame set, so a per-picture
  // time covers the whole picture either way.
  std::vector<avce_plane_set*> sets(size_t i) const {
    if (pictures[i]->top) return {pictures[i]->top, pictures[i]->bottom};
    return {pictures[i]->frame};
  }
};

void BM_HalfSamplePlanes(benchmark::State& state) {
  if (Clip().size() != kFrameBytes * kFrames) return state.SkipWithError("no clip");
  Queued q(state.range(0) != 0);
  int64_t pictures = 0;
  for (auto _ : state) {
    for (avce_plane_set* s : q.sets(size_t(pictures) % q.pictures.size()))
      avce_build_half_sample_planes(s);  // the planes exist after the first round: refilled
    ++pictures;
  }
  PerPicture(state, pictures);
}
BENCHMARK(BM_HalfSamplePlanes)->ArgName("interlaced")->Arg(0)->Arg(1)->UseRealTime();

void BM_ReducedPlanes(benchmark::State& state) {
  if (Clip().size() != kFrameBytes * kFrames) return state.SkipWithError("no clip");
  Queued q(state.range(0) != 0);
  int64_t pictures = 0;
  for (auto _ : state) {
    for (avce_plane_set* s : q.sets(size_t(pictures) % q.pictures.size()))
      avce_build_reduced_planes(s);
    ++pictures;
  }
  PerPicture(state, pictures);
}
BENCHMARK(BM_ReducedPlanes)->ArgName("interlaced")->Arg(0)->Arg(1)->UseRealTime();

void BM_Activity(benchmark::State& state) {
  if (Clip().size() != kFrameBytes * kFrames) return state.SkipWithError("no clip");
  Queued q(state.range(0) != 0);
  int64_t pictures = 0;
  for (auto _ : state) {
    avce_input_picture* p = q.pictures[size_t(pictures) % q.pictures.size()];
    // The analysis may set field_coded, and a value of 1 comes with a reference that has to be
    // dropped each round or they would pile up. The old value then goes back, so that FinishBatch
    // releases just what the batch itself took.
    const int32_t field_coded = p->field_coded;
    avce_analyse_activity(q.e, p);
    if (p->field_coded == 1) avce_picture_release(p);  // the extra reference again
    p->field_coded = field_coded;
    ++pictures;
  }
  PerPicture(state, pictures);
}
BENCHMARK(BM_Activity)->ArgName("interlaced")->Arg(0)->Arg(1)->UseRealTime();

void BM_SceneAnalysis(benchmark::State& state) {
  if (Clip().size() != kFrameBytes * kFrames) return state.SkipWithError("no clip");
  Queued q(state.range(0) != 0);
  int64_t pictures = 0;
  for (auto _ : state) {
    // Skips the first picture: with four in the batch the index runs 1, 2, 3, 1 and so on. The
    // batch must hold at least two pictures, or the modulus would be zero.
    avce_analyse_scene(q.e, q.pictures[1 + size_t(pictures) % (q.pictures.size() - 1)]);
    ++pictures;
  }
  PerPicture(state, pictures);
}
BENCHMARK(BM_SceneAnalysis)->ArgName("interlaced")->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
