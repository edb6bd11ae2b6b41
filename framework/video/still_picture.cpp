/*
 * Loads an image file and delivers it as a YUYV frame of the wanted size. LoadStillImage drives
 * the steps: ReadDibLayout checks the loaded DIB and locates its pixels, a plain copy or
 * ScaleDibToBgr24 builds a bottom-up BGR buffer of the target size, and ConvertStillToYuyv turns
 * that into top-down YUYV. KeepAspectRect supplies the placement when the picture's shape is to be
 * kept. The result is allocated with malloc and passes to the caller; a failing step gives null.
 */
#include "video/still_picture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/job_words.h"
#include "imagefiles.h"
#include "pixconv.h"
#include "plat/global_memory.h"
#include "video/video_picture.h"

namespace {

constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kCoreHeaderSize = 12;

// Copies the bytes instead of casting the pointer, since header fields need not be aligned.
uint32_t ReadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t ReadU16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
int32_t ReadI32(const uint8_t* p) { return int32_t(ReadU32(p)); }

// Rows of a DIB are padded to a multiple of 4 bytes: a width of 5 has 15 bytes of pixels and a
// stride of 16.
uint32_t BgrStride(int32_t width) { return (uint32_t(width) * 3 + 3) & ~3u; }

// Target pixel width : height as numerator : denominator of the display.
struct PixelRatio {
  int32_t num, den43, den169;
};
// Gives the width correction for frame sizes whose pixels are not square, with one denominator per
// display shape. 720x480 yields 720/648 for 4:3 and 720/864 for 16:9; a size that is not listed
// yields 1/1, square pixels.
PixelRatio PixelRatioOf(int32_t width, int32_t height) {
  const bool sd525 = height == 480 || height == 486 || height == 240;
  const bool sd625 = height == 576 || height == 288;
  if (sd525 || sd625) {
    const int32_t d43 = sd525 ? 648 : 768, d169 = sd525 ? 864 : 1024;
    if (width == 720 || width == 704 || (width == 352 && (height == 240 || height == 288)))
      return {720, d43, d169};
    if (width == 480 && (height == 480 || height == 576)) return {480, d43, d169};
    // Counted as 360 rather than 352, half of the 720 used for the full-width sizes.
    if (width == 352 && (height == 480 || height == 576)) return {360, d43, d169};
  }
  // These sizes have one display shape, so both denominators are equal and the wide flag changes
  // nothing.
  if (width == 960 && height == 720) return {960, 1280, 1280};
  if (width == 1440 && height == 1080) return {1440, 1920, 1920};
  if (width == 1280 && height == 1080) return {1280, 1920, 1920};
  return {1, 1, 1};
}

using BgrRoutine = opResult (*)(const uint8_t*, uint8_t*, uint32_t, uint32_t, int32_t, int32_t);

// The line count picks the colour matrix: BT.601 below 720 lines, BT.709 from 720 up.
BgrRoutine RoutineFor(int32_t height, bool fullRange) {
  if (height < 720) return fullRange ? opBGR24_YUYV_601NS_SSE : opBGR24_YUYV_601S_SSE;
  return fullRange ? opBGR24_YUYV_709NS_SSE : opBGR24_YUYV_709S_SSE;
}

struct ImageDeleter {
  void operator()(IMG_Image* image) const { IMG_Destroy(image); }
};
using ImagePtr = std::unique_ptr<IMG_Image, ImageDeleter>;

// The locked DIB block, unlocked and freed on every way out.
struct LockedDib {
  plat::GlobalHandle handle = nullptr;
  const uint8_t* bytes = nullptr;
  explicit LockedDib(plat::GlobalHandle h) : handle(h) {
    if (handle != nullptr) bytes = static_cast<const uint8_t*>(plat::GlobalLock(handle));
  }
  ~LockedDib() {
    if (handle == nullptr) return;
    // A handle whose lock failed is still freed, but must not be unlocked.
    if (bytes != nullptr) plat::GlobalUnlock(handle);
    plat::GlobalFree(handle);
  }
  // A copy would unlock and free the same block a second time.
  LockedDib(const LockedDib&) = delete;
  LockedDib& operator=(const LockedDib&) = delete;
};

}  // namespace

int32_t DibColorCount(const uint8_t* header) {
  const uint32_t size = ReadU32(header);
  if (size == kInfoHeaderSize) {
    const uint32_t used = ReadU32(header + 32);
    // The cap keeps the count times 4 bytes in DibColorTableSize within int32_t, whatever the
    // header claims.
    if (used != 0) return int32_t(std::min<uint32_t>(used, INT32_MAX / 4));
  }
  // Reached for a zero colour count and for header sizes other than 40: the depth then decides,
  // and depths above 8 have no table.
  const uint16_t bits = size == kCoreHeaderSize ? ReadU16(header + 10) : ReadU16(header + 14);
  switch (bits) {
    case 1:
      return 2;
    case 4:
      return 16;
    case 8:
      return 256;
    default:
      return 0;
  }
}

// Table entries take 3 bytes after a core header and 4 after the others, so an 8-bit DIB normally
// has 1024 bytes of table.
int32_t DibColorTableSize(const uint8_t* header) {
  return DibColorCount(header) * (ReadU32(header) == kCoreHeaderSize ? 3 : 4);
}

// Fills layout only when header, colour table and all pixel rows lie within size bytes. The pixels
// pointer refers into dib, so the block must outlive the layout. A negative height, meaning
// top-down rows, is accepted and passed on.
bool ReadDibLayout(const uint8_t* dib, size_t size, DibLayout& layout) {
  if (dib == nullptr || size < 4) return false;
  const uint32_t headerSize = ReadU32(dib);
  if (headerSize != kCoreHeaderSize && headerSize < kInfoHeaderSize) return false;
  // Must come before the field reads below, which rely on the whole header being present.
  if (headerSize > size) return false;
  int64_t width, height, bits;
  if (headerSize == kCoreHeaderSize) {
    width = ReadU16(dib + 4);
    height = ReadU16(dib + 6);
    bits = ReadU16(dib + 10);
  } else {
    width = ReadI32(dib + 4);
    height = ReadI32(dib + 8);
    bits = ReadU16(dib + 14);
  }
  // INT32_MIN is refused because its negation does not fit in int32_t.
  if (width <= 0 || height == 0 || height == INT32_MIN || bits == 0 || bits > 32) return false;
  const uint64_t table = uint64_t(DibColorTableSize(dib));
  const uint64_t offset = uint64_t(headerSize) + table;
  const uint64_t stride = ((uint64_t(width) * uint64_t(bits) + 31) / 32) * 4;
  const uint64_t rows = stride * uint64_t(height < 0 ? -height : height);
  // Subtracting after the first test cannot wrap, whereas offset + rows could.
  if (offset > size || rows > size - offset) return false;
  layout.width = int32_t(width);
  layout.height = int32_t(height);
  layout.bitCount = int32_t(bits);
  layout.pixels = dib + offset;
  return true;
}

// Finds the centred rectangle that shows the whole still undistorted. The axis that needs the
// stronger reduction sets the scale for both. For a 1440x1080 still in a 1440x1080 frame, r is
// 0.75, a is 0.75 and b is 1, so the still becomes 1080 wide and 1080 high, with left 180 and
// right 1260.
StillRect KeepAspectRect(int32_t dibWidth, int32_t dibHeight, int32_t width, int32_t height,
                         bool wide) {
  const PixelRatio pr = PixelRatioOf(width, height);
  const double r = double(pr.num) / double(wide ? pr.den169 : pr.den43);
  const double a = double(dibWidth) * r / double(width);
  const double b = double(dibHeight) / double(height);
  const double m = a > b ? a : b;
  const double s = 1.0 / m;
  const int32_t scaledWidth = int32_t(double(dibWidth) * r * s);
  const int32_t scaledHeight = int32_t(double(dibHeight) * s);
  StillRect rect;
  rect.left = (width - scaledWidth) / 2;
  rect.top = (height - scaledHeight) / 2;
  rect.right = rect.left + scaledWidth;
  rect.bottom = rect.top + scaledHeight;
  return rect;
}

// Stretches the still into rect, or into the full frame when rect is null, and writes bottom-up
// BGR rows. Only bottom-up sources of 24 or 32 bits are taken.
int32_t ScaleDibToBgr24(uint8_t* out, int32_t width, int32_t height, const DibLayout& dib,
                        const StillRect* rect) {
  if ((dib.bitCount != 24 && dib.bitCount != 32) || dib.width <= 0 || dib.height <= 0 ||
      width <= 0 || height <= 0) {
    return 0;
  }
  const uint32_t outStride = BgrStride(width);
  // Whatever the still does not cover stays black, including the row padding.
  std::memset(out, 0, size_t(outStride) * size_t(height));
  StillRect r = rect != nullptr ? *rect : StillRect{0, 0, width, height};
  // Clipping shrinks the destination; the whole still is then stretched into what remains, not
  // cropped. An empty rectangle leaves a black frame and counts as success.
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, width);
  r.bottom = std::min(r.bottom, height);
  if (r.right <= r.left || r.bottom <= r.top) return 1;

  // The whole still as top-down opaque BGRA, so that the stretch's alpha
  // weighting leaves the colours as they are.
  ImagePtr source(IMG_Create());
  ImagePtr scaled(IMG_Create());
  if (!source || !scaled || IMG_SetSize(source.get(), dib.width, dib.height) != 1 ||
      IMG_SetSize(scaled.get(), r.right - r.left, r.bottom - r.top) != 1) {
    return 0;
  }
  const size_t bytesPerPixel = size_t(dib.bitCount / 8);
  const size_t dibStride = ((size_t(dib.width) * size_t(dib.bitCount) + 31) / 32) * 4;
  uint8_t* s = IMG_GetImage(source.get());
  for (int32_t y = 0; y < dib.height; ++y) {
    // The DIB's last stored row is the picture's top line, so reading backwards gives top-down
    // order.
    const uint8_t* row = dib.pixels + size_t(dib.height - 1 - y) * dibStride;
    uint8_t* o = s + size_t(y) * size_t(dib.width) * 4;
    for (int32_t x = 0; x < dib.width; ++x) {
      o[0] = row[0], o[1] = row[1], o[2] = row[2], o[3] = 255;
      row += bytesPerPixel, o += 4;
    }
  }
  if (IMG_StretchARGB(scaled.get(), source.get()) != 1) return 0;

  const int32_t w = r.right - r.left;
  const uint8_t* p = IMG_GetImage(scaled.get());
  for (int32_t y = r.top; y < r.bottom; ++y) {
    const uint8_t* in = p + size_t(y - r.top) * size_t(w) * 4;
    uint8_t* o = out + size_t(height - 1 - y) * outStride + size_t(r.left) * 3;
    for (int32_t x = 0; x < w; ++x) {
      o[0] = in[0], o[1] = in[1], o[2] = in[2];
      in += 4, o += 3;
    }
  }
  return 1;
}

// A positive height means bottom-up rows and a negative one top-down rows; the output is top-down
// in both cases.
bool ConvertStillToYuyv(uint8_t* yuyv, const uint8_t* bgr, int32_t width, int32_t height,
                        int32_t stride, bool fullRange) {
  if (yuyv == nullptr || bgr == nullptr || width <= 0 || height == 0) return false;
  const int32_t lines = height < 0 ? -height : height;
  const BgrRoutine routine = RoutineFor(lines, fullRange);
  const int32_t pitch = int32_t(YuyvPitch(width));
  // Bottom-up input starts at the last stored row and steps backwards.
  const uint8_t* first = height > 0 ? bgr + ptrdiff_t(lines - 1) * stride : bgr;
  const ptrdiff_t step = height > 0 ? -ptrdiff_t(stride) : ptrdiff_t(stride);
  if (width % 2 == 0) {
    // The last two arguments are the gaps from the end of one row to the start of the next. At
    // width 720 with a stride of 2160, bottom-up input has a step of -2160 and a gap of -4320.
    return routine(first, yuyv, uint32_t(width), uint32_t(lines), int32_t(step - width * 3),
                   pitch - width * 2) == 0;
  }
  // The routines take whole pixel pairs: give the last pixel a partner of
  // its own colour. The pitch of an odd width holds the extra pixel.
  const int32_t even = width + 1;
  const size_t padded = size_t(even) * 3;
  std::unique_ptr<uint8_t[]> rows(new (std::nothrow) uint8_t[padded * size_t(lines)]);
  if (!rows) return false;
  for (int32_t y = 0; y < lines; ++y) {
    uint8_t* o = rows.get() + size_t(y) * padded;
    std::memcpy(o, first + ptrdiff_t(y) * step, size_t(width) * 3);
    // At width 5 a padded row has 18 bytes, and bytes 12 to 14 are repeated at 15 to 17.
    std::memcpy(o + size_t(width) * 3, o + size_t(width - 1) * 3, 3);
  }
  return routine(rows.get(), yuyv, uint32_t(even), uint32_t(lines), 0, pitch - even * 2) == 0;
}

uint8_t* LoadStillImage(const char* path, int32_t width, int32_t height, bool wide, bool fullRange,
                        bool keepAspect, StillHeader* headerOut) {
  // Keeps the DIB locked until the function returns, as dib.pixels points into it.
  LockedDib block(IMG_Load_DIB(path, 24));
  if (block.bytes == nullptr) return nullptr;
  DibLayout dib;
  if (!ReadDibLayout(block.bytes, plat::GlobalSize(block.handle), dib)) return nullptr;
  SendHostTextF("src: Width=%d Height=%d\n", dib.width, dib.height);
  if (dib.height < 0) return nullptr;  // the library gives bottom-up rows only

  // A zero in either dimension selects the still's own size, with 1088 coded lines cut to 1080.
  if (width == 0 || height == 0) {
    width = dib.width;
    height = dib.height == 1088 ? 1080 : dib.height;
  }
  if (width <= 0 || height <= 0) return nullptr;
  const uint32_t stride = BgrStride(width);
  std::unique_ptr<uint8_t[]> bgr(new (std::nothrow) uint8_t[size_t(stride) * size_t(height)]);
  if (!bgr) return nullptr;

  const size_t dibStride = ((size_t(dib.width) * size_t(dib.bitCount) + 31) / 32) * 4;
  if (dib.bitCount == 24 && dib.width == width && dib.height == height) {
    // Both sides pad their rows to 4 bytes, so equal widths have equal strides and one copy does.
    std::memcpy(bgr.get(), dib.pixels, size_t(stride) * size_t(height));
  } else if (dib.bitCount == 24 && dib.width == width && dib.height == 1088 && height == 1080) {
    // Bottom-up: skipping the first 8 rows drops the picture's last 8 lines.
    std::memcpy(bgr.get(), dib.pixels + 8 * dibStride, size_t(stride) * 1080);
  } else if (!keepAspect) {
    if (ScaleDibToBgr24(bgr.get(), width, height, dib, nullptr) != 1) return nullptr;
  } else {
    const StillRect rect = KeepAspectRect(dib.width, dib.height, width, height, wide);
    if (ScaleDibToBgr24(bgr.get(), width, height, dib, &rect) != 1) return nullptr;
  }

  const size_t bytes = size_t(YuyvPitch(width)) * size_t(height);
  uint8_t* yuyv = static_cast<uint8_t*>(std::malloc(bytes));
  if (yuyv == nullptr) return nullptr;
  if (!ConvertStillToYuyv(yuyv, bgr.get(), width, height, int32_t(stride), fullRange)) {
    std::free(yuyv);
    return nullptr;
  }
  if (headerOut != nullptr) {
    *headerOut = StillHeader{};
    headerOut->size = 40;
    headerOut->width = width;
    headerOut->height = height;
    headerOut->planes = 1;
    headerOut->bitCount = 16;
    // The FOURCC is packed with its first character in the lowest byte, giving 0x32595559.
    headerOut->compression =
        uint32_t('Y') | uint32_t('U') << 8 | uint32_t('Y') << 16 | uint32_t('2') << 24;
    headerOut->imageSize = uint32_t(width) * uint32_t(height) * 2;
  }
  SendHostTextF("dst: Width=%d Height=%d\n", width, height);
  return yuyv;
}
