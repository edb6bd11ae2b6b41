#pragma once
// Line routines the deinterlacer and the field stage share: copying,
// blending and weaving the lines of YUYV pictures and their 16-bit alpha
// planes. Each walks whole lines of the same pitch.
#include <cstdint>

// Copies width x 2 bytes of each of lines lines.
void CopyPictureLines(const uint8_t* from, uint8_t* to, uint32_t pitch, int32_t width,
                      int32_t lines);
// Every byte of each line = (a + b + 1) >> 1 at the same place.
void BlendFieldLines(const uint8_t* a, const uint8_t* b, uint8_t* to, uint32_t pitch, int32_t width,
                     int32_t lines);
// Every 16-bit sample = the rounded mean of the two 13-bit values.
void AverageAlphaLines(const uint8_t* a, const uint8_t* b, uint8_t* to, uint32_t pitch,
                       int32_t width, int32_t lines);
// Lines 0, 2, 4 ... from first (left alone when to is first), lines 1, 3 ...
// from second; lineBytes bytes per line, all three of that pitch.
void WeaveFields(uint8_t* to, const uint8_t* first, const uint8_t* second, uint32_t lineBytes,
                 int32_t width, int32_t lines);

// The bytes a line of YUYV holds for width samples: whole pixel pairs, so
// that the last chroma byte of an odd width is not left out.
inline uint32_t YuyvLineBytes(int32_t width) { return uint32_t((width + 1) / 2) * 4; }
