// IMG_LoadQUICKTIME, IMG_SaveQUICKTIME and IMG_Save_RGB: whole files through
// the started still-picture services.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image_limits.h"
#include "imagefiles.h"
#include "still_backend.h"

int32_t IMG_LoadQUICKTIME(const char* path, IMG_Image* image) {
  if (!path || !image) return 0;
  img::StillPicture picture;
  if (!img::stillBackendLoad(path, false, picture)) return 0;
  // A picture without any alpha is opaque, not transparent.
  const size_t bytes = img::bgraBytes(picture.width, picture.height);
  bool anyAlpha = false;
  for (size_t i = 3; i < bytes && !anyAlpha; i += 4) anyAlpha = picture.pixels[i] != 0;
  if (!anyAlpha)
    for (size_t i = 3; i < bytes; i += 4) picture.pixels[i] = 255;
  const int32_t width = picture.width, height = picture.height;
  img::replacePixels(image, picture.release(), width, height);
  return 1;
}

int32_t IMG_SaveQUICKTIME(const char* path, const IMG_Image* image, int32_t) {
  if (!path || !img::hasPicture(image)) return 0;
  const uint32_t type = IMG_GetQTFileType(path, 0);
  if (!type) return 0;
  return img::stillBackendSave(path, type, image->pixels, image->width, image->height) ? 1 : 0;
}

int32_t IMG_Save_RGB(const char* path, const uint8_t* data, int32_t width, int32_t height,
                     int32_t bits) {
  // Fewer than 3 bytes a pixel would read past the data's end; the pixel
  // is read as B, G, R, so only 24- and 32-bit data have these colours.
  if (!path || !data || (bits != 24 && bits != 32) || !img::sizeAllowed(width, height)) return 0;
  if (!img::stillBackendStarted()) return 0;
  const size_t w = size_t(width), h = size_t(height), step = size_t(bits) / 8;
  std::vector<uint8_t> bgra(w * h * 4);
  for (size_t r = 0; r < h; ++r) {
    const uint8_t* in = data + (h - 1 - r) * w * step;  // bottom-up rows
    uint8_t* out = bgra.data() + r * w * 4;
    for (size_t x = 0; x < w; ++x, in += step, out += 4) {
      std::memcpy(out, in, 3);
      out[3] = 255;
    }
  }
  // The load direction: FlashPix and GIF names are offered to a writer too.
  const uint32_t type = IMG_GetQTFileType(path, 1);
  if (!type) return 0;
  return img::stillBackendSave(path, type, bgra.data(), width, height) ? 1 : 0;
}
