/*
 * Builds an image descriptor over pixel and optional alpha vectors held in the same object, so
 * tests can pass it to mapping code. The constructor sizes and zeroes the pixels, the accessors
 * address them through the pitch, and fill and noise write packed YUY2 content.
 */
#pragma once
// Pictures that own their memory, for the mapping tests.
#include <cstdint>
#include <random>
#include <vector>

#include "map_image.h"

namespace warp_test {

struct Picture {
  std::vector<uint8_t> bytes;
  std::vector<uint16_t> alpha;
  map_image img{};

  Picture(int32_t w, int32_t h, uint8_t format = MAP_FORMAT_YUY2, bool with_alpha = false,
          uint8_t alpha_kind = 0) {
    img.width = w;
    img.height = h;
    img.format = format;
    // Rounds the row up to 4 bytes: a YUY2 width of 3 needs 6 and gets 8, leaving room for the
    // whole last pair that fill writes.
    img.pitch = ((format == MAP_FORMAT_YUY2 ? 2 : 4) * w + 3) & ~3;
    bytes.assign(size_t(img.pitch) * h, 0);
    img.pixels = bytes.data();
    if (with_alpha) {
      img.alpha_mode = MAP_ALPHA_PLANE;
      img.alpha_kind = alpha_kind;
      // Counted in bytes, two per alpha sample.
      img.alpha_pitch = 2 * w;
      alpha.assign(size_t(w) * h, 4096);
      img.alpha = alpha.data();
    }
  }
  Picture(const Picture& o) : bytes(o.bytes), alpha(o.alpha), img(o.img) { rebind(); }
  Picture& operator=(const Picture& o) {
    bytes = o.bytes;
    alpha = o.alpha;
    img = o.img;
    rebind();
    return *this;
  }
  // A copied descriptor still points into the source's vectors, so both copy operations must end
  // here.
  void rebind() {
    img.pixels = bytes.data();
    img.alpha = alpha.empty() ? nullptr : alpha.data();
  }
  uint8_t* row(int32_t y) { return bytes.data() + size_t(img.pitch) * y; }
  uint8_t& luma(int32_t x, int32_t y) { return row(y)[2 * x]; }
  // W210: sample j of row y (2x luma, 2x + 1 chroma).
  uint16_t* words(int32_t y) { return reinterpret_cast<uint16_t*>(row(y)); }
  // U of the pair holding x at offset 1, V at offset 3.
  uint8_t& u(int32_t x, int32_t y) { return row(y)[4 * (x / 2) + 1]; }
  uint8_t& v(int32_t x, int32_t y) { return row(y)[4 * (x / 2) + 3]; }
  void fill(uint8_t y, uint8_t cb, uint8_t cr) {
    for (int32_t r = 0; r < img.height; ++r)
      for (int32_t x = 0; x < img.width; x += 2) {
        uint8_t* b = row(r) + 2 * x;
        b[0] = y;
        b[1] = cb;
        b[2] = y;
        b[3] = cr;
      }
  }
  // Covers 2 * width bytes a row, leaving any pitch padding untouched; both bounds are inclusive.
  void noise(uint32_t seed, int lo = 16, int hi = 235) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    for (int32_t r = 0; r < img.height; ++r)
      for (int32_t x = 0; x < 2 * img.width; ++x) row(r)[x] = static_cast<uint8_t>(d(rng));
  }
};

}  // namespace warp_test
