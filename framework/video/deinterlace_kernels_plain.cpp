/*
 * Supplies the plain form of every deinterlacer loop and builds the table that callers use. The
 * class loops grade the difference between two YUYV pictures, the flat loops only raise a class to
 * 2, and SpreadColumns turns classes into marks. Persistence produces the weights by which Blend
 * mixes field interpolation with the temporal mean. The table starts with these loops, and higher
 * processor levels then overwrite members.
 */
#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "video/deinterlace_classes.h"
#include "video/deinterlace_kernels.h"

namespace {

using namespace deinterlace;

void BlockClasses(const uint8_t* a, const uint8_t* b, uint32_t pitch, int32_t lines, int32_t blocks,
                  int32_t width, uint8_t* cls) {
  for (int32_t c = 0; c < blocks; ++c) {
    // A sample takes two bytes, so with width 8 block 1 starts at byte 16.
    const size_t at = size_t(c) * width * 2;
    cls[c] = BlockClass(a + at, b + at, pitch, lines, width);
  }
}

void PairClasses(const uint8_t* a, const uint8_t* b, int32_t pairs, uint8_t* cls) {
  for (int32_t i = 0; i < pairs; ++i) {
    const uint8_t* pa = a + 4 * i;
    const uint8_t* pb = b + 4 * i;
    const int32_t l0 = Diff(pa[0], pb[0]), c0 = Diff(pa[1], pb[1]);
    const int32_t l1 = Diff(pa[2], pb[2]), c1 = Diff(pa[3], pb[3]);
    const int32_t counted =
        (l0 >= kLumaStep) + (c0 >= kChromaStep) + (l1 >= kLumaStep) + (c1 >= kChromaStep);
    // With a moving count of 1, a single difference at its step gives 2: luma 20 gives 2, luma 11
    // with still chroma gives 1.
    cls[i] = ClassOf(counted, std::max(l0, l1), std::max(c0, c1), 1);
  }
}

void SampleClasses(const uint8_t* a, const uint8_t* b, int32_t pairs, uint8_t* cls) {
  for (int32_t i = 0; i < pairs; ++i) {
    const uint8_t* pa = a + 4 * i;
    const uint8_t* pb = b + 4 * i;
    const int32_t du = Diff(pa[1], pb[1]), dv = Diff(pa[3], pb[3]);
    const int32_t chroma = (du >= kChromaStep) + (dv >= kChromaStep);
    const int32_t maxChroma = std::max(du, dv);
    const int32_t l0 = Diff(pa[0], pb[0]), l1 = Diff(pa[2], pb[2]);
    // Both samples share the pair's chroma counts, so a chroma step alone makes both of them 2.
    cls[2 * i] = ClassOf((l0 >= kLumaStep) + chroma, l0, maxChroma, 1);
    cls[2 * i + 1] = ClassOf((l1 >= kLumaStep) + chroma, l1, maxChroma, 1);
  }
}

void FlatSamples(const uint8_t* centre, uint32_t pitch, int32_t count, uint8_t* cls) {
  // Lines of the same field lie two picture lines apart, hence twice the pitch.
  const ptrdiff_t up = -2 * ptrdiff_t(pitch), down = 2 * ptrdiff_t(pitch);
  const ptrdiff_t around[8] = {up - 2, up, up + 2, -2, 2, down - 2, down, down + 2};
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* p = centre + 2 * i;
    int32_t sum = 0;
    for (ptrdiff_t o : around) sum += Diff(p[o], p[0]);
    // Holds for sums up to 35: (35 + 4) / 8 is 4, while 36 gives 5.
    if ((sum + 4) / 8 < 5) cls[i] = 2;
  }
}

void FlatPairs(const uint8_t* centre, uint32_t pitch, int32_t count, uint8_t* cls) {
  const ptrdiff_t up = -2 * ptrdiff_t(pitch), down = 2 * ptrdiff_t(pitch);
  const ptrdiff_t around[8] = {up - 2, up, up + 2, -2, 2, down - 2, down, down + 2};
  for (int32_t i = 0; i < count; ++i) {
    for (int32_t s = 0; s < 2; ++s) {
      const uint8_t* p = centre + 4 * i + 2 * s;
      bool flat = true;
      for (ptrdiff_t o : around) flat = flat && Diff(p[o], p[0]) <= 2;
      if (flat) {
        cls[i] = 2;
        break;
      }
    }
  }
}

// Class 2 starts a run; within it class 1 is enough to continue and refill the reach, and up to
// reach weaker rows are marked after it. Marks already set also start runs, so the upward pass
// extends what the downward pass left. With reach 2, classes 0 0 2 1 0 0 0 get rows 2 to 5 marked
// going down and rows 1 and 0 going up.
void SpreadColumns(const uint8_t* cls, uint8_t* marked, int32_t columns, int32_t rows,
                   int32_t stride, int32_t reach) {
  for (int32_t i = 0; i < columns; ++i) {
    for (int32_t dir = 0; dir < 2; ++dir) {
      const ptrdiff_t start = dir == 0 ? i : ptrdiff_t(rows - 1) * stride + i;
      const ptrdiff_t step = dir == 0 ? stride : -ptrdiff_t(stride);
      int32_t t = 2, c = 0;
      for (int32_t r = 0; r < rows; ++r) {
        const ptrdiff_t at = start + ptrdiff_t(r) * step;
        if (cls[at] >= t || marked[at] != 0) {
          marked[at] = 1;
          t = 1;
          c = reach;
        } else if (c > 0) {
          marked[at] = 1;
          c -= 1;
        } else {
          t = 2;
        }
      }
    }
  }
}

void Persistence(uint8_t* kept, const uint8_t* moving, const uint8_t* up, const uint8_t* down,
                 int32_t width, int32_t steps, uint8_t* weights) {
  // The diagonals read x - 1 and x + 1, so the caller must handle both end samples itself.
  for (int32_t x = 1; x + 1 < width; ++x) {
    const int32_t moved = (up[x] & down[x]) | (up[x - 1] & down[x + 1]) | (down[x - 1] & up[x + 1]);
    const uint8_t p = (moving[x] | moved) != 0 ? uint8_t(steps) : uint8_t(kept[x] - (kept[x] != 0));
    kept[x] = p;
    weights[2 * x] = p;
    weights[2 * x + 1] = p;
  }
}

template <int32_t kSteps>
void Blend(const uint8_t* s, int64_t pitch, const uint8_t* weights, uint8_t* out, int32_t bytes) {
  const uint8_t* up1 = s - pitch;
  const uint8_t* down1 = s + pitch;
  const uint8_t* up3 = s - 3 * pitch;
  const uint8_t* down3 = s + 3 * pitch;
  for (int32_t k = 0; k < bytes; ++k) {
    const int32_t p = weights[k];
    // A flat area keeps its value: four lines of 100 give (1800 - 200) / 16 = 100. Sharp edges can
    // overshoot to between -31 and 286, which the clamp below catches before the value is narrowed
    // to a byte.
    const int32_t spatial = (9 * (up1[k] + down1[k]) - up3[k] - down3[k]) / 16;
    // Weight kSteps takes only the interpolation, weight 0 keeps out as it is apart from the
    // clamp. With 4 steps, weight 3, spatial 100 and out 60, (300 + 60 + 2) / 4 gives 90.
    const int32_t v = (spatial * p + out[k] * (kSteps - p) + kSteps / 2) / kSteps;
    out[k] = uint8_t(std::clamp(v, 1, 254));
  }
}

}  // namespace

void DeinterlaceKernelsPlain(DeinterlaceKernels* t) {
  t->blockClasses = BlockClasses;
  t->pairClasses = PairClasses;
  t->sampleClasses = SampleClasses;
  t->flatSamples = FlatSamples;
  t->flatPairs = FlatPairs;
  t->spreadColumns = SpreadColumns;
  t->persistence = Persistence;
  t->blend2 = Blend<2>;
  t->blend4 = Blend<4>;
}

void DeinterlaceKernelsInit(plat::CpuLevel level, DeinterlaceKernels* t) {
  // Must come first, since later calls overwrite members and the AVX2 one sets only the blends.
  DeinterlaceKernelsPlain(t);
  if (level >= plat::CpuLevel::SSE2) DeinterlaceKernelsSse2(t);
  if (level >= plat::CpuLevel::AVX2) DeinterlaceKernelsAvx2(t);
}

const DeinterlaceKernels& DeinterlaceRoutines() {
  // A static local is initialised once even when threads race to it, and the table is constant
  // afterwards, so callers need no lock.
  static const DeinterlaceKernels table = [] {
    DeinterlaceKernels t;
    DeinterlaceKernelsInit(plat::cpuLevel(), &t);
    return t;
  }();
  return table;
}
