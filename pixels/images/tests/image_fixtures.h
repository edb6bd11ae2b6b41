#pragma once
// Small BMP and TGA files built byte by byte from the format tables, for
// the cases ffmpeg does not write, and helpers shared by the tests.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bmp_reader.h"
#include "imagefiles.h"
#include "tga_reader.h"

namespace fixtures {

using Bytes = std::vector<uint8_t>;

struct ImageDeleter {
  void operator()(IMG_Image* image) const { IMG_Destroy(image); }
};
using ImagePtr = std::unique_ptr<IMG_Image, ImageDeleter>;

inline ImagePtr newImage(int32_t width = 0, int32_t height = 0) {
  ImagePtr image(IMG_Create());
  if (width > 0) IMG_SetSize(image.get(), width, height);
  return image;
}

inline void put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
  put16(b, v);
  put16(b, v >> 16);
}
inline void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

struct Bmp {
  int32_t width = 1;
  int32_t height = 1;  // negative: top-down rows
  uint16_t bits = 24;
  uint32_t compression = 0;
  uint32_t headerBytes = 40;
  uint32_t coloursUsed = 0;
  std::vector<uint32_t> palette;  // 0x00RRGGBB entries as stored (B, G, R, 0)
  std::vector<Bytes> rows;        // stored order, each padded to 4 bytes here
  int64_t pixelOffsetDelta = 0;   // added to the true pixel-data offset
};

inline Bytes build(const Bmp& s) {
  Bytes pixels;
  for (Bytes row : s.rows) {
    while (row.size() % 4) row.push_back(0);
    append(pixels, row);
  }
  const uint32_t offset = uint32_t(14 + s.headerBytes + s.palette.size() * 4 + s.pixelOffsetDelta);
  Bytes b{'B', 'M'};
  put32(b, uint32_t(offset + pixels.size()));
  put32(b, 0);
  put32(b, offset);
  put32(b, s.headerBytes);
  put32(b, uint32_t(s.width));
  put32(b, uint32_t(s.height));
  put16(b, 1);
  put16(b, s.bits);
  put32(b, s.compression);
  put32(b, uint32_t(pixels.size()));
  put32(b, 2835);
  put32(b, 2835);
  put32(b, s.coloursUsed);
  put32(b, 0);
  b.resize(14 + s.headerBytes, 0);  // the larger headers' masks and colour space
  for (uint32_t c : s.palette) put32(b, c);
  append(b, pixels);
  return b;
}

struct Tga {
  uint8_t idLength = 0;
  uint8_t mapType = 0;
  uint8_t type = 2;
  uint16_t firstIndex = 0;
  uint16_t mapLength = 0;
  uint8_t entryBits = 0;
  uint16_t width = 1;
  uint16_t height = 1;
  uint8_t bits = 24;
  uint8_t descriptor = 0;
  Bytes map;        // stored colour-map bytes
  Bytes data;       // stored pixel bytes or packets
  Bytes extension;  // 495 bytes, or empty
  bool footer = false;
};

// An extension area with the given texts (copied as given, up to the field
// size, so a test may fill a field without terminator).
inline Bytes extensionArea(const std::string& author, const std::string& comments,
                           const std::string& job, const std::string& software, uint16_t version,
                           char letter, uint8_t attributesType) {
  Bytes e(495, 0);
  e[0] = 495 & 255;
  e[1] = 495 >> 8;
  auto text = [&](size_t at, const std::string& t, size_t field) {
    std::memcpy(e.data() + at, t.data(), std::min(t.size(), field));
  };
  text(2, author, 41);
  text(43, comments, 324);
  text(379, job, 41);
  text(426, software, 41);
  e[467] = uint8_t(version);
  e[468] = uint8_t(version >> 8);
  e[469] = uint8_t(letter);
  e[494] = attributesType;
  return e;
}

inline Bytes build(const Tga& s) {
  Bytes b{s.idLength, s.mapType, s.type};
  put16(b, s.firstIndex);
  put16(b, s.mapLength);
  b.push_back(s.entryBits);
  put16(b, 0);
  put16(b, 0);
  put16(b, s.width);
  put16(b, s.height);
  b.push_back(s.bits);
  b.push_back(s.descriptor);
  b.resize(b.size() + s.idLength, 'i');
  append(b, s.map);
  append(b, s.data);
  uint32_t extensionOffset = 0;
  if (!s.extension.empty()) {
    extensionOffset = uint32_t(b.size());
    append(b, s.extension);
  }
  if (s.footer || !s.extension.empty()) {
    put32(b, extensionOffset);
    put32(b, 0);
    const char sig[] = "TRUEVISION-XFILE.";
    b.insert(b.end(), sig, sig + sizeof sig);
  }
  return b;
}

inline int32_t loadBmp(const Bytes& bytes, IMG_Image* image) {
  img::MemorySource source(bytes.data(), bytes.size());
  return img::loadBmp(source, image);
}
inline int32_t loadTga(const Bytes& bytes, IMG_Image* image) {
  img::MemorySource source(bytes.data(), bytes.size());
  return img::loadTarga(source, image);
}

inline Bytes pixelsOf(const IMG_Image* image) {
  return Bytes(image->pixels, image->pixels + size_t(image->width) * image->height * 4);
}

}  // namespace fixtures
