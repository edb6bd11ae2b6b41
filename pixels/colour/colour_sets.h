#pragma once
// The four coefficient sets: BT.601 or BT.709, for studio-level (S) or
// full-range (NS) RGB, with their fixed-point forward and inverse factors.
#include <cstdint>

namespace colour {

enum class CoefSet { k601S, k601NS, k709S, k709NS };
constexpr int kCoefSets = 4;

constexpr bool isFullRange(CoefSet s) { return s == CoefSet::k601NS || s == CoefSet::k709NS; }

// RGB -> YUV, Q15. Y = ((S >> 9) + yRound) >> 6 over S = kB B + kG G + kR R;
// 4:4:4 chroma ((S >> 9) + 8224) >> 6; the chroma of a pixel pair, from the
// sums of its channels, ((S >> 9) + 16448) >> 7.
struct ForwardSet {
  int16_t y[3], u[3], v[3];  // from B, G, R
  int32_t yRound;            // 32, or 16 x 64 + 32 where Y is lifted to 16
};

constexpr int32_t kChroma444Round = 8224;   // 128 x 64 + 32
constexpr int32_t kChroma422Round = 16448;  // 128 x 128 + 64

// YUV -> RGB. Y' = (Y f) >> yShift; B = (Y' + ((bU U) >> 8) + oB) >> sumShift,
// G = (Y' + ((gU U + gV V) >> 8) + oG) >> sumShift, R likewise from V. The
// offsets fold in the -128 of the chroma, the -16 of Y for NS sets and the
// rounding; they are kept as they stand.
struct InverseSet {
  int16_t yFactor;
  int16_t bU, gU, gV, rV;
  int16_t oB, oG, oR;
  uint8_t yShift, sumShift;
};

// As printed with the sets, in the order of CoefSet.
inline constexpr ForwardSet kForwardSets[kCoefSets] = {
    {{3736, 19235, 9798}, {16758, -11103, -5655}, {-2725, -14033, 16758}, 32},
    {{3208, 16519, 8414}, {14392, -9535, -4857}, {-2341, -12052, 14392}, 1056},
    {{2366, 23436, 6966}, {16758, -12918, -3840}, {-1537, -15221, 16758}, 32},
    {{2032, 20127, 5983}, {14392, -11094, -3298}, {-1320, -13073, 14392}, 1056},
};

inline constexpr InverseSet kInverseSets[kCoefSets] = {
    {16384, 28384, -5512, -11439, 22458, -14160, 8508, -11197, 8, 6},
    {19077, 16525, -3209, -6660, 13075, -8843, 4354, -7117, 9, 5},
    {16384, 29724, -3001, -7499, 25226, -14830, 5282, -12581, 8, 6},
    {19077, 17305, -1747, -4366, 14686, -9233, 2476, -7923, 9, 5},
};

constexpr const ForwardSet& forwardSet(CoefSet s) { return kForwardSets[static_cast<int>(s)]; }
constexpr const InverseSet& inverseSet(CoefSet s) { return kInverseSets[static_cast<int>(s)]; }

}  // namespace colour
