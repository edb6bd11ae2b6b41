/*
 * Converts lines of packed 4:2:2 pixels between two colour matrices in plain C++ and picks the
 * table of line routines the process uses. A line routine walks the pixel pairs, sorts the bytes
 * of either input order into luma and chroma, and pair() turns them into four YUYV bytes through
 * stage() and clampByte(). matrixInit() lays these members down first so that faster ones can
 * replace them, and matrixTable() keeps the result.
 */
#include <algorithm>

#include "matrix_kernels.h"

namespace mtx {

// Each offset removes the chroma bias of 128 and adds about half a unit for rounding. For Y here,
// 21456 * 32 - (1893 + 3407) * 128 = 8192, half of 16384, so neutral chroma leaves luma unchanged.
const MatrixCoefs k601to709 = {
    {-1893, -3407, 5, 21456, 9},
    {16689, 1878, 4, -16954, 10},
    {1230, 16799, 4, -12645, 10},
};
const MatrixCoefs k709to601 = {
    {1627, 3141, 3, -75263, 11},
    {16218, -1813, 3, 32691, 11},
    {-1187, 16112, 3, 24369, 11},
};

namespace {

inline uint8_t clampByte(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

inline int32_t stage(int32_t sum, const MatrixTerm& t) {
  return ((sum >> t.shift1) + t.offset) >> t.shift2;
}

inline void pair(const MatrixCoefs& c, int y0, int cb, int y1, int cr, uint8_t* out) {
  // One Cb and one Cr serve both luma samples, so their share of Y is summed once.
  const int32_t chromaY = c.y.cb * cb + c.y.cr * cr;
  const uint8_t u = clampByte(stage(c.u.cb * cb + c.u.cr * cr, c.u));
  const uint8_t v = clampByte(stage(c.v.cb * cb + c.v.cr * cr, c.v));
  out[0] = clampByte(stage(16384 * y0 + chromaY, c.y));
  out[1] = u;
  out[2] = clampByte(stage(16384 * y1 + chromaY, c.y));
  out[3] = v;
}

template <bool Uyvy>
void linePlain(const MatrixCoefs& c, const uint8_t* src, uint8_t* dst, uint32_t pairs) {
  for (uint32_t i = 0; i < pairs; ++i, src += 4, dst += 4) {
    uint8_t b[4] = {src[0], src[1], src[2], src[3]};
    if (Uyvy)
      pair(c, b[1], b[0], b[3], b[2], dst);
    else
      pair(c, b[0], b[1], b[2], b[3], dst);
  }
}

void yuyv6x7(const uint8_t* s, uint8_t* d, uint32_t n) { linePlain<false>(k601to709, s, d, n); }
void uyvy6x7(const uint8_t* s, uint8_t* d, uint32_t n) { linePlain<true>(k601to709, s, d, n); }
void yuyv7x6(const uint8_t* s, uint8_t* d, uint32_t n) { linePlain<false>(k709to601, s, d, n); }
void uyvy7x6(const uint8_t* s, uint8_t* d, uint32_t n) { linePlain<true>(k709to601, s, d, n); }

}  // namespace

void matrixInitPlain(MatrixTable* table) {
  table->line[kYuyv6x7] = yuyv6x7;
  table->line[kUyvy6x7] = uyvy6x7;
  table->line[kYuyv7x6] = yuyv7x6;
  table->line[kUyvy7x6] = uyvy7x6;
}

void matrixInit(plat::CpuLevel level, MatrixTable* table) {
  matrixInitPlain(table);
  // MMX and SSE keep the plain members: their results must equal them.
  if (level >= plat::CpuLevel::SSE2) matrixInitSse2(table);
}

const MatrixTable& matrixTable() {
  // Built on the first call; the language makes concurrent first callers wait until it is
  // complete.
  static const MatrixTable table = [] {
    MatrixTable t;
    matrixInit(plat::cpuLevel(), &t);
    return t;
  }();
  return table;
}

}  // namespace mtx
