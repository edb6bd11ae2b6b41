#pragma once
// Line kernels of the chroma converters, one table per processor level. Each
// works on `groups` whole groups of 8 pixels and touches nothing beyond.
#include <cstdint>

#include "plat/cpu.h"

namespace chroma {

// 8 luma, 4 Cb and 4 Cr bytes a group -> 16 YUYV bytes.
using Interleave8 = void (*)(uint8_t* dst, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                             int32_t groups);
// The same from 16-bit words, each reduced to min((v + 2) >> 2, 255) with the
// sum wrapping in 16 bits.
using Interleave10 = void (*)(uint8_t* dst, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                              int32_t groups);
// Two YUYV lines -> their two luma lines and one chroma line of rounded-up
// means (a + b + 1) >> 1.
using Split2 = void (*)(uint8_t* yA, uint8_t* yB, uint8_t* cb, uint8_t* cr, const uint8_t* srcA,
                        const uint8_t* srcB, int32_t groups);

struct ChromaTable {
  Interleave8 interleave8;
  Interleave10 interleave10;
  Split2 split2;
};

void chromaInitPlain(ChromaTable* table);
void chromaInitSse2(ChromaTable* table);
void chromaInitAvx2(ChromaTable* table);  // the 8-bit interleave and the split
void chromaInit(plat::CpuLevel level, ChromaTable* table);

const ChromaTable& chromaTable();

}  // namespace chroma
