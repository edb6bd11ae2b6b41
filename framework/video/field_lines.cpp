/*
 * Plain loops that find line y at y times the pitch. Copying and blending cover whole YUYV pixel
 * pairs, alpha averaging exactly width samples, and weaving the full pitch.
 */
#include "video/field_lines.h"

#include <cstring>

void CopyPictureLines(const uint8_t* from, uint8_t* to, uint32_t pitch, int32_t width,
                      int32_t lines) {
  const size_t bytes = YuyvLineBytes(width);
  for (int32_t y = 0; y < lines; ++y) {
    std::memcpy(to + size_t(y) * pitch, from + size_t(y) * pitch, bytes);
  }
}

void BlendFieldLines(const uint8_t* a, const uint8_t* b, uint8_t* to, uint32_t pitch, int32_t width,
                     int32_t lines) {
  const size_t bytes = YuyvLineBytes(width);
  for (int32_t y = 0; y < lines; ++y) {
    const uint8_t* pa = a + size_t(y) * pitch;
    const uint8_t* pb = b + size_t(y) * pitch;
    uint8_t* pt = to + size_t(y) * pitch;
    // The sum is formed as int, so it cannot wrap at 255; halves round up, so 10 and 13 give 12.
    for (size_t i = 0; i < bytes; ++i) pt[i] = uint8_t((pa[i] + pb[i] + 1) >> 1);
  }
}

void AverageAlphaLines(const uint8_t* a, const uint8_t* b, uint8_t* to, uint32_t pitch,
                       int32_t width, int32_t lines) {
  for (int32_t y = 0; y < lines; ++y) {
    const uint8_t* pa = a + size_t(y) * pitch;
    const uint8_t* pb = b + size_t(y) * pitch;
    uint8_t* pt = to + size_t(y) * pitch;
    for (int32_t x = 0; x < width; ++x) {
      uint16_t va, vb;
      std::memcpy(&va, pa + 2 * x, 2);
      std::memcpy(&vb, pb + 2 * x, 2);
      // The top three bits of both samples are dropped and stay clear in the result: 0x2005 and
      // 0x0008 give (5 + 8 + 1) >> 1 = 7.
      const uint16_t v = uint16_t(((va & 0x1FFF) + (vb & 0x1FFF) + 1) >> 1);
      std::memcpy(pt + 2 * x, &v, 2);
    }
  }
}

void WeaveFields(uint8_t* to, const uint8_t* first, const uint8_t* second, uint32_t lineBytes,
                 int32_t /*width*/, int32_t lines) {
  for (int32_t y = 0; y < lines; ++y) {
    const uint8_t* from = (y & 1) == 0 ? first : second;
    // Weaving in place: this parity's lines already lie where they belong. It holds for second as
    // well as first, which a bottom-first weave relies on.
    if (from == to) continue;
    std::memmove(to + size_t(y) * lineBytes, from + size_t(y) * lineBytes, lineBytes);
  }
}
