/*
 * Works out the frame rate and bit rate from the SPS and checks the rate against measured picture
 * stamps. The probe's stamps are reduced to their first two steps, packed into one word, and
 * CorrectAvcFrameRate compares these with the declared rate. Steps are in 90 kHz ticks.
 */
#include "avcsource/avc_stream_rates.h"

#include <algorithm>
#include <climits>
#include <numeric>

#include "avcsource/avc_source_state.h"
#include "common/job_words.h"
#include "plat/clock.h"

uint64_t PtsStepsOf(const int64_t* stamps, int32_t count) {
  // Two steps need three stamps; 0 stands for no measurement.
  if (count < 3) return 0;
  int64_t sorted[AvcSourceState::kProbeStamps];
  const int32_t n = std::min(count, AvcSourceState::kProbeStamps);
  std::copy(stamps, stamps + n, sorted);
  // Stamps come in arrival order, so they are sorted on a copy to get display order.
  std::sort(sorted, sorted + n);
  const uint32_t first = uint32_t(uint64_t(sorted[1] - sorted[0]));
  const uint32_t second = uint32_t(uint64_t(sorted[2] - sorted[1]));
  return uint64_t(second) << 32 | first;
}

uint64_t MeasurePtsSteps() {
  AvcSourceState& s = gAvcSource;
  // Set before the wait, so the reader takes no more audio while this thread waits for stamps.
  s.collectionStopped = 1;
  const plat::PollSleep sleep(gAvcTiming.stopStepMs);
  // The acquire load makes the stamps written before the count visible. The wait also ends with
  // the input or the reader, perhaps with fewer stamps.
  while (s.probeStampCount.load(std::memory_order_acquire) < AvcSourceState::kProbeStamps &&
         gInputEnded.load() == 0 && gReaderEnded.load() == 0) {
    sleep();
  }
  return PtsStepsOf(s.probeStamps, s.probeStampCount.load(std::memory_order_acquire));
}

bool CorrectAvcFrameRate(uint64_t steps, int32_t* num, int32_t den, double* rate) {
  if (*num <= 0 || den <= 0) return false;
  const int64_t s1 = int64_t(uint32_t(steps)) / 10;
  const int64_t s2 = int64_t(uint32_t(steps >> 32)) / 10;
  // Dividing by 10 absorbs rounding. At 60000/1001 a period is 1501 ticks, giving 300; steps of
  // 3003 also give 300, so the rate is halved.
  const int64_t twoPeriods = int64_t(den) * 90000 / *num / 10 * 2;
  if (s1 == twoPeriods && s2 == twoPeriods) {
    *num /= 2;
    *rate /= 2;
    return true;
  }
  // Alternating steps of about 3000 and 4500 ticks are film pulldown: 2 and 3 periods at 60 Hz.
  if ((s1 == 300 && s2 == 450) || (s1 == 450 && s2 == 300)) {
    *num = 24000;
    *rate = 24000.0 / den;
    return true;
  }
  return false;
}

bool AvcSpsFrameRate(const AvcSpsInfo& sps, int32_t* num, int32_t* den) {
  if (!sps.vui_parameters_present_flag || !sps.timing_info_present_flag) return false;
  uint64_t n = sps.time_scale;
  // A frame lasts two ticks: 60000 over 2 x 1001 reduces to 30000/1001.
  uint64_t d = 2 * uint64_t(sps.num_units_in_tick);
  // Accepts 1 to 240 frames per second.
  if (n == 0 || d == 0 || n < d || n > 240 * d) return false;
  const uint64_t g = std::gcd(n, d);
  n /= g;
  d /= g;
  if (n > INT32_MAX || d > INT32_MAX) return false;
  *num = int32_t(n);
  *den = int32_t(d);
  return true;
}

uint32_t AvcHrdBitRate(const AvcSpsInfo& sps, bool* constant) {
  *constant = false;
  if (!sps.vui_parameters_present_flag || !sps.nal_hrd_parameters_present_flag) return 0;
  const AvcHrdParameters& h = sps.nal_hrd;
  uint64_t best = 0;
  for (uint32_t i = 0; i <= h.cpb_cnt_minus1 && i < 32; ++i) {
    // The rate is (value + 1) x 2^(6 + scale): 15624 with scale 0 gives 1000000 bits per second.
    // The highest entry wins, along with its own constant flag.
    const uint64_t rate = (uint64_t(h.bit_rate_value_minus1[i]) + 1) << (6 + h.bit_rate_scale);
    if (rate > best) {
      best = rate;
      *constant = h.cbr_flag[i] != 0;
    }
  }
  // Rates below 100000 or beyond 32 bits are reported as unknown.
  if (best < 100000 || best > UINT32_MAX) {
    *constant = false;
    return 0;
  }
  return uint32_t(best);
}
