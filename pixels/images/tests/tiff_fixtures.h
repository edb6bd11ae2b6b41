#pragma once
// TIFF files built entry by entry, for the cases ffmpeg and libtiff's tools
// do not write. Pixel data sits at offset 8, value arrays after it, the
// directory last.
#include <cstdint>
#include <vector>

#include "image_fixtures.h"
#include "tiff_reader.h"

namespace fixtures {

struct TiffEntrySpec {
  uint16_t tag;
  uint16_t type;  // 1 BYTE, 3 SHORT, 4 LONG
  std::vector<uint32_t> values;
  int64_t countDelta = 0;  // added to the stored count
};

struct Tiff {
  bool bigEndian = false;
  Bytes data;  // at offset 8, stored order
  std::vector<TiffEntrySpec> entries;
};

constexpr uint32_t kDataOffset = 8;

inline Bytes build(const Tiff& t) {
  auto p16 = [&](Bytes& b, uint32_t v) {
    if (t.bigEndian) {
      b.push_back(uint8_t(v >> 8));
      b.push_back(uint8_t(v));
    } else {
      put16(b, v);
    }
  };
  auto p32 = [&](Bytes& b, uint32_t v) {
    if (t.bigEndian) {
      p16(b, v >> 16);
      p16(b, v);
    } else {
      put32(b, v);
    }
  };
  auto pv = [&](Bytes& b, uint16_t type, uint32_t v) {
    if (type == 1)
      b.push_back(uint8_t(v));
    else if (type == 3)
      p16(b, v);
    else
      p32(b, v);
  };
  Bytes b = t.bigEndian ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
  p16(b, 42);
  p32(b, 0);  // directory offset, set below
  append(b, t.data);
  std::vector<uint32_t> offsets;
  for (const TiffEntrySpec& e : t.entries) {
    const size_t size = e.type == 1 ? 1 : e.type == 3 ? 2 : 4;
    offsets.push_back(0);
    if (e.values.size() * size > 4) {
      if (b.size() % 2) b.push_back(0);
      offsets.back() = uint32_t(b.size());
      for (uint32_t v : e.values) pv(b, e.type, v);
    }
  }
  if (b.size() % 2) b.push_back(0);
  const uint32_t directory = uint32_t(b.size());
  Bytes d;
  p32(d, directory);
  std::copy(d.begin(), d.end(), b.begin() + 4);
  p16(b, uint32_t(t.entries.size()));
  for (size_t i = 0; i < t.entries.size(); ++i) {
    const TiffEntrySpec& e = t.entries[i];
    const size_t size = e.type == 1 ? 1 : e.type == 3 ? 2 : 4;
    p16(b, e.tag);
    p16(b, e.type);
    p32(b, uint32_t(int64_t(e.values.size()) + e.countDelta));
    if (e.values.size() * size > 4) {
      p32(b, offsets[i]);
    } else {
      Bytes v;
      for (uint32_t x : e.values) pv(v, e.type, x);
      v.resize(4, 0);
      append(b, v);
    }
  }
  p32(b, 0);
  return b;
}

// A single-strip picture: the usual entries for width x height, bits and
// samples, photometric, pixel data at offset 8.
inline Tiff simpleTiff(uint32_t width, uint32_t height, uint32_t bits, uint32_t samples,
                       uint32_t photometric, const Bytes& data, bool bigEndian = false) {
  Tiff t;
  t.bigEndian = bigEndian;
  t.data = data;
  std::vector<uint32_t> bitsValues(samples, bits);
  t.entries = {{256, 4, {width}},   {257, 3, {height}},      {258, 3, bitsValues},
               {259, 3, {1}},       {262, 3, {photometric}}, {273, 4, {kDataOffset}},
               {277, 3, {samples}}, {278, 4, {height}},      {279, 4, {uint32_t(data.size())}}};
  return t;
}

inline TiffEntrySpec* findEntry(Tiff& t, uint16_t tag) {
  for (TiffEntrySpec& e : t.entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

inline void removeEntry(Tiff& t, uint16_t tag) {
  std::erase_if(t.entries, [&](const TiffEntrySpec& e) { return e.tag == tag; });
}

inline int32_t loadTiffBytes(const Bytes& bytes, IMG_Image* image) {
  img::MemorySource source(bytes.data(), bytes.size());
  return img::loadTiff(source, image);
}

}  // namespace fixtures
