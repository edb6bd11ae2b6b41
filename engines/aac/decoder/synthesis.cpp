/*
 * Turns the inverse transform output of two successive blocks into 1024 output samples. The
 * previous block's windowed second half is written first and the current block's first half is
 * added to it, so that order is fixed. Both halves unfold the DCT-IV output on the fly and read
 * slopes from a window set that already contains the output gain. That set has to be filled before
 * any plane is made.
 */
#include "decoder/synthesis.h"

#include <cstring>

#include "dsp/kernels.h"
#include "dsp/window_tables.h"

namespace {

constexpr int32_t kN = 1024;
constexpr int32_t kFlatEnd = 448;   // (1024 - 128) / 2
constexpr int32_t kSlopeEnd = 576;  // kFlatEnd + 128

// Sample i (0 <= i < 2m) of the inverse MDCT of a block of m coefficients
// whose DCT-IV is u: the DCT-IV output unfolded with its symmetries.
inline float unfold(const float* u, int32_t m, int32_t i) {
  // For m = 128, samples 0 to 63 read u[64] to u[127], samples 64 to 191 read -u[127] down to
  // -u[0], and samples 192 to 255 read -u[0] to -u[63].
  if (i < m / 2) return u[m / 2 + i];
  if (i < 3 * m / 2) return -u[3 * m / 2 - 1 - i];
  return -u[i - 3 * m / 2];
}

// Adds the eight short windows of an EIGHT_SHORT block that fall into
// [from, from + 1024) of its 2048 samples. Window 0 rises with leftShape,
// every other slope has the block's own shape.
void addShortWindows(float* out, int32_t from, const float* u, int32_t leftShape, int32_t shape,
                     const AacWindowSet& ws) {
  const float* rise0 = ws.shortRise[leftShape];
  const float* rise = ws.shortRise[shape];
  for (int32_t w = 0; w < 8; ++w) {
    // Windows start 128 apart and are 256 long, so neighbours overlap by half. Window 0 covers
    // samples 448 to 703 and window 7 covers 1344 to 1599.
    const int32_t start = kFlatEnd + 128 * w;
    const float* uw = u + 128 * w;
    const float* r = w == 0 ? rise0 : rise;
    for (int32_t i = 0; i < 256; ++i) {
      const int32_t p = start + i - from;
      // Windows 3 and 4 straddle sample 1024; each call keeps only the part on its own side.
      if (p < 0 || p >= kN) continue;
      // The falling half is the rising slope mirrored: i = 128 reads rise[127] and i = 255 reads
      // rise[0].
      const float win = i < 128 ? r[i] : rise[255 - i];
      out[p] += unfold(uw, 128, i) * win;
    }
  }
}

void secondHalf(float* out, const AacIcs& ics, const float* u, const AacWindowSet& ws) {
  const int32_t s = ics.windowShape;
  switch (ics.windowSequence) {
    case kOnlyLong:
    case kLongStop: {
      const float* r = ws.longRise[s];
      for (int32_t j = 0; j < kN; ++j) out[j] = unfold(u, kN, kN + j) * r[kN - 1 - j];
      break;
    }
    case kLongStart: {
      const float* r = ws.shortRiseInLong[s];
      // The flat part of the window is 1, leaving just the long-block scale.
      for (int32_t j = 0; j < kFlatEnd; ++j) out[j] = unfold(u, kN, kN + j) * ws.header[0];
      for (int32_t j = kFlatEnd; j < kSlopeEnd; ++j)
        out[j] = unfold(u, kN, kN + j) * r[127 - (j - kFlatEnd)];
      // The window is zero here, but the samples must still be written because addFirstHalf() only
      // adds.
      for (int32_t j = kSlopeEnd; j < kN; ++j) out[j] = 0.0f;
      break;
    }
    default:
      std::memset(out, 0, kN * sizeof(float));
      // Window 0 ends before sample 1024, so the left shape has no effect in this half.
      addShortWindows(out, kN, u, s, s, ws);
      break;
  }
}

void addFirstHalf(float* out, const AacIcs& ics, int32_t leftShape, const float* u,
                  const AacWindowSet& ws) {
  switch (ics.windowSequence) {
    case kOnlyLong:
    case kLongStart: {
      const float* r = ws.longRise[leftShape];
      for (int32_t j = 0; j < kN; ++j) out[j] += unfold(u, kN, j) * r[j];
      break;
    }
    case kLongStop: {
      // Nothing is added below kFlatEnd, where this window is zero. The slope is short but carries
      // the long scale, since the block used the long transform.
      const float* r = ws.shortRiseInLong[leftShape];
      for (int32_t j = kFlatEnd; j < kSlopeEnd; ++j) out[j] += unfold(u, kN, j) * r[j - kFlatEnd];
      for (int32_t j = kSlopeEnd; j < kN; ++j) out[j] += unfold(u, kN, j) * ws.header[0];
      break;
    }
    default:
      addShortWindows(out, 0, u, leftShape, ics.windowShape, ws);
      break;
  }
}

}  // namespace

// Both sides of the join must use the same slope length. Long start to eight short passes (short
// on both sides); only long to eight short fails.
bool aac_transition_allowed(int32_t prev, int32_t cur) {
  const bool prevEndsLong = prev == kOnlyLong || prev == kLongStop;
  const bool curStartsLong = cur == kOnlyLong || cur == kLongStart;
  return prevEndsLong == curStartsLong;
}

void aac_overlap_plane(float* out, const AacIcs& prev, const float* prevValues, const AacIcs& cur,
                       const float* curValues, const AacWindowSet& ws) {
  secondHalf(out, prev, prevValues, ws);
  // Allowed pairs overlap with the previous block's shape on both sides;
  // the two halves of any other pair keep their own shapes.
  const int32_t leftShape = aac_transition_allowed(prev.windowSequence, cur.windowSequence)
                                ? prev.windowShape
                                : cur.windowShape;
  addFirstHalf(out, cur, leftShape, curValues, ws);
}

void aac_fill_window_set(AacWindowSet* ws, float gain) {
  const AacWindowTables& t = aacWindowTables();
  const float longScale = gain * 0x1p-25f;
  // Eight times the long scale, the same ratio as the transform lengths 1024 and 128.
  const float shortScale = gain * 0x1p-22f;
  ws->header[0] = longScale;
  ws->header[1] = -longScale;
  ws->header[2] = shortScale;
  ws->header[3] = -shortScale;
  const float* longs[2] = {t.sineLong, t.kbdLong};
  const float* shorts[2] = {t.sineShort, t.kbdShort};
  for (int32_t s = 0; s < 2; ++s) {
    for (int32_t k = 0; k < 1024; ++k) ws->longRise[s][k] = longs[s][k] * longScale;
    for (int32_t k = 0; k < 128; ++k) {
      ws->shortRise[s][k] = shorts[s][k] * shortScale;
      ws->shortRiseInLong[s][k] = shorts[s][k] * longScale;
    }
  }
}
