/*
 * Lets the tests run any row routine by its properties instead of its table position. A row helper
 * turns layouts, matte and coefficient set into a member, which holds a slot and a pointer to
 * constants, then calls that slot of the table it was given. As the table is an argument, the same
 * call can compare the plain routines with another table. The arrays drive the loops over all
 * combinations, and the name functions label failures.
 */
#pragma once
// The members of the colour routine tables as the tests name them.
#include <cstdint>
#include <string>

#include "colour_kernels.h"

namespace colour_test {

using colour::CoefSet;
using colour::RgbLayout;
using colour::YuvLayout;

inline constexpr CoefSet kSets[] = {CoefSet::k601S, CoefSet::k601NS, CoefSet::k709S,
                                    CoefSet::k709NS};
inline constexpr RgbLayout kRgba[] = {RgbLayout::BGRA, RgbLayout::RGBA, RgbLayout::ARGB,
                                      RgbLayout::ABGR};
inline constexpr RgbLayout kRgb24[] = {RgbLayout::BGR24, RgbLayout::RGB24};
inline constexpr YuvLayout kYuv[] = {YuvLayout::YUYV, YuvLayout::YUYVA, YuvLayout::VUYA,
                                     YuvLayout::AYUV};
// YUYVA is left out: the 3-byte routines take no alpha plane.
inline constexpr YuvLayout kRgb24Targets[] = {YuvLayout::YUYV, YuvLayout::VUYA, YuvLayout::AYUV};
// The sources of the 3-byte RGB destinations are the same three layouts.
inline constexpr const YuvLayout (&kRgb24Sources)[3] = kRgb24Targets;
using colour::Matte;
inline constexpr Matte kMattes[] = {Matte::None, Matte::Black, Matte::White};

// Indexed by the enum value, as are the two name functions below, so the strings must keep the
// order of the enumerators.
inline const char* setName(CoefSet s) {
  static const char* const n[] = {"601S", "601NS", "709S", "709NS"};
  return n[static_cast<int>(s)];
}
inline const char* rgbName(RgbLayout l) {
  static const char* const n[] = {"BGRA", "RGBA", "ARGB", "ABGR", "BGR24", "RGB24"};
  return n[static_cast<int>(l)];
}
inline const char* yuvName(YuvLayout l) {
  static const char* const n[] = {"YUYV", "YUYVA", "VUYA", "AYUV"};
  return n[static_cast<int>(l)];
}
// The export name of a member.
inline std::string memberName(const char* src, const char* dst, CoefSet s) {
  return std::string("op") + src + "_" + dst + "_" + setName(s) + "_SSE";
}
// The matte goes between source and target: BGRA, Black, VUYA and k601S give
// opBGRA_BlackMat_VUYA_601S_SSE. The joined string lives until the call returns, so its c_str()
// stays valid.
inline std::string memberName(RgbLayout src, Matte m, YuvLayout dst, CoefSet s) {
  static const char* const matte[] = {"", "_BlackMat", "_WhiteMat"};
  return memberName((std::string(rgbName(src)) + matte[static_cast<int>(m)]).c_str(), yuvName(dst),
                    s);
}

// Filled on the first call and shared by all later ones, so the reference stays valid between
// tests.
inline const colour::ColourTable& plainTable() {
  static const colour::ColourTable t = [] {
    colour::ColourTable p;
    colour::colourInitPlain(&p);
    return p;
  }();
  return t;
}

// One row through a member of table t.
inline void rgb24Row(const colour::ColourTable& t, RgbLayout src, YuvLayout dst, CoefSet set,
                     const uint8_t* in, uint8_t* out, uint32_t width, uint8_t alpha = 255) {
  // The slot picks the routine and k its constants, so both must come from the same lookup.
  const colour::Rgb24Member m = colour::rgb24Member(src, dst, set);
  t.rgb24[m.slot](in, out, width, *m.k, alpha);
}
inline void yuvRgbaRow(const colour::ColourTable& t, YuvLayout src, RgbLayout dst, CoefSet set,
                       const uint8_t* in, const uint8_t* alpha, uint8_t* out, uint32_t width,
                       uint8_t fill = 255) {
  const colour::YuvRgbaMember m = colour::yuvRgbaMember(src, dst, set);
  // The alpha plane may be null for sources without one; the fill stands in where the source has
  // no alpha.
  t.yuvRgba[m.slot](in, alpha, out, width, *m.k, fill);
}

// alphaOut: the YUYVA alpha plane row (unused for other targets).
inline void rgbaRow(const colour::ColourTable& t, RgbLayout src, Matte matte, YuvLayout dst,
                    CoefSet set, const uint8_t* in, uint8_t* out, uint8_t* alphaOut,
                    uint32_t width) {
  const colour::RgbaMember m = colour::rgbaMember(src, matte, dst, set);
  t.rgba[m.slot](in, out, alphaOut, width, *m.k);
}
inline void yuvRgb24Row(const colour::ColourTable& t, YuvLayout src, RgbLayout dst, CoefSet set,
                        const uint8_t* in, uint8_t* out, uint32_t width) {
  const colour::YuvRgb24Member m = colour::yuvRgb24Member(src, dst, set);
  t.yuvRgb24[m.slot](in, out, width, *m.k);
}

}  // namespace colour_test
