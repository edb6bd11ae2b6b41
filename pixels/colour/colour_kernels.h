#pragma once
// Row kernels of the colour routines, one table per processor level. A slot
// is one body; its members differ only in the coefficients they pass.
#include <cstdint>

#include "colour_coefs.h"
#include "colour_layouts.h"
#include "plat/cpu.h"

namespace colour {

// `width` 3-byte RGB pixels -> YUYV (width even), VUYA or AYUV; `alpha` is
// the alpha byte of 4:4:4 output. Reads the row's 3 x width bytes and not one
// byte beyond, writes exactly the row's output bytes.
using Rgb24Row = void (*)(const uint8_t* src, uint8_t* dst, uint32_t width, const ForwardCoefs& k,
                          uint8_t alpha);

enum Rgb24Slot { kRgb24ToYuyv, kRgb24ToVuya, kRgb24ToAyuv, kRgb24Slots };

constexpr Rgb24Slot rgb24Slot(YuvLayout dst) {
  return dst == YuvLayout::YUYV ? kRgb24ToYuyv
                                : (dst == YuvLayout::VUYA ? kRgb24ToVuya : kRgb24ToAyuv);
}

// `width` YUV pixels -> 4-byte RGB with alpha. alphaSrc is the row of the
// YUYVA alpha plane (unused for other sources); `fill` is the alpha of
// pixels from YUYV.
using YuvRgbaRow = void (*)(const uint8_t* src, const uint8_t* alphaSrc, uint8_t* dst,
                            uint32_t width, const InverseCoefs& k, uint8_t fill);

// One body per source, alpha byte first or last, and S or NS shifts.
constexpr int kYuvRgbaSlots = 16;
constexpr int yuvRgbaSlot(YuvLayout src, bool alphaFirst, bool fullRange) {
  return (static_cast<int>(src) * 2 + (alphaFirst ? 1 : 0)) * 2 + (fullRange ? 1 : 0);
}

struct ColourTable {
  Rgb24Row rgb24[kRgb24Slots];
  YuvRgbaRow yuvRgba[kYuvRgbaSlots];
};

// A member: its body's slot and the coefficients it passes.
struct Rgb24Member {
  Rgb24Slot slot;
  const ForwardCoefs* k;
};
inline Rgb24Member rgb24Member(RgbLayout src, YuvLayout dst, CoefSet set) {
  return {rgb24Slot(dst), &forwardCoefs(set, src)};
}

struct YuvRgbaMember {
  int slot;
  const InverseCoefs* k;
};
inline YuvRgbaMember yuvRgbaMember(YuvLayout src, RgbLayout dst, CoefSet set) {
  return {yuvRgbaSlot(src, rgbBytes(dst).a == 0, isFullRange(set)), &inverseCoefs(set, dst)};
}

void colourInitPlain(ColourTable* table);
void colourInitSse2(ColourTable* table);
// Fills only the bodies where it gains; the others keep the SSE2 members.
void colourInitAvx2(ColourTable* table);
void colourInit(plat::CpuLevel level, ColourTable* table);

// The table picked once at load from plat::cpuLevel().
const ColourTable& colourTable();

}  // namespace colour
