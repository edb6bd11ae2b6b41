#pragma once
// Test driver for the video encoder: pictures from memory, the coded
// stream and per-picture facts collected, reconstructions kept by time.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "mve.h"

namespace mvetest {

struct Picture {  // planar, visible size
  std::vector<uint8_t> y, cb, cr;
};

struct Delivered {
  int64_t pts, dts, end_time;
  uint32_t flags;
  int32_t length;
  int32_t picture_offset;
  std::vector<uint8_t> bytes;
};

struct RunResult {
  std::vector<uint8_t> stream;
  std::vector<Delivered> pictures;
  std::map<int64_t, Picture> recon;  // by pts
  uint32_t flags = 0;
  int32_t error = 0;
  int32_t result = 0;
  bool initialized = false;
};

// The encoder's reconstruction of the picture shown at pts, its three
// planes one after the other as the decoder gives them; empty when the run
// holds none for that time.
inline std::vector<uint8_t> recon_planes(const RunResult& run, int64_t pts) {
  auto it = run.recon.find(pts);
  if (it == run.recon.end()) return {};
  std::vector<uint8_t> all = it->second.y;
  all.insert(all.end(), it->second.cb.begin(), it->second.cb.end());
  all.insert(all.end(), it->second.cr.begin(), it->second.cr.end());
  return all;
}

struct Source {
  int width = 0, height = 0, chroma_format = 1;
  std::function<bool(int n, Picture* out)> next;    // false: no more
  std::function<void(mve_instance*, int n)> tweak;  // may set picture_control
};

inline thread_local Source* g_source = nullptr;
inline thread_local RunResult* g_run = nullptr;
inline thread_local int g_count = 0;

inline int32_t source_fn(mve_instance* inst, mve_planes* planes) {
  Picture p;
  // Every pass of a multi-pass run asks for the input again from picture 0.
  const int n = inst->pictures_taken;
  if (!g_source->next(n, &p)) return 0;
  ++g_count;
  const int w = inst->coded_width, h = inst->coded_height;
  for (int r = 0; r < h; ++r)
    std::memcpy(planes->y + r * inst->luma_stride, &p.y[size_t(r * w)], size_t(w));
  const int cw = inst->chroma_width, ch = inst->chroma_height;
  for (int r = 0; r < ch; ++r) {
    std::memcpy(planes->cb + r * inst->chroma_stride, &p.cb[size_t(r * cw)], size_t(cw));
    std::memcpy(planes->cr + r * inst->chroma_stride, &p.cr[size_t(r * cw)], size_t(cw));
  }
  if (g_source->tweak) g_source->tweak(inst, n);
  return 1;
}

inline int32_t recon_fn(mve_instance* inst, mve_planes* planes) {
  Picture p;
  const int w = inst->coded_width, h = inst->coded_height;
  const int cw = inst->chroma_width, ch = inst->chroma_height;
  for (int r = 0; r < h; ++r)
    p.y.insert(p.y.end(), planes->y + r * inst->luma_stride, planes->y + r * inst->luma_stride + w);
  for (int r = 0; r < ch; ++r) {
    p.cb.insert(p.cb.end(), planes->cb + r * inst->chroma_stride,
                planes->cb + r * inst->chroma_stride + cw);
    p.cr.insert(p.cr.end(), planes->cr + r * inst->chroma_stride,
                planes->cr + r * inst->chroma_stride + cw);
  }
  g_run->recon[inst->pts] = std::move(p);
  return 0;
}

inline void collect(mve_instance* inst, RunResult* run) {
  Delivered d{inst->pts,
              inst->dts,
              inst->end_time,
              inst->head.flags,
              inst->head.length,
              inst->picture_header_offset,
              {}};
  d.bytes.assign(inst->head.data, inst->head.data + inst->head.length);
  run->stream.insert(run->stream.end(), d.bytes.begin(), d.bytes.end());
  run->pictures.push_back(std::move(d));
}

inline int32_t output_fn(mve_instance* inst) {
  collect(inst, g_run);
  return 0;
}

// Encodes until the run ends. with_callback: delivery through the output
// callback instead of step by step.
inline RunResult encode(mve_params params, Source& src, bool with_recon = false,
                        bool with_callback = false, int max_steps = 100000) {
  RunResult run;
  g_source = &src;
  g_run = &run;
  g_count = 0;
  params.source = source_fn;
  if (with_callback) params.output = output_fn;
  mve_recon_ext rec{mve_tag_recon, params.ext, recon_fn};
  if (with_recon) params.ext = reinterpret_cast<ext_node*>(&rec);
  mve_instance* inst = mve_initialize(&params);
  if (!inst) return run;
  run.initialized = true;
  for (int i = 0; i < max_steps && !(inst->head.flags & io_failed); ++i) {
    run.result = mve_encode(inst);
    if (inst->head.flags & io_failed) break;
    collect(inst, &run);
  }
  run.flags = inst->head.flags;
  run.error = inst->head.error;
  mve_deinitialize(inst);
  g_source = nullptr;
  g_run = nullptr;
  return run;
}

// A moving synthetic picture: a drifting texture with a square.
inline bool synthetic(int w, int h, int cf, int n, Picture* p, int dx = 2, int dy = 1) {
  const int cw = cf == 3 ? w : w / 2, ch = cf == 1 ? h / 2 : h;
  p->y.resize(size_t(w) * h);
  p->cb.resize(size_t(cw) * ch);
  p->cr.resize(size_t(cw) * ch);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int xx = x + dx * n, yy = y + dy * n;
      int v = 96 + int(40 * ((xx / 7 + yy / 5) % 3)) + ((xx * yy) & 15);
      if (x > w / 3 + n && x < w / 3 + n + w / 6 && y > h / 3 && y < h / 2) v = 230;
      p->y[size_t(y * w + x)] = uint8_t(v);
    }
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      p->cb[size_t(y * cw + x)] = uint8_t(128 + ((x + n) % 32) - 16);
      p->cr[size_t(y * cw + x)] = uint8_t(128 + ((y * 2 + n) % 24) - 12);
    }
  return true;
}

// An interlaced picture of the moving scene above: picture n holds moment
// 2n in its top field and moment 2n + 1 in its bottom field (luma; the
// chroma is moment 2n's).
inline bool interlaced_synthetic(int w, int h, int cf, int n, Picture* p) {
  Picture b;
  synthetic(w, h, cf, 2 * n, p, 3, 1);
  synthetic(w, h, cf, 2 * n + 1, &b, 3, 1);
  for (int y = 1; y < h; y += 2)
    std::copy(b.y.begin() + y * w, b.y.begin() + (y + 1) * w, p->y.begin() + y * w);
  return true;
}

// Smooth texture without repeats: overlapping soft bumps of random place,
// size and sign (large enough to survive decimation to quarter size), w x h
// samples, each row sampled sub times per sample across.
inline std::vector<uint8_t> texture(int w, int h, unsigned seed, int sub = 1) {
  std::mt19937 rng(seed);
  const int cols = w * sub;
  std::vector<double> acc(size_t(cols) * size_t(h), 128.0);
  for (int k = 0; k < w * h / 400; ++k) {
    const double cx = rng() % unsigned(w), cy = rng() % unsigned(h);
    const double r = 10 + rng() % 12, a = int(rng() % 161) - 80;
    for (int y = 0; y < h; ++y)
      for (int c = 0; c < cols; ++c) {
        const double x = double(c) / sub;
        const double d2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (r * r);
        if (d2 < 9) acc[size_t(y * cols + c)] += a * std::exp(-d2);
      }
  }
  std::vector<uint8_t> out(acc.size());
  for (size_t i = 0; i < acc.size(); ++i) out[i] = uint8_t(std::clamp(int(acc[i]), 0, 255));
  return out;
}

// A smooth random texture, defined well beyond the pictures (from -64 to
// 447 each way) so that moved copies stay defined: noise under a 6x6 box,
// contrast stretched. Its matches are unique at every search resolution.
inline int smooth_texture(int x, int y) {
  constexpr int kSize = 512;
  static const std::vector<uint8_t> t = [] {
    std::mt19937 rng(11);
    std::vector<uint8_t> noise(size_t(kSize) * kSize), out(noise.size());
    for (uint8_t& v : noise) v = uint8_t(rng());
    for (int r = 0; r < kSize; ++r)
      for (int c = 0; c < kSize; ++c) {
        int sum = 0;
        for (int i = 0; i < 6; ++i)
          for (int j = 0; j < 6; ++j)
            sum += noise[size_t((r + i) % kSize * kSize + (c + j) % kSize)];
        out[size_t(r * kSize + c)] =
            uint8_t(std::min(255, std::max(0, (sum / 36 - 128) * 4 + 128)));
      }
    return out;
  }();
  return t[size_t(((y + 64) & (kSize - 1)) * kSize + ((x + 64) & (kSize - 1)))];
}

inline mve_params base_params(int w, int h, uint32_t rate, int frc, int N, int M) {
  mve_params p{};
  p.width = w;
  p.height = h;
  p.aspect_ratio_code = 2;
  p.bit_rate = rate;
  p.frame_rate_code = frc;
  p.gop_length = N;
  p.anchor_distance = M;
  p.preset = 1;
  return p;
}

inline mve_mpeg2_ext mpeg2_node(int profile, int level, bool progressive, int chroma = 1) {
  mve_mpeg2_ext n{};
  n.tag = mve_tag_mpeg2;
  n.profile = profile;
  n.level = level;
  n.progressive_sequence = progressive ? 1 : 0;
  n.field_order = 1;
  n.chroma_format = chroma;
  n.structure_mode = 0;
  n.intra_dc_precision = 8;
  return n;
}

}  // namespace mvetest
