// The slice loop per 1080i frame, with CAVLC and with CABAC: the encoder
// codes an ffmpeg test pattern as field pictures; the slice stage is timed on its own while the
// decision copies one prepared intra 16x16 macroblock (coefficients and all), so the time is the
// loop's set-up, writing, storing and slice handling.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "avce_api.h"
#include "avce_encoder.h"
#include "decision/neighbours.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"
#include "picture/slice.h"
#include "picture/stages.h"
#include "residual/residual_coders.h"

namespace {

constexpr int kW = 1920, kH = 1080, kFrames = 6;
constexpr size_t kFrameBytes = size_t(kW) * kH * 3 / 2;
constexpr int32_t kPreparedQp = 40;

std::vector<uint8_t> clip;
double slice_seconds = 0;
int32_t picture_passes = 0;  // rate control may code a picture more than once

std::vector<uint8_t> LoadClip() {
  const std::string dir = std::string(HDTK_BINARY_DIR) + "/bench-data";
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/avc_slices_1080i.yuv";
  if (!std::filesystem::exists(path)) {
    const std::string cmd =
        "ffmpeg -y -nostdin -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=50 "
        "-vf interlace=scan=tff -frames:v " +
        std::to_string(kFrames) + " -pix_fmt yuv420p -f rawvideo " + path + ".tmp && mv " + path +
        ".tmp " + path;
    if (std::system(cmd.c_str()) != 0) return {};
  }
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

int32_t input(avce_encoder* e, uint8_t* planes[3], int32_t index) {
  if (index >= kFrames) return 0;
  const uint8_t* f = clip.data() + size_t(index) * kFrameBytes;
  for (int y = 0; y < kH; ++y) std::memcpy(planes[0] + y * e->luma_pitch, f + y * kW, kW);
  const uint8_t* c = f + kW * kH;
  for (int p = 1; p < 3; ++p, c += kW / 2 * kH / 2)
    for (int y = 0; y < kH / 2; ++y)
      std::memcpy(planes[p] + y * e->chroma_pitch, c + y * (kW / 2), kW / 2);
  return 1;
}

// One intra 16x16 macroblock coded against a flat prediction, kept per
// worker and copied in for every macroblock. The first macroblock set up
// is the one prepared.
struct Prepared {
  const avce_picture_encoder* owner = nullptr;
  avce_macroblock mb;
};
thread_local Prepared prepared;

int32_t fixed_decision(avce_picture_encoder* pe) {
  avce_macroblock& mb = pe->mb;
  // The arithmetic-coded writer's contexts come from the neighbour caches.
  if (pe->pps.entropy_coding_mode_flag) {
    md_load_neighbours(pe, pe->slice_type == 2 ? 0 : pe->slice_type == 0 ? 1 : 2);
    md_correct_neighbours_intra(pe);
  }
  if (prepared.owner != pe) {
    // Against the block's own mean: a residual of the texture alone, at
    // a QP that gives about x264's bits per macroblock on this clip.
    mb_set_qp(pe, kPreparedQp);
    int32_t sum = 0;
    for (uint8_t v : pe->src_y) sum += v;
    alignas(16) uint8_t flat[256];
    std::memset(flat, sum / 256, 256);
    tq_code_intra16x16(pe, flat);
    tq_code_chroma(pe);
    mb.intra16x16_mode = 2;
    mb.intra_chroma_mode = 0;
    std::memcpy(&prepared.mb, &mb, sizeof(mb));
    prepared.owner = pe;
  }
  std::memcpy(&mb.mb_shape, &prepared.mb.mb_shape,
              offsetof(avce_macroblock, nb_a_head) - offsetof(avce_macroblock, mb_shape));
  std::memcpy(mb.coeffs, prepared.mb.coeffs, size_t(pe->mb_record_size));
  mb_set_qp(pe, pe->mb_qp_next);
  return 0;
}

// The thread's processor time: other work on a shared machine does not
// count.
double thread_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

int32_t timed_slice(avce_picture_encoder* pe, int32_t first_mb) {
  if (first_mb == 0) ++picture_passes;
  const double t0 = thread_seconds();
  const int32_t r = slice_encode(pe, first_mb);
  slice_seconds += thread_seconds() - t0;
  return r;
}

void SliceLoop(benchmark::State& state) {
  clip = LoadClip();
  if (clip.size() < kFrameBytes * kFrames) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  avce_stages.code_slice = timed_slice;
  avce_stages.decide_mb = fixed_decision;
  int64_t frames = 0, bytes = 0, passes = 0;
  // A sum over the coded bytes: a change that must keep the output
  // bit-identical keeps this figure.
  uint32_t checksum = 0;
  for (auto _ : state) {
    avce_encoder_param p{};
    p.version = 1;
    p.profile_idc = 77;
    p.cabac = int32_t(state.range(0));
    p.level_idc = 40;
    p.width = kW;
    p.height = kH;
    p.bit_depth_luma = p.bit_depth_chroma = 8;
    p.chroma_format_idc = 1;
    p.interlace = 1;
    p.field_coding = 1;
    p.frame_rate_num = 25;
    p.frame_rate_den = 1;
    p.anchor_distance = 3;
    p.gop_length = 12;
    p.max_num_ref_frames = 2;
    p.bit_rate = 20000000;
    p.input_picture = input;
    p.preset = 2;
    avce_encoder* e = avce_init_encoder(&p);
    if (!e) {
      state.SkipWithError("the encoder refused the record");
      break;
    }
    avce_picture_encoder* pe = avce_init_picture_encoder(e);
    slice_seconds = 0;
    picture_passes = 0;
    for (int guard = 0; guard < 100; ++guard) {
      avce_encode_picture(pe);
      if (e->output.size == 0) break;
      bytes += e->output.size;
      for (int32_t i = 0; i < e->output.size; ++i)
        checksum = checksum * 31 + e->output.bitstream[i];
    }
    avce_deinit_picture_encoder(pe);
    avce_deinit_encoder(e);
    // Two field pictures a frame.
    state.SetIterationTime(picture_passes ? 2 * slice_seconds / picture_passes : 0);
    passes += picture_passes;
    frames += kFrames;
  }
  avce_stages = avce_default_stages();
  state.counters["passes/picture"] = frames ? double(passes) / double(2 * frames) : 0;
  state.counters["checksum"] = double(checksum & 0xFFFFFF);
  state.counters["kbit/frame"] = frames ? 8.0 * double(bytes) / double(frames) / 1000 : 0;
}

// Argument: the entropy coder, 0 CAVLC, 1 CABAC.
BENCHMARK(SliceLoop)
    ->ArgName("cabac")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
