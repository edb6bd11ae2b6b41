/*
 * Declares the C entry points of the matrix converters, which share the opPlainFunc signature; 6x7
 * in a name goes from BT.601 to BT.709, and 7x6 goes back.
 */
#pragma once
// BT.601 <-> BT.709 re-expression of packed 4:2:2 pictures. Output is YUYV.
#include "op_types.h"

// C linkage keeps the names unmangled, and default visibility exports them even when the library
// is built with hidden symbols.
#define MATRIXCONV_EXPORT extern "C" __attribute__((visibility("default")))

MATRIXCONV_EXPORT opResult opYUYV_YUYV_6x7(const uint8_t* src, uint8_t* dst, uint32_t width,
                                           uint32_t height, int32_t srcSkip, int32_t dstSkip);
MATRIXCONV_EXPORT opResult opUYVY_YUYV_6x7(const uint8_t* src, uint8_t* dst, uint32_t width,
                                           uint32_t height, int32_t srcSkip, int32_t dstSkip);
MATRIXCONV_EXPORT opResult opYUYV_YUYV_7x6(const uint8_t* src, uint8_t* dst, uint32_t width,
                                           uint32_t height, int32_t srcSkip, int32_t dstSkip);
MATRIXCONV_EXPORT opResult opUYVY_YUYV_7x6(const uint8_t* src, uint8_t* dst, uint32_t width,
                                           uint32_t height, int32_t srcSkip, int32_t dstSkip);
