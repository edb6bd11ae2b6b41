// IMG_Load_DIB: a still as a packed DIB in movable global memory, the
// background picture of the converter modules.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "image_limits.h"
#include "imagefiles.h"
#include "little_endian.h"
#include "plat/global_memory.h"
#include "still_backend.h"
#include "tga_reader.h"

namespace {

constexpr size_t kInfoHeaderBytes = 40;
constexpr size_t kSpareBytes = 4;

struct ImageDeleter {
  void operator()(IMG_Image* image) const { IMG_Destroy(image); }
};

inline int64_t roundUp4(int64_t v) { return (v + 3) / 4 * 4; }

// A zeroed DIB of width x height at bits a pixel, its header written; null
// above the picture cap or when memory is short.
plat::GlobalHandle newDib(int64_t width, int64_t height, int32_t bits) {
  if (width < 1 || height < 1 || width * height > IMG_MAX_PIXELS) return nullptr;
  const uint64_t pixelBytes = uint64_t(width * height) * uint64_t(bits / 8);
  plat::GlobalHandle dib =
      plat::GlobalAlloc(plat::kGlobalHandleFlags, kInfoHeaderBytes + pixelBytes + kSpareBytes);
  if (!dib) return nullptr;
  auto* h = static_cast<uint8_t*>(plat::GlobalLock(dib));
  img::putLe32(h + 0, kInfoHeaderBytes);
  img::putLe32(h + 4, uint32_t(width));
  img::putLe32(h + 8, uint32_t(height));  // positive: bottom-up rows
  img::putLe16(h + 12, 1);
  img::putLe16(h + 14, uint32_t(bits));
  img::putLe32(h + 16, 0);  // uncompressed
  img::putLe32(h + 20, uint32_t(pixelBytes));
  plat::GlobalUnlock(dib);
  return dib;
}

// Copies a top-down BGRA picture into the DIB's top-left corner: picture row
// y is the DIB's memory row dibHeight - 1 - y.
void copyIn(uint8_t* dibPixels, int64_t dibWidth, int64_t dibHeight, int32_t bits,
            const uint8_t* bgra, int64_t width, int64_t height, bool keepAlpha) {
  const size_t step = size_t(bits) / 8;
  for (int64_t y = 0; y < height; ++y) {
    uint8_t* out = dibPixels + size_t(dibHeight - 1 - y) * size_t(dibWidth) * step;
    const uint8_t* in = bgra + size_t(y) * size_t(width) * 4;
    for (int64_t x = 0; x < width; ++x, in += 4, out += step) {
      std::memcpy(out, in, 3);
      if (step == 4) out[3] = keepAlpha ? in[3] : 255;
    }
  }
}

plat::GlobalHandle fromTga(const char* path, int32_t bits) {
  img::FileSource file(path);
  if (!file.ok()) return nullptr;
  std::unique_ptr<IMG_Image, ImageDeleter> image(IMG_Create());
  if (!image || !img::loadTarga(file, image.get())) return nullptr;
  const int64_t w = roundUp4(image->width), h = roundUp4(image->height);
  plat::GlobalHandle dib = newDib(w, h, bits);
  if (!dib) return nullptr;
  auto* pixels = static_cast<uint8_t*>(plat::GlobalLock(dib)) + kInfoHeaderBytes;
  copyIn(pixels, w, h, bits, image->pixels, image->width, image->height, true);
  plat::GlobalUnlock(dib);
  return dib;
}

plat::GlobalHandle fromStillServices(const char* path, int32_t bits) {
  img::StillPicture picture;
  if (!img::stillBackendLoad(path, true, picture)) return nullptr;
  plat::GlobalHandle dib = newDib(picture.width, picture.height, bits);
  if (!dib) return nullptr;
  // A picture without any alpha is opaque, not transparent.
  const size_t bytes = img::bgraBytes(picture.width, picture.height);
  bool anyAlpha = false;
  for (size_t i = 3; i < bytes && !anyAlpha; i += 4) anyAlpha = picture.pixels[i] != 0;
  auto* pixels = static_cast<uint8_t*>(plat::GlobalLock(dib)) + kInfoHeaderBytes;
  copyIn(pixels, picture.width, picture.height, bits, picture.pixels, picture.width, picture.height,
         anyAlpha && !picture.oneBit);
  plat::GlobalUnlock(dib);
  return dib;
}

}  // namespace

void* IMG_Load_DIB(const char* path, int32_t bits) {
  // Other depths would give a picture of zeros that looks like a success.
  if (!path || (bits != 24 && bits != 32)) return nullptr;
  if (IMG_GetQTFileType(path, 1) == img::fourCc("TPIC")) return fromTga(path, bits);
  return fromStillServices(path, bits);
}
