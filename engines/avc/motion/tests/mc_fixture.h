#pragma once
// Pictures for the inter-prediction tests: random planes, and their phase
// planes made as the engine makes a reference's.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "input/planes.h"
#include "mc_reference.h"
#include "motion/mc_fetch.h"

namespace avce_mc_test {

inline Plane random_plane(int32_t w, int32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  Plane p{w, h, std::vector<uint8_t>(size_t(w) * h)};
  // Extremes next to each other make the 6-tap filter clip both ways.
  for (uint8_t& v : p.s) v = uint8_t(rng() % 4 == 0 ? (rng() & 1) * 255 : rng() & 255);
  return p;
}

// The phase planes of a picture as the engine keeps them: the luma and its
// three half-sample planes with a replicated border of `pad` samples.
struct PhasePlanes {
  int32_t pad, stride, rows;
  std::vector<uint8_t> buf[4];
  avce_mc_luma luma;
  PhasePlanes(const Plane& p, int32_t pad_) : pad(pad_) {
    stride = ((p.width + 15) & ~15) + 2 * pad + 16;
    rows = p.height + 2 * pad;
    avce_plane_ref refs[4];
    for (int i = 0; i < 4; ++i) {
      buf[i].assign(size_t(stride) * rows, 0);
      refs[i] = {buf[i].data() + size_t(pad) * stride + pad, stride};
    }
    for (int32_t y = 0; y < p.height; ++y)
      std::memcpy(refs[0].data + y * stride, &p.s[size_t(y) * p.width], size_t(p.width));
    avce_pad_plane(refs[0].data, stride, p.width, p.height, pad);
    EXPECT_EQ(0, avce_half_sample_planes(refs, p.width, p.height, 255, pad));
    luma = {{{refs[0].data, refs[1].data, refs[2].data, refs[3].data}, stride}, p.width, p.height};
  }
};

}  // namespace avce_mc_test
