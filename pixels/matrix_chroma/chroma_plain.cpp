/*
 * Scalar chroma line kernels, and the choice of the kernel table the converters call through. The
 * table is filled from the plain level upwards, each higher level overwriting the members it has,
 * and is built once on first use from the processor's level. The loops here define the results the
 * vector members have to reproduce.
 */
#include <cstring>

#include "chroma_kernels.h"

namespace chroma {
namespace {

void interleave8(uint8_t* dst, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                 int32_t groups) {
  for (int32_t g = 0; g < groups; ++g, dst += 16, y += 8, cb += 4, cr += 4) {
    for (int i = 0; i < 4; ++i) {
      dst[4 * i + 0] = y[2 * i];
      dst[4 * i + 1] = cb[i];
      dst[4 * i + 2] = y[2 * i + 1];
      dst[4 * i + 3] = cr[i];
    }
  }
}

// The bytes are joined low first, whatever the machine's order. 1023 gives 1025 >> 2 = 256 and is
// cut to 255; 65535 + 2 wraps to 1 and gives 0.
inline uint8_t reduce10(const uint8_t* p) {
  const uint16_t v = static_cast<uint16_t>(p[0] | (p[1] << 8));
  const uint16_t r = static_cast<uint16_t>(static_cast<uint16_t>(v + 2) >> 2);
  return r > 255 ? 255 : static_cast<uint8_t>(r);
}

void interleave10(uint8_t* dst, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                  int32_t groups) {
  for (int32_t g = 0; g < groups; ++g, dst += 16, y += 16, cb += 8, cr += 8) {
    for (int i = 0; i < 4; ++i) {
      dst[4 * i + 0] = reduce10(y + 4 * i);
      dst[4 * i + 1] = reduce10(cb + 2 * i);
      dst[4 * i + 2] = reduce10(y + 4 * i + 2);
      dst[4 * i + 3] = reduce10(cr + 2 * i);
    }
  }
}

void split2(uint8_t* yA, uint8_t* yB, uint8_t* cb, uint8_t* cr, const uint8_t* a, const uint8_t* b,
            int32_t groups) {
  for (int32_t g = 0; g < groups; ++g, yA += 8, yB += 8, cb += 4, cr += 4, a += 16, b += 16) {
    for (int i = 0; i < 4; ++i) {
      yA[2 * i] = a[4 * i];
      yA[2 * i + 1] = a[4 * i + 2];
      yB[2 * i] = b[4 * i];
      yB[2 * i + 1] = b[4 * i + 2];
      cb[i] = static_cast<uint8_t>((a[4 * i + 1] + b[4 * i + 1] + 1) >> 1);
      cr[i] = static_cast<uint8_t>((a[4 * i + 3] + b[4 * i + 3] + 1) >> 1);
    }
  }
}

}  // namespace

void chromaInitPlain(ChromaTable* table) {
  table->interleave8 = interleave8;
  table->interleave10 = interleave10;
  table->split2 = split2;
}

// The plain fill must come first because it sets all three pointers. The AVX2 step replaces only
// two, so interleave10 stays the SSE2 one there.
void chromaInit(plat::CpuLevel level, ChromaTable* table) {
  chromaInitPlain(table);
  // MMX and SSE keep the plain members: their results must equal them.
  if (level >= plat::CpuLevel::SSE2) chromaInitSse2(table);
  if (level >= plat::CpuLevel::AVX2) chromaInitAvx2(table);
}

// A function-local static is initialised once even when several threads make the first call
// together.
const ChromaTable& chromaTable() {
  static const ChromaTable table = [] {
    ChromaTable t;
    chromaInit(plat::cpuLevel(), &t);
    return t;
  }();
  return table;
}

}  // namespace chroma
