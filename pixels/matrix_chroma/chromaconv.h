/*
 * C interface for converting between planar YUV and packed YUYV pictures, with 8-bit or 10-bit
 * planar sources and 8-bit packed output, and 8-bit data throughout on the way back to planar. The
 * caller owns the buffers and passes a pitch for each side, with Cb and Cr sharing one. The calls
 * return nothing and report no error, so sizes and pointers must be right beforehand.
 */
#pragma once
// Planar 4:2:0 / 4:2:2 <-> packed YUYV. Whole groups of 8 pixels and whole
// line groups only: the rest of each line and the lines past the last whole
// group are neither read nor written (callers pad).
#include <cstdint>

// C linkage keeps the exported names unmangled, which also rules out overloads, so each variant
// needs its own name.
#define CHROMACONV_EXPORT extern "C" __attribute__((visibility("default")))

// Each chroma line is used for two neighbouring frame lines. A target line takes 2 bytes a pixel,
// and a height of 480 reads 240 chroma lines.
CHROMACONV_EXPORT void convert_p420to422(uint8_t* dst, int32_t dstPitch, const uint8_t* y,
                                         const uint8_t* cb, const uint8_t* cr, int32_t width,
                                         int32_t height, int32_t lumaPitch, int32_t chromaPitch);
CHROMACONV_EXPORT void convert_i420to422(uint8_t* dst, int32_t dstPitch, const uint8_t* y,
                                         const uint8_t* cb, const uint8_t* cr, int32_t width,
                                         int32_t height, int32_t lumaPitch, int32_t chromaPitch);
// Chroma has as many lines as luma, so any height is converted in full.
CHROMACONV_EXPORT void convert_422to422(uint8_t* dst, int32_t dstPitch, const uint8_t* y,
                                        const uint8_t* cb, const uint8_t* cr, int32_t width,
                                        int32_t height, int32_t lumaPitch, int32_t chromaPitch);
// field: nonzero the top field, zero the bottom field.
CHROMACONV_EXPORT void convert_p420to422_Field(uint8_t* dst, int32_t dstPitch, const uint8_t* y,
                                               const uint8_t* cb, const uint8_t* cr, int32_t width,
                                               int32_t height, int32_t lumaPitch,
                                               int32_t chromaPitch, int32_t field);
// dst, y and height describe the whole frame, not the field; only the chosen field's lines are
// written.
CHROMACONV_EXPORT void convert_i420to422_Field(uint8_t* dst, int32_t dstPitch, const uint8_t* y,
                                               const uint8_t* cb, const uint8_t* cr, int32_t width,
                                               int32_t height, int32_t lumaPitch,
                                               int32_t chromaPitch, int32_t field);
CHROMACONV_EXPORT void convert_422to422_Field(uint8_t* dst, int32_t dstPitch, const uint8_t* y,
                                              const uint8_t* cb, const uint8_t* cr, int32_t width,
                                              int32_t height, int32_t lumaPitch,
                                              int32_t chromaPitch, int32_t field);
// 16-bit little-endian words, sample in the low 10 bits; pitches in bytes.
CHROMACONV_EXPORT void convert_p420to422_10(uint8_t* dst, int32_t dstPitch, const uint16_t* y,
                                            const uint16_t* cb, const uint16_t* cr, int32_t width,
                                            int32_t height, int32_t lumaPitch, int32_t chromaPitch);
// Line pairing is that of convert_i420to422; samples are rounded to 8 bits, so 514 becomes 129.
CHROMACONV_EXPORT void convert_i420to422_10(uint8_t* dst, int32_t dstPitch, const uint16_t* y,
                                            const uint16_t* cb, const uint16_t* cr, int32_t width,
                                            int32_t height, int32_t lumaPitch, int32_t chromaPitch);
CHROMACONV_EXPORT void convert_422to422_10(uint8_t* dst, int32_t dstPitch, const uint16_t* y,
                                           const uint16_t* cb, const uint16_t* cr, int32_t width,
                                           int32_t height, int32_t lumaPitch, int32_t chromaPitch);
// Chroma is averaged between lines of the same field, two frame lines apart, with halves rounded
// up.
CHROMACONV_EXPORT void convert_i422to420(uint8_t* y, int32_t lumaPitch, uint8_t* cb, uint8_t* cr,
                                         int32_t chromaPitch, const uint8_t* src, int32_t srcPitch,
                                         int32_t width, int32_t height);
CHROMACONV_EXPORT void convert_p422to420(uint8_t* y, int32_t lumaPitch, uint8_t* cb, uint8_t* cr,
                                         int32_t chromaPitch, const uint8_t* src, int32_t srcPitch,
                                         int32_t width, int32_t height);
