#pragma once
// Line kernels of the matrix converters, one table per processor level.
#include <cstdint>

#include "plat/cpu.h"

namespace mtx {

// Converts `pairs` pixel pairs of one line; each block is read whole before
// its result is stored at the same offset, so src may equal dst.
using MatrixLine = void (*)(const uint8_t* src, uint8_t* dst, uint32_t pairs);

enum MatrixSlot { kYuyv6x7, kUyvy6x7, kYuyv7x6, kUyvy7x6, kMatrixSlots };

struct MatrixTable {
  MatrixLine line[kMatrixSlots];
};

// One output sample: a Q14 sum of products brought down by two arithmetic
// shifts with an offset between them (together one floor division).
struct MatrixTerm {
  int32_t cb, cr;  // the luma coefficient is 16384 where there is one
  int32_t shift1, offset, shift2;
};

struct MatrixCoefs {
  MatrixTerm y, u, v;
};

extern const MatrixCoefs k601to709;
extern const MatrixCoefs k709to601;

void matrixInitPlain(MatrixTable* table);
void matrixInitSse2(MatrixTable* table);
void matrixInit(plat::CpuLevel level, MatrixTable* table);

// The table picked once at load from plat::cpuLevel().
const MatrixTable& matrixTable();

}  // namespace mtx
