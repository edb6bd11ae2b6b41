/*
 * Fills an avce_ref_picture by hand over buffers that the same object owns. The constructor writes
 * the luma picture, derives the border and half-sample planes from it, then points the store at
 * the results. Those pointers lead into the object's own vectors, so it must outlive any reference
 * list naming its store.
 */
#pragma once
// A 1920x1088 reconstructed reference for the inter-prediction benchmarks:
// a gradient with noise, its phase planes padded as the engine pads a
// reference's, and random 4:2:0 chroma.
#include <cstdint>
#include <random>
#include <vector>

#include "input/planes.h"
#include "picture/ref_store.h"

namespace avce_bench {

constexpr int kW = 1920, kH = 1088;

struct Reference {
  std::vector<uint8_t> luma[4], chroma[2];
  avce_ref_picture store;
  explicit Reference(uint32_t seed) {
    const int pad = avce_ref_border, stride = kW + 2 * pad + 16, rows = kH + 2 * pad;
    std::mt19937 rng(seed);
    avce_plane_ref refs[4];
    for (int i = 0; i < 4; ++i) {
      luma[i].assign(size_t(stride) * rows, 0);
      // Sample (0, 0) sits pad rows down and pad columns in, so coordinates down to -pad stay
      // inside the buffer.
      refs[i] = {luma[i].data() + size_t(pad) * stride + pad, stride};
    }
    // The sum wraps modulo 256: x = 100, y = 0 gives 300 plus noise, stored as 44 plus noise.
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        refs[0].data[y * stride + x] = uint8_t((x * 3 + y * 5 + (rng() & 15)));
    avce_pad_plane(refs[0].data, stride, kW, kH, pad);
    avce_half_sample_planes(refs, kW, kH, 255, pad);
    store.width = kW, store.height = kH;
    store.planes[0] = refs[0].data;
    for (int i = 0; i < 3; ++i) store.half[i] = refs[1 + i].data;
    store.strides[0] = stride;
    for (int c = 0; c < 2; ++c) {
      chroma[c].resize(size_t(kW / 2) * (kH / 2));
      for (uint8_t& v : chroma[c]) v = uint8_t(rng());
      store.planes[1 + c] = chroma[c].data();
      store.strides[1 + c] = kW / 2;
    }
    store.chroma_width = kW / 2, store.chroma_height = kH / 2;
  }
};

}  // namespace avce_bench
