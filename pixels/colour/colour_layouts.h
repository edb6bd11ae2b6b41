#pragma once
// Where each channel of a pixel stands, first byte first.
#include <cstdint>

namespace colour {

enum class RgbLayout { BGRA, RGBA, ARGB, ABGR, BGR24, RGB24 };

struct RgbBytes {
  uint8_t bytes;  // a pixel
  int8_t b, g, r;
  int8_t a;  // -1: no alpha
};

constexpr RgbBytes rgbBytes(RgbLayout l) {
  switch (l) {
    case RgbLayout::BGRA:
      return {4, 0, 1, 2, 3};
    case RgbLayout::RGBA:
      return {4, 2, 1, 0, 3};
    case RgbLayout::ARGB:
      return {4, 3, 2, 1, 0};
    case RgbLayout::ABGR:
      return {4, 1, 2, 3, 0};
    case RgbLayout::BGR24:
      return {3, 0, 1, 2, -1};
    case RgbLayout::RGB24:
      return {3, 2, 1, 0, -1};
  }
  return {};
}

// The packed YUV layouts. YUYV is 4:2:2 (Y0, U, Y1, V for a pixel pair, the
// pair starting at an even pixel); YUYVA adds a plane of one 16-bit word a
// pixel; VUYA and AYUV are 4:4:4 with an alpha byte.
enum class YuvLayout { YUYV, YUYVA, VUYA, AYUV };

struct YuvBytes {
  int8_t y, u, v, a;  // within one 4:4:4 pixel
};

constexpr YuvBytes yuvBytes(YuvLayout l) {
  return l == YuvLayout::VUYA ? YuvBytes{2, 1, 0, 3} : YuvBytes{1, 2, 3, 0};
}

constexpr bool is422(YuvLayout l) { return l == YuvLayout::YUYV || l == YuvLayout::YUYVA; }

// Bytes of one row of `width` pixels in the main plane of a YUV layout.
constexpr uint32_t yuvPixelBytes(YuvLayout l) { return is422(l) ? 2 : 4; }

}  // namespace colour
