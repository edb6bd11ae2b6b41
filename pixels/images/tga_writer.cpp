// IMG_SaveTARGA and IMG_SaveTARGA_RAW: uncompressed 32-bit TGA 2.0 files.
#include <algorithm>
#include <cstring>
#include <memory>

#include "alpha_word.h"
#include "image_limits.h"
#include "imagefiles.h"
#include "little_endian.h"
#include "replacing_file.h"
#include "tga_format.h"

namespace {

using namespace img::tga;

// Goes into the author field only when the image carries no extra data.
constexpr char kDefaultAuthor[] = "Tarnwick Co., Ltd.";

// Copies at most fieldBytes - 1 characters, so a 41-byte field keeps its last byte as terminator.
// This relies on the caller having zeroed the field.
void putText(uint8_t* dst, const char* text, size_t fieldBytes) {
  const size_t n = strnlen(text, fieldBytes - 1);
  std::memcpy(dst, text, n);  // the rest of the field stays 0
}

// Images from IMG_Create go back through IMG_Destroy, also on the early returns of the raw save.
struct ImageDeleter {
  void operator()(IMG_Image* image) const { IMG_Destroy(image); }
};
using ImagePtr = std::unique_ptr<IMG_Image, ImageDeleter>;

}  // namespace

int32_t IMG_SaveTARGA(const char* path, const IMG_Image* image, int32_t) {
  // The header holds 16-bit sides: larger pictures cannot be written.
  if (!path || !img::hasPicture(image)) return 0;
  uint8_t header[kHeaderBytes] = {};
  header[kImageType] = 2;
  img::putLe16(header + kWidth, uint32_t(image->width));
  img::putLe16(header + kHeight, uint32_t(image->height));
  header[kPixelBits] = 32;
  // Eight alpha bits plus the top-to-bottom flag give 0x28. The flag lets the image's rows be
  // written in one piece without flipping them.
  header[kDescriptor] = 8 | kDescriptorTopToBottom;

  const size_t pixelBytes = img::bgraBytes(image->width, image->height);
  uint8_t ext[kExtensionBytes] = {};
  img::putLe16(ext + kExtensionSize, kExtensionBytes);
  if (const IMG_ExtraData* extra = image->extraData) {
    putText(ext + kAuthorName, extra->authorName, kNameBytes);
    putText(ext + kAuthorComments, extra->authorComments, kCommentBytes);
    putText(ext + kJobName, extra->jobName, kNameBytes);
    putText(ext + kSoftwareId, extra->softwareId, kNameBytes);
    img::putLe16(ext + kSoftwareVersion, extra->softwareVersion);
    ext[kVersionLetter] = uint8_t(extra->softwareVersionLetter);
  } else {
    putText(ext + kAuthorName, kDefaultAuthor, kNameBytes);
  }
  img::putLe16(ext + kAspectNumerator, uint32_t(image->aspectNumerator));
  img::putLe16(ext + kAspectDenominator, uint32_t(image->aspectDenominator));
  // Matches the 8 alpha bits in the descriptor; with a type of 0 to 2 the reader would not count
  // the alpha as present.
  ext[kAttributesType] = kAttributesAlpha;

  uint8_t footer[kFooterBytes] = {};
  // The extension area follows the pixels directly: for a 2 by 1 picture it starts at 18 + 8 = 26.
  // The write order below must agree with this offset.
  img::putLe32(footer, uint32_t(kHeaderBytes + pixelBytes));
  std::memcpy(footer + kFooterSignature, kSignature, kSignatureBytes);

  img::ReplacingFile file(path);
  // The chain stops at the first failed write, so commit is reached only when all four parts were
  // written.
  return file.write(header, sizeof header) && file.write(image->pixels, pixelBytes) &&
                 file.write(ext, sizeof ext) && file.write(footer, sizeof footer) && file.commit()
             ? 1
             : 0;
}

int32_t IMG_SaveTARGA_RAW(const char* path, const uint8_t* pixels, int32_t pitch,
                          const void* alphaPlane, int32_t alphaPitch, int32_t width, int32_t height,
                          int32_t, int32_t aspectNumerator, int32_t bgra) {
  if (!path || !pixels || !alphaPlane) return 0;
  ImagePtr image(IMG_Create());
  if (!image || !IMG_SetSize(image.get(), width, height)) return 0;
  const auto* alpha = static_cast<const uint8_t*>(alphaPlane);
  // Clearing the lowest bit turns a pitch of 7 into 6, and -3 into -4.
  const ptrdiff_t alphaStep = alphaPitch & ~int32_t(1);  // whole words
  const size_t w = size_t(width);
  if (bgra) {
    uint8_t* out = image->pixels;
    for (int32_t y = 0; y < height; ++y, pixels += pitch, alpha += alphaStep) {
      // Copies whole pixels; the fourth byte of each is then replaced from the alpha plane.
      std::memcpy(out, pixels, w * 4);
      for (size_t x = 0; x < w; ++x, out += 4) {
        uint16_t a;
        // Copying the two bytes avoids relying on the plane being aligned for 16-bit reads.
        std::memcpy(&a, alpha + x * 2, 2);
        out[3] = img::alphaByte(a);
      }
    }
  } else {
    ImagePtr yuyv(IMG_Create());
    if (!yuyv || !IMG_SetSize(yuyv.get(), width, height)) return 0;
    uint8_t* outPixels = yuyv->pixels;
    uint8_t* outAlpha = IMG_GetAlpha(yuyv.get());
    for (int32_t y = 0; y < height; ++y, pixels += pitch, alpha += alphaStep) {
      // Colour and alpha both take two bytes per pixel here. Rows are packed at w * 2, which drops
      // any padding in the source pitches.
      std::memcpy(outPixels, pixels, w * 2);
      std::memcpy(outAlpha, alpha, w * 2);
      outPixels += w * 2;
      outAlpha += w * 2;
    }
    if (!IMG_YUVA2ARGB(image.get(), yuyv.get())) return 0;
  }
  image->aspectNumerator = aspectNumerator;
  image->aspectDenominator = 1;
  return IMG_SaveTARGA(path, image.get(), 0);
}
