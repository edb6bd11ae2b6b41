#pragma once
// Pictures for the inter-prediction tests: random planes, and their phase
// planes made as the engine makes a reference's.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "input/planes.h"
#include "mc_reference.h"
#include "motion/mc_fetch.h"
#include "picture/ref_store.h"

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

// A reconstructed reference: a luma plane with its phase planes padded by
// 8 as the engine pads a reference's, and random chroma of 4:2:0, 4:2:2 or
// 4:4:4 (format 1, 2, 3).
struct StoreRef {
  Plane y, c[2];
  std::unique_ptr<PhasePlanes> planes;
  std::unique_ptr<avce_ref_picture> store = std::make_unique<avce_ref_picture>();
  StoreRef(Plane luma, int32_t format, uint32_t seed) : y(std::move(luma)) {
    const int32_t cw = format == 3 ? y.width : y.width / 2;
    const int32_t ch = format == 1 ? y.height / 2 : y.height;
    c[0] = random_plane(cw, ch, seed + 1), c[1] = random_plane(cw, ch, seed + 2);
    planes = std::make_unique<PhasePlanes>(y, 8);
    avce_ref_picture& s = *store;
    s.width = y.width, s.height = y.height;
    s.planes[0] = const_cast<uint8_t*>(planes->luma.sp.plane[0]);
    for (int i = 0; i < 3; ++i) s.half[i] = const_cast<uint8_t*>(planes->luma.sp.plane[1 + i]);
    s.strides[0] = planes->stride;
    s.planes[1] = c[0].s.data(), s.planes[2] = c[1].s.data();
    s.strides[1] = s.strides[2] = cw;
    s.chroma_width = cw, s.chroma_height = ch;
  }
};

}  // namespace avce_mc_test
