#pragma once
// Row kernels of the colour routines, one table per processor level. A slot
// is one body; its members differ only in the coefficients they pass.
#include <cstdint>

#include "colour_coefs.h"
#include "colour_layouts.h"
#include "colour_matte.h"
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

// `width` 4-byte RGB pixels with alpha -> YUYV (width even), YUYVA, VUYA or
// AYUV, each pixel first un-matted where the body removes a matte. alphaDst
// is the row of the YUYVA alpha plane (unused for other targets). Reads the
// row's 4 x width bytes and not one beyond, writes exactly the row's output.
using RgbaRow = void (*)(const uint8_t* src, uint8_t* dst, uint8_t* alphaDst, uint32_t width,
                         const ForwardCoefs& k);

// One body per matte, alpha byte first or last, and target; without a matte
// the YUYV body never reads alpha and serves both alpha positions.
constexpr int kRgbaSlots = kMattes * 2 * 4;
constexpr int rgbaSlot(Matte matte, bool alphaFirst, YuvLayout dst) {
  return (static_cast<int>(matte) * 2 + (alphaFirst ? 1 : 0)) * 4 + static_cast<int>(dst);
}

// `width` YUYV (width even), VUYA or AYUV pixels -> 3-byte RGB. Writes
// exactly the row's 3 x width bytes.
using YuvRgb24Row = void (*)(const uint8_t* src, uint8_t* dst, uint32_t width,
                             const InverseCoefs& k);

// One body per source (YUYV, VUYA, AYUV) and S or NS shifts.
constexpr int kYuvRgb24Slots = 6;
constexpr int yuvRgb24Slot(YuvLayout src, bool fullRange) {
  return (src == YuvLayout::YUYV ? 0 : (src == YuvLayout::VUYA ? 1 : 2)) * 2 + (fullRange ? 1 : 0);
}

struct ColourTable {
  Rgb24Row rgb24[kRgb24Slots];
  YuvRgbaRow yuvRgba[kYuvRgbaSlots];
  RgbaRow rgba[kRgbaSlots];
  YuvRgb24Row yuvRgb24[kYuvRgb24Slots];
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

struct RgbaMember {
  int slot;
  const ForwardCoefs* k;
};
inline RgbaMember rgbaMember(RgbLayout src, Matte matte, YuvLayout dst, CoefSet set) {
  return {rgbaSlot(matte, rgbBytes(src).a == 0, dst), &forwardCoefs(set, src)};
}

struct YuvRgb24Member {
  int slot;
  const InverseCoefs* k;
};
inline YuvRgb24Member yuvRgb24Member(YuvLayout src, RgbLayout dst, CoefSet set) {
  return {yuvRgb24Slot(src, isFullRange(set)), &inverseCoefs(set, dst)};
}

void colourInitPlain(ColourTable* table);
void colourInitSse2(ColourTable* table);
// Fills only the bodies where it gains; the others keep the SSE2 members.
void colourInitAvx2(ColourTable* table);
void colourInit(plat::CpuLevel level, ColourTable* table);

// The table picked once at load from plat::cpuLevel().
const ColourTable& colourTable();

}  // namespace colour
