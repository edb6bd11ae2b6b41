#include "settings/source_rate.h"

#include "settings/mpeg2_level.h"

namespace mp2 {

bool HeaderRateUnknown(uint32_t videoKind, uint32_t bitRateWord, uint32_t profileAndLevel) {
  if (bitRateWord == kHeaderVariableRate) return true;
  const int64_t rate = static_cast<int64_t>(bitRateWord) * 400;
  // MPEG-1 has no levels, and its constrained-parameters limit is no bound
  // on streams that do not claim it; what no MPEG-2 level can carry is no
  // rate an output could take over either.
  if (videoKind == 1) return rate > LevelMaxRate(4);
  // The level bounds hold for the Main and Simple profiles; other profiles
  // and the escaped profile-and-level codes allow more, so only the marker
  // counts there.
  const uint32_t profile = (profileAndLevel >> 4) & 0xF;
  if (profile != 4 && profile != 5) return false;
  const int64_t ceiling = LevelMaxRate(static_cast<int32_t>(profileAndLevel & 0xF));
  return ceiling > 0 && rate > ceiling;
}

int64_t MeasuredVideoRate(int64_t sourceBytes, int32_t programs, int64_t duration,
                          int32_t audioBitRate) {
  if (duration <= 90000) return 0;
  return MeasuredVideoRateOfAnyLength(sourceBytes, programs, duration, audioBitRate);
}

int64_t MeasuredVideoRateOfAnyLength(int64_t sourceBytes, int32_t programs, int64_t duration,
                                     int32_t audioBitRate) {
  if (duration <= 0 || sourceBytes <= 0) return 0;
  const int32_t shared = programs < 1 ? 1 : programs;
  const double seconds = static_cast<double>(duration) / 90000.0;
  const double perSecond = 0.95 * static_cast<double>(sourceBytes) / shared / seconds;
  const int64_t rate = 8 * static_cast<int64_t>(perSecond) - audioBitRate;
  return rate > 0 ? rate : 0;
}

}  // namespace mp2
