// Image objects and their extra-data records.
#include <cstdlib>
#include <cstring>

#include "image_limits.h"
#include "imagefiles.h"

namespace img {

// Checks nothing: the caller has already passed the size through sizeAllowed. The old buffer is
// freed first, so pixels must not be the one the image holds.
void replacePixels(IMG_Image* image, uint8_t* pixels, int32_t width, int32_t height) {
  std::free(image->pixels);
  image->pixels = pixels;
  image->width = width;
  image->height = height;
}

}  // namespace img

IMG_Image* IMG_Create(void) {
  // Zeroed memory gives size 0 and null pointers. Since free accepts null, a new image can go
  // straight to IMG_SetSize or IMG_Destroy.
  auto* image = static_cast<IMG_Image*>(std::calloc(1, sizeof(IMG_Image)));
  if (!image) return nullptr;
  image->aspectNumerator = 1;
  image->aspectDenominator = 1;
  return image;
}

void IMG_Destroy(IMG_Image* image) {
  if (!image) return;
  std::free(image->pixels);
  std::free(image->extraData);
  std::free(image);
}

int32_t IMG_SetSize(IMG_Image* image, int32_t width, int32_t height) {
  if (!image || !img::sizeAllowed(width, height)) return 0;
  // Allocated before the old buffer is released, so that a failure leaves the image unchanged.
  auto* pixels = static_cast<uint8_t*>(std::malloc(img::bgraBytes(width, height)));
  if (!pixels) return 0;
  img::replacePixels(image, pixels, width, height);
  return 1;
}

IMG_Size IMG_GetSize(const IMG_Image* image) {
  if (!image || !image->pixels) return IMG_Size{-1, -1};
  return IMG_Size{image->width, image->height};
}

uint8_t* IMG_GetImage(const IMG_Image* image) { return image ? image->pixels : nullptr; }

uint8_t* IMG_GetAlpha(const IMG_Image* image) {
  if (!image || !image->pixels) return nullptr;
  // For 4 by 2 pixels the plane starts at byte 16 of the 32-byte buffer: 16 bytes of YUYV, then 8
  // alpha words of 2 bytes.
  return image->pixels + size_t(int64_t(image->width) * image->height * 2);
}

int32_t IMG_Duplicate(IMG_Image* dst, const IMG_Image* src) {
  if (!dst || !src) return 0;
  if (dst == src) return 1;  // a new buffer would free the one to copy
  // A source that was never given a size is 0 by 0, which IMG_SetSize refuses, so duplicating a
  // new image returns 0 and leaves dst alone.
  if (!IMG_SetSize(dst, src->width, src->height)) return 0;
  if (src->pixels) std::memcpy(dst->pixels, src->pixels, img::bgraBytes(src->width, src->height));
  dst->aspectNumerator = src->aspectNumerator;
  dst->aspectDenominator = src->aspectDenominator;
  return 1;
}

IMG_ExtraData* IMG_CreateExtraData(void) {
  return static_cast<IMG_ExtraData*>(std::calloc(1, sizeof(IMG_ExtraData)));
}

void IMG_DestroyExtraData(IMG_ExtraData* data) { std::free(data); }

void IMG_AttachExtraData(IMG_Image* image, IMG_ExtraData* data) {
  // Freeing the held record first would leave the image pointing at freed
  // memory when it is handed the same record again.
  if (!image || image->extraData == data) return;
  // A null record ends here as well, with the same effect as IMG_DetachExtraData.
  std::free(image->extraData);
  image->extraData = data;
}

// Detaching frees the record instead of handing it back, so a pointer obtained earlier from
// IMG_GetExtraData is dead afterwards.
void IMG_DetachExtraData(IMG_Image* image) {
  if (!image) return;
  std::free(image->extraData);
  image->extraData = nullptr;
}

IMG_ExtraData* IMG_GetExtraData(const IMG_Image* image) {
  return image ? image->extraData : nullptr;
}
