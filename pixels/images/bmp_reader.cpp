/*
 * Validates the headers, picture size and extent of the pixel data before allocating, then expands
 * one stored row at a time to BGRA. The result stays in a local buffer until every row has
 * decoded, so a refusal part-way hands over no partial picture. IMG_LoadBMP wraps a path in a
 * FileSource for loadBmp.
 */
#include "bmp_reader.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "image_limits.h"
#include "little_endian.h"

namespace img {
namespace {

constexpr size_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;

// Pairs with the malloc in loadBmp.
struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};

}  // namespace

int32_t loadBmp(ByteSource& source, IMG_Image* image) {
  if (!image) return 0;
  IMG_DetachExtraData(image);

  StreamCursor in(source);
  uint8_t fileHeader[kFileHeaderBytes];
  uint8_t info[kInfoHeaderBytes];
  if (!in.read(fileHeader, sizeof fileHeader) || fileHeader[0] != 'B' || fileHeader[1] != 'M')
    return 0;
  if (!in.read(info, sizeof info)) return 0;
  const uint32_t pixelOffset = le32(fileHeader + 10);
  // Headers shorter than the 40-byte one (the old 12-byte core header) lay
  // their fields out differently; longer ones extend it, and the colour
  // table follows them.
  const uint32_t headerBytes = le32(info + 0);
  const int64_t width = int32_t(le32(info + 4));
  const int64_t storedHeight = int32_t(le32(info + 8));
  const unsigned bits = le16(info + 14);
  const uint32_t compression = le32(info + 16);
  const uint32_t coloursUsed = le32(info + 32);
  if (headerBytes < kInfoHeaderBytes || compression != 0) return 0;
  if (bits != 4 && bits != 8 && bits != 24 && bits != 32) return 0;
  const bool topDown = storedHeight < 0;
  // Held in 64 bits, so negating a stored height of -2147483648 cannot overflow.
  const int64_t height = topDown ? -storedHeight : storedHeight;
  if (!sizeAllowed(width, height)) return 0;

  // The colour table holds the used-colour count of entries (0: all).
  uint8_t palette[256 * 4];
  uint32_t paletteEntries = 0;
  if (bits <= 8) {
    const uint32_t all = 1u << bits;
    paletteEntries = coloursUsed ? coloursUsed : all;
    // Also keeps the read below within palette.
    if (paletteEntries > all) return 0;
    in.seek(kFileHeaderBytes + uint64_t(headerBytes));
    if (!in.read(palette, paletteEntries * 4)) return 0;
  }

  // Stored rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, giving 16 bytes.
  const uint64_t rowBytes = uint64_t((width * bits + 31) / 32) * 4;
  // The first test keeps the subtraction in the second from wrapping.
  if (pixelOffset > source.size() || rowBytes * uint64_t(height) > source.size() - pixelOffset)
    return 0;

  std::unique_ptr<uint8_t, FreeDeleter> pixels(
      static_cast<uint8_t*>(std::malloc(bgraBytes(width, height))));
  if (!pixels) return 0;
  std::vector<uint8_t> row(rowBytes);
  in.seek(pixelOffset);
  for (int64_t r = 0; r < height; ++r) {
    if (!in.read(row.data(), row.size())) return 0;
    uint8_t* out = pixels.get() + size_t(topDown ? r : height - 1 - r) * size_t(width) * 4;
    for (int64_t x = 0; x < width; ++x, out += 4) {
      if (bits <= 8) {
        // The high nibble is the left pixel: 0x5A gives index 5, then 10.
        unsigned index = bits == 8 ? row[x] : (row[x / 2] >> (x % 2 ? 0 : 4)) & 15;
        if (index >= paletteEntries) return 0;
        std::memcpy(out, palette + index * 4, 3);
      } else {
        // Drops the fourth byte of 32-bit pixels.
        std::memcpy(out, row.data() + x * (bits / 8), 3);
      }
      out[3] = 255;
    }
  }
  replacePixels(image, pixels.release(), int32_t(width), int32_t(height));
  return 1;
}

}  // namespace img

int32_t IMG_LoadBMP(const char* path, IMG_Image* image) {
  if (!image) return 0;
  img::FileSource file(path);
  if (!file.ok()) {
    // Matches loadBmp, which drops the extra data even when it refuses.
    IMG_DetachExtraData(image);
    return 0;
  }
  return img::loadBmp(file, image);
}

int32_t IMG_SaveBMP(const char*, IMG_Image*, int32_t) { return 0; }
