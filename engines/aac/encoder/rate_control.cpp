// The search for the NMR index J whose block fits the frame's byte budget,
// the reservoir update, and the feedback that steers the next frame's J
// towards a reservoir fill of 80 %.
#include <cmath>

#include "encoder/encoder_core.h"

namespace {

constexpr int32_t kAllZeroIndex = 16777216;
constexpr float kNmrFloor = 6.3095734e-20f;   // 10^-19.2
constexpr float kNmrCeiling = 1.5848932e19f;  // 10^19.2
constexpr double kStepsPerDecade = 66.666664;
constexpr int32_t kIndexLimit = 1 << 30;

// C++ division rounds towards zero: -7 / 8 gives 0, and the correction makes it -1. This matters
// because the excess over the reservoir can be negative.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t ceilDiv(int64_t a, int64_t b) { return -floorDiv(-a, b); }

float clampNmr(float v) { return v < kNmrFloor ? kNmrFloor : v > kNmrCeiling ? kNmrCeiling : v; }

double slopeOf(const AacEncCore* core) {
  return -0.03919661 / (core->nonLfeChannels > 0 ? core->nonLfeChannels : 1);
}

int32_t limitIndex(int64_t j) {
  return static_cast<int32_t>(j < -kIndexLimit ? -kIndexLimit : j > kIndexLimit ? kIndexLimit : j);
}

}  // namespace

int32_t aac_enc_rate_control(AacEncCore* core) {
  aac_enc_core_new_frame(core);
  core->evaluations = 0;
  if (!core->decide) aac_raise(AAC_ERR_UNSUPPORTED);
  // This has to come before the bounds below, which read the nmrLow and nmrHigh of the block just
  // decided.
  core->decide(core, core->decideUser);
  const int32_t jLo =
      static_cast<int32_t>(std::floor(kStepsPerDecade * std::log10(clampNmr(core->nmrLow))));
  const int32_t jHi =
      static_cast<int32_t>(std::ceil(kStepsPerDecade * std::log10(clampNmr(core->nmrHigh))));
  // Fill and avail count bits times v, so a fractional frame budget stays exact; reservoirSize is
  // in plain bits. With v = 1, a = 1000, fill 5500 and size 6000, avail is 6500: at most 812 bytes
  // can be spent, and at least 63 must be, or the fill would pass 6000.
  const int64_t a = core->frameBitsNum, v = core->frameBitsDen;
  if (v < 1) aac_raise(AAC_ERR_UNSUPPORTED);
  const int64_t g = core->reservoirSize, e = core->reservoirFill;
  const int64_t avail = e + a;
  int64_t maxBytes = core->maxFrameBits / 8;
  if (floorDiv(avail, 8 * v) < maxBytes) maxBytes = floorDiv(avail, 8 * v);
  const int64_t over = ceilDiv(avail - g * v, 8 * v);
  int64_t minBytes = (core->minFrameBits + 7) / 8;
  if (over > minBytes) minBytes = over;

  int32_t j = core->nmrIndex < jLo ? jLo : core->nmrIndex > jHi ? jHi : core->nmrIndex;
  int64_t k = frame_bytes_at(core, j);
  if (k < minBytes || k > maxBytes) {
    const int64_t target = k < minBytes ? minBytes : maxBytes;
    const double c = slopeOf(core);
    // A larger J gives a smaller frame. low is a J whose frame is above target, high one at or
    // below it; both start outside the range and crossed, so low < high holds only once both sides
    // are found. Until then the step grows by half, as in 4, 6, 9, 14.
    int32_t low = jHi + 1, high = jLo - 1;
    int64_t step =
        static_cast<int64_t>(std::fabs(std::trunc(8.0 * static_cast<double>(k - target) * c)));
    if (step < 1) step = 1;
    for (;;) {
      int32_t next;
      if (k > target) {
        low = j;
        next = static_cast<int32_t>(j + step < jHi ? j + step : jHi);
      } else {
        high = j;
        next = static_cast<int32_t>(j - step > jLo ? j - step : jLo);
      }
      if (low < high) {
        while (high - low > 1) {
          const int32_t mid = static_cast<int32_t>(floorDiv(static_cast<int64_t>(low) + high, 2));
          if (frame_bytes_at(core, mid) > target)
            low = mid;
          else
            high = mid;
        }
        // low and high are now neighbours. The larger frame at low wins only if it fits the
        // maximum and the one at high misses the target, which can happen only when the target is
        // the minimum.
        const bool takeLow =
            frame_bytes_at(core, low) <= maxBytes && frame_bytes_at(core, high) < target;
        j = takeLow ? low : high;
        k = frame_bytes_at(core, j);
        break;
      }
      if (next == j) {
        // The search is stuck at an end of the range. If no J tried came down to the target, even
        // jHi is too large, and the index beyond the range is used.
        j = high == jLo - 1 ? kAllZeroIndex : high;
        k = frame_bytes_at(core, j);
        break;
      }
      j = next;
      k = frame_bytes_at(core, j);
      step += (step + 1) / 2;
    }
  }
  // The writer needs the evaluation of the final J in a result buffer.
  if (!result_buffer_holding(core, j)) k = frame_bytes_at(core, j);
  core->nmrIndex = j;
  const int64_t bytes = k > over ? k : over;
  // Raising the frame to at least over bytes keeps the new fill within the reservoir size.
  core->reservoirFill = avail - 8 * bytes * v;
  core->frameBytes = static_cast<int32_t>(bytes);
  return core->frameBytes;
}

void aac_enc_rate_feedback(AacEncCore* core, int32_t frameBytes) {
  if (core->frameBitsDen < 1) aac_raise(AAC_ERR_UNSUPPORTED);
  const double avg =
      static_cast<double>(core->frameBitsNum) / static_cast<double>(core->frameBitsDen);
  const double lower = (static_cast<double>(core->minFrameBits) - avg) / 2.0;
  const double upper = (static_cast<double>(core->maxFrameBits) - avg) / 2.0;
  const double middle =
      static_cast<double>(core->reservoirFill) / static_cast<double>(core->frameBitsDen) -
      0.8 * static_cast<double>(core->reservoirSize);
  // The wanted size is the average plus the fill's excess over 80 %, held to half the distance to
  // either frame limit. With average 1000, size 5000, fill 4500 and wide limits, d is 500; a frame
  // of 800 bits in two channels is 700 short, so J moves by -13.
  const double d = lower > middle ? lower : (middle < upper ? middle : upper);
  const double change = std::trunc(slopeOf(core) * (avg + d - 8.0 * frameBytes));
  core->nmrIndex = limitIndex(static_cast<int64_t>(core->nmrIndex) + static_cast<int64_t>(change));
}
