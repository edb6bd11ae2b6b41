/*
 * Keeps pixel memory in vectors and describes it through a map_image, so a test passes img on and
 * reads samples back by coordinate. A source starts at zero, is filled by set or noise, and can
 * then give a premultiplied copy or a cut-out tile. A destination starts with fixed sample values
 * inside its rows and guard bytes around them. After drawing, its getters read the result,
 * guardsIntact looks for writes outside the rows, and sameAs compares two destinations byte for
 * byte, guards included.
 */
#pragma once
// Pictures for the roll and crawl tests: yuvq sources and YUY2 or W210
// destinations with an alpha plane, every row and alpha row fenced by
// guard bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "map_image.h"

namespace warp_test {

// Bytes lie in the order V, U, Y, alpha. The pitch is eight bytes longer than the pixels need, so
// stepping rows by 4 · width reads the wrong place.
struct Yuvq {
  std::vector<uint8_t> bytes;
  map_image img{};
  Yuvq(int32_t w, int32_t h, uint8_t kind = 0) {
    img.width = w;
    img.height = h;
    img.format = MAP_FORMAT_YUVQ;
    img.alpha_kind = kind;
    img.pitch = 4 * w + 8;
    bytes.assign(size_t(img.pitch) * h, 0);
    img.pixels = bytes.data();
  }
  // Copying img alone would leave pixels pointing into the other object's vector, so it is set
  // again here.
  Yuvq(const Yuvq& o) : bytes(o.bytes), img(o.img) { img.pixels = bytes.data(); }
  uint8_t* px(int32_t x, int32_t y) { return bytes.data() + size_t(img.pitch) * y + 4 * x; }
  uint8_t v(int32_t x, int32_t y) const { return bytes[size_t(img.pitch) * y + 4 * x + 0]; }
  uint8_t u(int32_t x, int32_t y) const { return bytes[size_t(img.pitch) * y + 4 * x + 1]; }
  uint8_t luma(int32_t x, int32_t y) const { return bytes[size_t(img.pitch) * y + 4 * x + 2]; }
  uint8_t a(int32_t x, int32_t y) const { return bytes[size_t(img.pitch) * y + 4 * x + 3]; }
  void set(int32_t x, int32_t y, int vv, int uu, int yy, int aa) {
    uint8_t* p = px(x, y);
    p[0] = uint8_t(vv), p[1] = uint8_t(uu), p[2] = uint8_t(yy), p[3] = uint8_t(aa);
  }
  // Random straight colour with alpha in [alo, ahi].
  void noise(uint32_t seed, int alo = 0, int ahi = 255) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> c(16, 240), a(alo, ahi);
    for (int32_t y = 0; y < img.height; ++y)
      for (int32_t x = 0; x < img.width; ++x) set(x, y, c(rng), c(rng), c(rng), a(rng));
  }
  // The same picture premultiplied as a kind-0 source stores it.
  Yuvq premultiplied() const {
    Yuvq p(*this);
    p.img.alpha_kind = 0;
    for (int32_t y = 0; y < img.height; ++y)
      for (int32_t x = 0; x < img.width; ++x) {
        uint8_t* q = p.px(x, y);
        // Colour shrinks towards its own zero point, 128 for chroma and 16 for luma, while alpha
        // stays as it was. Luma 235 at alpha 128 gives 219 · 128 / 255 + 16, rounded to 126; at
        // alpha 0 the pixel becomes 128, 128, 16.
        const double al = q[3] / 255.0;
        q[0] = uint8_t(std::lround((q[0] - 128) * al + 128));
        q[1] = uint8_t(std::lround((q[1] - 128) * al + 128));
        q[2] = uint8_t(std::lround((q[2] - 16) * al + 16));
      }
    return p;
  }
  // A tile holding rows [y0, y0 + h) and columns [x0, x0 + w), with its own
  // pitch or a given one.
  Yuvq crop(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t pitch = 0) const {
    Yuvq t(w, h, img.alpha_kind);
    if (pitch) {
      // A given pitch must be at least 4 · w. The new size may move the storage, so pixels is
      // taken again after assign.
      t.img.pitch = pitch;
      t.bytes.assign(size_t(pitch) * h, 0);
      t.img.pixels = t.bytes.data();
    }
    for (int32_t y = 0; y < h; ++y)
      std::memcpy(t.px(0, y), bytes.data() + size_t(img.pitch) * (y0 + y) + 4 * x0, 4 * w);
    return t;
  }
};

constexpr uint8_t kGuard = 0xA5;
constexpr int kFence = 16;

struct Dest {
  int32_t w, h, s;  // s: bytes a sample
  std::vector<uint8_t> buf, abuf;
  map_image img{};
  Dest(int32_t width, int32_t height, uint8_t format = MAP_FORMAT_YUY2, uint8_t kind = 0,
       int32_t mode = MAP_ALPHA_PLANE)
      : w(width), h(height), s(format == MAP_FORMAT_W210 ? 2 : 1) {
    img.width = w;
    img.height = h;
    img.format = format;
    img.alpha_kind = kind;
    img.alpha_mode = mode;
    // The fence after each row is part of the pitch, so writing past one row hits guards before it
    // reaches the next.
    img.pitch = rowBytes() + kFence;
    img.alpha_pitch = 2 * w + kFence;
    buf.assign(size_t(kFence) + size_t(img.pitch) * h + kFence, kGuard);
    abuf.assign(size_t(kFence) + size_t(img.alpha_pitch) * h + kFence, kGuard);
    img.pixels = buf.data() + kFence;
    img.alpha = reinterpret_cast<uint16_t*>(abuf.data() + kFence);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        setLuma(x, y, 77), setA(x, y, 1234);
        // Chroma is shared by a pair, so even columns set it. With an odd width the last pair's
        // second luma keeps the guard value, yet still counts as inside the row: width 3 in YUY2
        // has 8 row bytes and leaves byte 6 unset.
        if (x % 2 == 0) setU(x, y, 99), setV(x, y, 111);
      }
  }
  Dest(const Dest& o) : w(o.w), h(o.h), s(o.s), buf(o.buf), abuf(o.abuf), img(o.img) {
    img.pixels = buf.data() + kFence;
    img.alpha = reinterpret_cast<uint16_t*>(abuf.data() + kFence);
  }
  int32_t rowBytes() const { return 2 * (w + (w & 1)) * s; }  // whole pairs
  // The first argument counts samples, not bytes; s turns it into bytes, so YUY2 and W210 share
  // the same positions.
  size_t at(int32_t byte, int32_t y) const {
    return size_t(kFence) + size_t(img.pitch) * y + size_t(byte) * s;
  }
  int get(size_t i) const { return s == 1 ? buf[i] : buf[i] | (buf[i + 1] << 8); }
  void put(size_t i, int v) {
    buf[i] = uint8_t(v);
    if (s == 2) buf[i + 1] = uint8_t(v >> 8);
  }
  int luma(int32_t x, int32_t y) const { return get(at(2 * x, y)); }
  int u(int32_t x, int32_t y) const { return get(at(4 * (x / 2) + 1, y)); }
  int v(int32_t x, int32_t y) const { return get(at(4 * (x / 2) + 3, y)); }
  int a(int32_t x, int32_t y) const {
    size_t i = size_t(kFence) + size_t(img.alpha_pitch) * y + 2 * x;
    return abuf[i] | (abuf[i + 1] << 8);
  }
  void setLuma(int32_t x, int32_t y, int v) { put(at(2 * x, y), v); }
  void setU(int32_t x, int32_t y, int v) { put(at(4 * (x / 2) + 1, y), v); }
  void setV(int32_t x, int32_t y, int v) { put(at(4 * (x / 2) + 3, y), v); }
  void setA(int32_t x, int32_t y, int v) {
    size_t i = size_t(kFence) + size_t(img.alpha_pitch) * y + 2 * x;
    abuf[i] = uint8_t(v), abuf[i + 1] = uint8_t(v >> 8);
  }
  // Every byte outside the rows and alpha rows is still a guard.
  bool guardsIntact() const {
    for (size_t i = 0; i < buf.size(); ++i) {
      // Offsets count from the first row, and negative ones are ruled out before the remainder is
      // taken. For width 4 in YUY2 the pitch is 24: offsets 0 to 7 are pixels, 8 to 23 guards, 24
      // starts the next row.
      const int64_t off = int64_t(i) - kFence;
      const bool inside = off >= 0 && off < int64_t(img.pitch) * h && off % img.pitch < rowBytes();
      if (!inside && buf[i] != kGuard) return false;
    }
    for (size_t i = 0; i < abuf.size(); ++i) {
      const int64_t off = int64_t(i) - kFence;
      const bool inside =
          off >= 0 && off < int64_t(img.alpha_pitch) * h && off % img.alpha_pitch < 2 * w;
      if (!inside && abuf[i] != kGuard) return false;
    }
    return true;
  }
  bool sameAs(const Dest& o) const { return buf == o.buf && abuf == o.abuf; }
};

}  // namespace warp_test
