#pragma once
// The shared signature of the one-source, one-destination picture routines.
#include <cstdint>

extern "C" {

// 0: converted; -1: arguments refused, nothing written.
typedef int32_t opResult;

// source, destination (may equal source), width in pixels, height in lines,
// source skip and destination skip (bytes added after a line's last pixel).
typedef opResult (*opPlainFunc)(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                                int32_t srcSkip, int32_t dstSkip);
}
