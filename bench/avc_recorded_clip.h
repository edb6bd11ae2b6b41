#pragma once
// A real 1080i clip for the benches that replay what the encoder decided on
// it: raw 1920x1080 4:2:0 frames from a file named by an environment
// variable, else an ffmpeg test pattern made once under the build folder;
// and the encoder record that codes it as a camera would (High, field
// pictures, four slices of whole field macroblock rows, M = 3, one group of
// 15 frames, two references).
#include <x86intrin.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "avce_api.h"
#include "avce_encoder.h"

namespace avc_recorded_clip {

constexpr int32_t kW = 1920, kH = 1080, kFrames = 15;
constexpr int32_t kRateNum = 30000, kRateDen = 1001;
constexpr size_t kFrameBytes = size_t(kW) * kH * 3 / 2;

inline std::vector<uint8_t>& frames() {
  static std::vector<uint8_t> clip;
  return clip;
}

// Loads kFrames frames into frames(); false when there are fewer.
inline bool load(const char* env_name) {
  std::vector<uint8_t>& clip = frames();
  if (clip.size() == kFrameBytes * kFrames) return true;
  std::string path;
  if (const char* env = std::getenv(env_name)) {
    path = env;
  } else {
    const std::string dir = std::string(HDTK_BINARY_DIR) + "/bench-data";
    std::filesystem::create_directories(dir);
    path = dir + "/avc_cabac_1080i.yuv";
    if (!std::filesystem::exists(path)) {
      const std::string cmd =
          "ffmpeg -y -nostdin -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=50 "
          "-vf interlace=scan=tff -frames:v " +
          std::to_string(kFrames) + " -pix_fmt yuv420p -f rawvideo " + path + ".tmp && mv " + path +
          ".tmp " + path;
      if (std::system(cmd.c_str()) != 0) return false;
    }
  }
  std::ifstream in(path, std::ios::binary);
  clip.assign(kFrameBytes * kFrames, 0);
  in.read(reinterpret_cast<char*>(clip.data()), std::streamsize(clip.size()));
  if (size_t(in.gcount()) == clip.size()) return true;
  clip.clear();
  return false;
}

// The encoder's picture source over frames().
inline int32_t input(avce_encoder* e, uint8_t* planes[3], int32_t index) {
  if (index >= kFrames) return 0;
  const uint8_t* f = frames().data() + size_t(index) * kFrameBytes;
  for (int y = 0; y < kH; ++y) std::memcpy(planes[0] + y * e->luma_pitch, f + y * kW, kW);
  const uint8_t* c = f + kW * kH;
  for (int p = 1; p < 3; ++p, c += kW / 2 * kH / 2)
    for (int y = 0; y < kH / 2; ++y)
      std::memcpy(planes[p] + y * e->chroma_pitch, c + y * (kW / 2), kW / 2);
  return 1;
}

// The record for the clip with either entropy coder at `bit_rate` bits per
// second, its pictures from input().
inline avce_encoder_param param(int32_t cabac, int32_t bit_rate) {
  avce_encoder_param p{};
  p.version = 1;
  p.profile_idc = 100;
  p.level_idc = 41;
  p.cabac = cabac;
  p.cabac_init_idc = p.direct_spatial_mv_pred = p.direct_8x8_inference = -1;
  p.transform_8x8 = 2;
  p.width = kW;
  p.height = kH;
  p.bit_depth_luma = p.bit_depth_chroma = 8;
  p.chroma_format_idc = 1;
  p.interlace = 1;
  p.field_coding = 1;
  p.frame_rate_num = kRateNum;
  p.frame_rate_den = kRateDen;
  p.anchor_distance = 3;
  p.gop_length = kFrames;
  p.gop_flags = 5;
  p.max_num_ref_frames = 2;
  p.bit_rate = bit_rate;
  p.rc_buffer_reference = -1;
  static int32_t sizes[4];
  const int32_t pair_rows = (kH + 31) / 32, per = (pair_rows + 3) / 4;
  for (int32_t k = 0, left = pair_rows; k < 4; k++, left -= per)
    sizes[k] = 2 * (left < per ? left : per) * (kW / 16);
  p.slice_count = 4;
  p.slice_sizes = sizes;
  p.input_picture = input;
  return p;
}

// Timestamp ticks per second, against the steady clock.
inline double tick_rate() {
  const auto t0 = std::chrono::steady_clock::now();
  const uint64_t k0 = __rdtsc();
  while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(50)) {
  }
  const uint64_t k1 = __rdtsc();
  return double(k1 - k0) /
         std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace avc_recorded_clip
