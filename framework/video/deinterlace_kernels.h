#pragma once
// The deinterlacer's per-sample loops, one table per processor level. Every
// member above the plain one gives the plain member's bytes exactly; code
// calls through DeinterlaceRoutines() and never tests the processor.
#include <cstdint>

#include "plat/cpu.h"

struct DeinterlaceKernels {
  // Classes of blocks side by side over lines lines of YUYV pictures a and
  // b (at the blocks' first line, of pitch pitch), each block width samples
  // wide (8 or 16): 2 when the luma differences of at least 20 and chroma
  // differences of at least 10 number 8 or more, else 1 when a luma
  // difference reaches 11 or a chroma difference 5, else 0. At most 255
  // lines.
  void (*blockClasses)(const uint8_t* a, const uint8_t* b, uint32_t pitch, int32_t lines,
                       int32_t blocks, int32_t width, uint8_t* cls);
  // Per whole pixel pair of one line: 2 when any of its four differences
  // reaches its step (20 luma, 10 chroma), else 1 when one reaches its hint
  // (11, 5), else 0.
  void (*pairClasses)(const uint8_t* a, const uint8_t* b, int32_t pairs, uint8_t* cls);
  // The same per sample of whole pairs: each sample with its own luma
  // difference and both chroma differences of its pair.
  void (*sampleClasses)(const uint8_t* a, const uint8_t* b, int32_t pairs, uint8_t* cls);
  // From the sample whose luma byte centre points at, count samples of a
  // line with two field lines above and below and a sample on either side:
  // where the mean absolute luma difference to its eight field neighbours,
  // (sum + 4) / 8, is below 5 (a flat area), its class becomes 2.
  void (*flatSamples)(const uint8_t* centre, uint32_t pitch, int32_t count, uint8_t* cls);
  // Per pixel pair from the one whose first luma byte centre points at,
  // count pairs with field lines and samples around them as above: where
  // either sample's eight field neighbours all lie within 2 of it (a flat
  // area), the pair's class becomes 2.
  void (*flatPairs)(const uint8_t* centre, uint32_t pitch, int32_t count, uint8_t* cls);
  // The spreading pass down each of columns columns over rows rows of
  // stride stride, then up again (see SpreadRun); every column on its own.
  void (*spreadColumns)(const uint8_t* cls, uint8_t* marked, int32_t columns, int32_t rows,
                        int32_t stride, int32_t reach);
  // Persistence of samples 1 to width - 2 of a missing line away from the
  // picture's border: steps where the sample moves or its neighbours in
  // the pair before moved across it, else one less (not below 0); stored
  // back into kept and twice (luma and chroma byte) into weights.
  void (*persistence)(uint8_t* kept, const uint8_t* moving, const uint8_t* up, const uint8_t* down,
                      int32_t width, int32_t steps, uint8_t* weights);
  // Blends bytes bytes of a missing line: the four-tap field interpolation
  // of the lines one and three above and below (source at the missing line,
  // of pitch pitch) against the temporal mean in out, by weights over 2 or
  // 4 steps, clamped to 1..254.
  void (*blend2)(const uint8_t* source, int64_t pitch, const uint8_t* weights, uint8_t* out,
                 int32_t bytes);
  void (*blend4)(const uint8_t* source, int64_t pitch, const uint8_t* weights, uint8_t* out,
                 int32_t bytes);
};

void DeinterlaceKernelsPlain(DeinterlaceKernels* table);
void DeinterlaceKernelsSse2(DeinterlaceKernels* table);
void DeinterlaceKernelsAvx2(DeinterlaceKernels* table);
void DeinterlaceKernelsInit(plat::CpuLevel level, DeinterlaceKernels* table);
// The table of this process's level (HDTK_CPU_LEVEL may lower it).
const DeinterlaceKernels& DeinterlaceRoutines();
