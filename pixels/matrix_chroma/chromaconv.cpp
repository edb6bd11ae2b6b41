/*
 * Converts whole pictures between planar YUV and packed YUYV by deciding which chroma line goes
 * with which frame line; the bytes themselves are handled by the kernels in chromaTable(). The
 * planar-to-packed entry points bundle their arguments into a Planar and step through its line()
 * in progressive, interlaced or 4:2:2 order, for a full frame or one field. The opposite direction
 * goes through packedTo420, which splits two packed lines at a time and averages their chroma.
 * Widths become a count of 8-pixel groups by integer division, so 20 pixels give 2 groups and
 * leave 4 pixels alone.
 */
#include "chromaconv.h"

#include <cstddef>

#include "chroma_kernels.h"

namespace {

using chroma::chromaTable;

// The base is taken as bytes, so a pitch counts bytes for 10-bit planes as well. The product is
// formed in ptrdiff_t, which keeps large pictures from overflowing 32 bits on a 64-bit build and
// lets a negative pitch step upwards.
inline const uint8_t* row(const void* base, int32_t pitch, int32_t line) {
  return static_cast<const uint8_t*>(base) + static_cast<ptrdiff_t>(pitch) * line;
}
inline uint8_t* row(uint8_t* base, int32_t pitch, int32_t line) {
  return base + static_cast<ptrdiff_t>(pitch) * line;
}

// The planar sources of one call, 8- or 10-bit.
struct Planar {
  // The entry points fill this by position, so the order of the fields must match their brace
  // lists. The sources are void pointers so that 8-bit and 16-bit planes fit the same struct.
  uint8_t* dst;
  int32_t dstPitch;
  const void* y;
  const void* cb;
  const void* cr;
  int32_t lumaPitch, chromaPitch;
  bool tenBit;
  int32_t groups;

  // One line number serves both luma and target, as they have the same height; the chroma line is
  // passed apart because its relation to the frame differs by format.
  void line(int32_t frameLine, int32_t chromaLine) const {
    const uint8_t* l = row(y, lumaPitch, frameLine);
    const uint8_t* b = row(cb, chromaPitch, chromaLine);
    const uint8_t* r = row(cr, chromaPitch, chromaLine);
    uint8_t* d = row(dst, dstPitch, frameLine);
    if (tenBit)
      chromaTable().interleave10(d, l, b, r, groups);
    else
      chromaTable().interleave8(d, l, b, r, groups);
  }
};

void progressive420(const Planar& p, int32_t height) {
  for (int32_t k = 0; k < height / 2; ++k) {
    p.line(2 * k, k);
    p.line(2 * k + 1, k);
  }
}

void interlaced420(const Planar& p, int32_t height) {
  for (int32_t j = 0; j < height / 4; ++j) {
    p.line(4 * j, 2 * j);
    p.line(4 * j + 2, 2 * j);
    p.line(4 * j + 1, 2 * j + 1);
    p.line(4 * j + 3, 2 * j + 1);
  }
}

void planar422(const Planar& p, int32_t height) {
  for (int32_t n = 0; n < height; ++n) p.line(n, n);
}

// The result is the first frame line of the field: the top field has the even lines, the bottom
// field the odd ones.
inline int32_t fieldOffset(int32_t field) { return field ? 0 : 1; }

void packedTo420(uint8_t* y, int32_t lumaPitch, uint8_t* cb, uint8_t* cr, int32_t chromaPitch,
                 const uint8_t* src, int32_t srcPitch, int32_t width, int32_t height,
                 bool interlaced) {
  const int32_t groups = width / 8;
  // Both luma lines are copied out unchanged; only the chroma of lineA and lineB is merged into
  // the one chromaLine.
  const auto split = [&](int32_t lineA, int32_t lineB, int32_t chromaLine) {
    chromaTable().split2(row(y, lumaPitch, lineA), row(y, lumaPitch, lineB),
                         row(cb, chromaPitch, chromaLine), row(cr, chromaPitch, chromaLine),
                         row(src, srcPitch, lineA), row(src, srcPitch, lineB), groups);
  };
  if (interlaced) {
    for (int32_t j = 0; j < height / 4; ++j) {
      split(4 * j, 4 * j + 2, 2 * j);
      split(4 * j + 1, 4 * j + 3, 2 * j + 1);
    }
  } else {
    for (int32_t k = 0; k < height / 2; ++k) split(2 * k, 2 * k + 1, k);
  }
}

}  // namespace

void convert_p420to422(uint8_t* dst, int32_t dstPitch, const uint8_t* y, const uint8_t* cb,
                       const uint8_t* cr, int32_t width, int32_t height, int32_t lumaPitch,
                       int32_t chromaPitch) {
  progressive420({dst, dstPitch, y, cb, cr, lumaPitch, chromaPitch, false, width / 8}, height);
}

void convert_i420to422(uint8_t* dst, int32_t dstPitch, const uint8_t* y, const uint8_t* cb,
                       const uint8_t* cr, int32_t width, int32_t height, int32_t lumaPitch,
                       int32_t chromaPitch) {
  interlaced420({dst, dstPitch, y, cb, cr, lumaPitch, chromaPitch, false, width / 8}, height);
}

void convert_422to422(uint8_t* dst, int32_t dstPitch, const uint8_t* y, const uint8_t* cb,
                      const uint8_t* cr, int32_t width, int32_t height, int32_t lumaPitch,
                      int32_t chromaPitch) {
  planar422({dst, dstPitch, y, cb, cr, lumaPitch, chromaPitch, false, width / 8}, height);
}

// The target is addressed as a full frame, so lines of the other field keep their contents; a
// second call with the other field completes the picture.
void convert_p420to422_Field(uint8_t* dst, int32_t dstPitch, const uint8_t* y, const uint8_t* cb,
                             const uint8_t* cr, int32_t width, int32_t height, int32_t lumaPitch,
                             int32_t chromaPitch, int32_t field) {
  const Planar p{dst, dstPitch, y, cb, cr, lumaPitch, chromaPitch, false, width / 8};
  const int32_t f = fieldOffset(field);
  // Either field reads every chroma line.
  for (int32_t k = 0; k < height / 2; ++k) p.line(2 * k + f, k);
}

void convert_i420to422_Field(uint8_t* dst, int32_t dstPitch, const uint8_t* y, const uint8_t* cb,
                             const uint8_t* cr, int32_t width, int32_t height, int32_t lumaPitch,
                             int32_t chromaPitch, int32_t field) {
  const Planar p{dst, dstPitch, y, cb, cr, lumaPitch, chromaPitch, false, width / 8};
  const int32_t f = fieldOffset(field);
  for (int32_t j = 0; j < height / 4; ++j) {
    p.line(4 * j + f, 2 * j + f);
    p.line(4 * j + 2 + f, 2 * j + f);
  }
}

void convert_422to422_Field(uint8_t* dst, int32_t dstPitch, const uint8_t* y, const uint8_t* cb,
                            const uint8_t* cr, int32_t width, int32_t height, int32_t lumaPitch,
                            int32_t chromaPitch, int32_t field) {
  const Planar p{dst, dstPitch, y, cb, cr, lumaPitch, chromaPitch, false, width / 8};
  const int32_t f = fieldOffset(field);
  // Lines go in pairs here, so an odd last line is left out for both fields, although
  // convert_422to422 would write it.
  for (int32_t k = 0; k < height / 2; ++k) p.line(2 * k + f, 2 * k + f);
}

void convert_p420to422_10(uint8_t* dst, int32_t dstPitch, const uint16_t* y, const uint16_t* cb,
                          const uint16_t* cr, int32_t width, int32_t height, int32_t lumaPitch,
                          int32_t chromaPitch) {
  progressive420({dst, dstPitch, y, cb, cr, lumaPitch, chromaPitch, true, width / 8}, height);
}

void convert_i420to422_10(uint8_t* dst, int32_t dstPitch, const uint16_t* y, const uint16_t* cb,
                          const uint16_t* cr, int32_t width, int32_t height, int32_t lumaPitch,
                          int32_t chromaPitch) {
  interlaced420({dst, dstPitch, y, cb, cr, lumaPitch, chromaPitch, true, width / 8}, height);
}

void convert_422to422_10(uint8_t* dst, int32_t dstPitch, const uint16_t* y, const uint16_t* cb,
                         const uint16_t* cr, int32_t width, int32_t height, int32_t lumaPitch,
                         int32_t chromaPitch) {
  planar422({dst, dstPitch, y, cb, cr, lumaPitch, chromaPitch, true, width / 8}, height);
}

void convert_i422to420(uint8_t* y, int32_t lumaPitch, uint8_t* cb, uint8_t* cr, int32_t chromaPitch,
                       const uint8_t* src, int32_t srcPitch, int32_t width, int32_t height) {
  packedTo420(y, lumaPitch, cb, cr, chromaPitch, src, srcPitch, width, height, true);
}

void convert_p422to420(uint8_t* y, int32_t lumaPitch, uint8_t* cb, uint8_t* cr, int32_t chromaPitch,
                       const uint8_t* src, int32_t srcPitch, int32_t width, int32_t height) {
  packedTo420(y, lumaPitch, cb, cr, chromaPitch, src, srcPitch, width, height, false);
}
