// IMG_SaveTIFF: an uncompressed little-endian RGB or RGBA TIFF in one strip,
// in a fixed layout: header, twelve-entry directory, the BitsPerSample
// values, the pixels, then the two resolutions.
#include <cstring>
#include <vector>

#include "image_limits.h"
#include "imagefiles.h"
#include "little_endian.h"
#include "replacing_file.h"

namespace {

constexpr uint32_t kEntries = 12;
constexpr uint32_t kBitsOffset = 8 + 2 + kEntries * 12 + 4;  // 158

enum Type : uint16_t { kShort = 3, kLong = 4, kRational = 5 };

void putEntry(uint8_t*& p, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
  img::putLe16(p, tag);
  img::putLe16(p + 2, type);
  img::putLe32(p + 4, count);
  // A single SHORT sits in the first two bytes of the value field.
  img::putLe32(p + 8, value);
  p += 12;
}

}  // namespace

int32_t IMG_SaveTIFF(const char* path, const IMG_Image* image, int32_t alpha) {
  if (!path || !img::hasPicture(image)) return 0;
  const uint32_t samples = alpha ? 4 : 3;
  const uint64_t w = uint64_t(image->width), h = uint64_t(image->height);
  const uint64_t pixelOffset = kBitsOffset + 2 * samples;
  const uint64_t pixelBytes = w * h * samples;
  const uint64_t resolutionOffset = pixelOffset + pixelBytes;
  // Offsets are 32 bits: a file reaching past 4 GiB cannot be described.
  if (resolutionOffset + 16 > 0xFFFFFFFFull) return 0;

  std::vector<uint8_t> head(size_t(pixelOffset), 0);
  uint8_t* p = head.data();
  std::memcpy(p, "II", 2);
  img::putLe16(p + 2, 42);
  img::putLe32(p + 4, 8);
  img::putLe16(p + 8, kEntries);
  p += 10;
  putEntry(p, 256, kLong, 1, uint32_t(w));
  putEntry(p, 257, kLong, 1, uint32_t(h));
  putEntry(p, 258, kShort, samples, kBitsOffset);
  putEntry(p, 259, kShort, 1, 1);  // no compression
  putEntry(p, 262, kShort, 1, 2);  // RGB
  putEntry(p, 273, kLong, 1, uint32_t(pixelOffset));
  putEntry(p, 277, kShort, 1, samples);
  putEntry(p, 278, kLong, 1, uint32_t(h));  // one strip
  putEntry(p, 279, kLong, 1, uint32_t(pixelBytes));
  putEntry(p, 282, kRational, 1, uint32_t(resolutionOffset));
  putEntry(p, 283, kRational, 1, uint32_t(resolutionOffset + 8));
  putEntry(p, 296, kShort, 1, 2);  // inch
  img::putLe32(p, 0);              // no next directory
  for (uint32_t s = 0; s < samples; ++s) img::putLe16(head.data() + kBitsOffset + 2 * s, 8);

  img::ReplacingFile file(path);
  if (!file.write(head.data(), head.size())) return 0;
  std::vector<uint8_t> row(size_t(w * samples));
  const uint8_t* in = image->pixels;
  for (uint64_t y = 0; y < h; ++y) {
    uint8_t* out = row.data();
    for (uint64_t x = 0; x < w; ++x, in += 4, out += samples) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      if (samples == 4) out[3] = in[3];
    }
    if (!file.write(row.data(), row.size())) return 0;
  }
  uint8_t resolutions[16];
  for (int i = 0; i < 4; ++i) img::putLe32(resolutions + 4 * i, 1);
  return file.write(resolutions, sizeof resolutions) && file.commit() ? 1 : 0;
}
