#pragma once
// The argument lists of the colour routines beside the one-source,
// one-destination list that they share with the matrix converters.
#include "op_types.h"

extern "C" {

// source, alpha fill (only its low 8 bits count: every destination pixel
// gets it as its alpha), destination, width, height, source skip,
// destination skip.
typedef opResult (*opAlphaFillFunc)(const uint8_t* src, uint32_t alphaFill, uint8_t* dst,
                                    uint32_t width, uint32_t height, int32_t srcSkip,
                                    int32_t dstSkip);

// Towards YUYVA: source, YUYV destination, alpha-plane destination (one
// little-endian 16-bit word a pixel, no alignment needed), width, height,
// and the skips in the order of the pointers.
typedef opResult (*opAlphaPlaneFunc)(const uint8_t* src, uint8_t* dstYuyv, uint8_t* dstAlpha,
                                     uint32_t width, uint32_t height, int32_t srcSkip,
                                     int32_t dstSkip, int32_t alphaSkip);

// From YUYVA: YUYV source, alpha-plane source, destination, width, height,
// and the skips in the order of the pointers.
typedef opResult (*opAlphaPlaneFromFunc)(const uint8_t* srcYuyv, const uint8_t* srcAlpha,
                                         uint8_t* dst, uint32_t width, uint32_t height,
                                         int32_t srcSkip, int32_t alphaSkip, int32_t dstSkip);
}
