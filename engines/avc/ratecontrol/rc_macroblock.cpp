// The macroblock QPs of a coding pass: a virtual buffer measured at
// checkpoints, an offset from each macroblock's activity, and the lambdas
// that follow the QP.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include "picture/picture_encoder.h"
#include "ratecontrol/rate_control.h"
#include "ratecontrol/rc_numeric.h"

namespace {

constexpr double kLambdaSlope = 1.0 / 7;
constexpr double kLambdaFactor[3] = {2.6, 2.0, 0.7};  // I, P, B

// The bits written at the same checkpoint of the previous pass; false when
// that pass had no checkpoint there.
bool previous_bits(avce_picture_rc& r, int32_t address, int64_t* bits) {
  const int32_t prev = (r.history_pass + 1) & 1;
  const int32_t n = r.history_count[prev];
  while (r.history_cursor < n && r.history_addr[prev][r.history_cursor] < address)
    ++r.history_cursor;
  if (r.history_cursor >= n || r.history_addr[prev][r.history_cursor] != address) return false;
  *bits = r.history_bits[prev][r.history_cursor++];
  return true;
}

void remember(avce_picture_rc& r, int32_t address, int64_t bits) {
  const int32_t cur = r.history_pass & 1;
  int32_t& n = r.history_count[cur];
  if (n >= avce_rc_checkpoints) return;
  r.history_addr[cur][n] = address;
  r.history_bits[cur][n] = bits;
  ++n;
}

int32_t qp_of(double v) {
  // Far beyond any QP both ways, so the clips after it decide.
  return int32_t(std::clamp<int64_t>(rc_trunc(v), -1000000, 1000000));
}

// The QP offset of an activity (at least 1) by its formula: rounded from
// the logarithm, held to -4..10.
int32_t activity_offset_of(int32_t activity) {
  const int32_t o = qp_of(std::log(double(activity)) * 7.7892 - 60.667 + 4.5) - 4;
  return std::clamp(o, -4, 10);
}

// The offset grows with the activity, so it is fixed by the least activity
// at which each step up to 10 is reached; found once by bisection of the
// formula itself, which a macroblock then need not evaluate. Kept as those
// activities less one, in four vectors (the last two lanes never reached),
// so that the steps an activity has reached are counted in a few moves.
constexpr int32_t kLambdaQps = 128;

struct macroblock_tables {
  alignas(16) int32_t below[16];  // below[k]: one less than the least activity of offset -3 + k
  // By picture type, the lambdas of every QP a bit depth allows: the mode
  // lambda factor x exp(q / 7) and its square root, evaluated once.
  double lambda_mode[3][kLambdaQps];
  double lambda_motion[3][kLambdaQps];
};

// Inlined: a call per macroblock would cost more than the guard.
__attribute__((always_inline)) inline const macroblock_tables& tables() {
  static const macroblock_tables tables = [] {
    macroblock_tables t;
    for (int32_t k = 0; k < 16; ++k) {
      if (k >= 14) {
        t.below[k] = INT32_MAX;
        continue;
      }
      int32_t lo = 1, hi = INT32_MAX;  // the answer lies in [lo, hi]
      while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (activity_offset_of(mid) >= -3 + k)
          hi = mid;
        else
          lo = mid + 1;
      }
      t.below[k] = lo - 1;
    }
    for (int32_t type = 0; type < 3; ++type)
      for (int32_t q = 0; q < kLambdaQps; ++q) {
        t.lambda_mode[type][q] = kLambdaFactor[type] * std::exp(q * kLambdaSlope);
        t.lambda_motion[type][q] = std::sqrt(t.lambda_mode[type][q]);
      }
    return t;
  }();
  return tables;
}

inline int32_t activity_offset(const macroblock_tables& t, int32_t activity) {
  // A flat macroblock measures 0, which has no logarithm.
  const __m128i a = _mm_set1_epi32(std::max(activity, 1));
  const auto* below = reinterpret_cast<const __m128i*>(t.below);
  // Each reached step is -1 in its lane.
  __m128i n =
      _mm_add_epi32(_mm_add_epi32(_mm_cmpgt_epi32(a, below[0]), _mm_cmpgt_epi32(a, below[1])),
                    _mm_add_epi32(_mm_cmpgt_epi32(a, below[2]), _mm_cmpgt_epi32(a, below[3])));
  n = _mm_add_epi32(n, _mm_shuffle_epi32(n, 0x4E));
  n = _mm_add_epi32(n, _mm_shuffle_epi32(n, 0xB1));
  return -4 - _mm_cvtsi128_si32(n);
}

}  // namespace

int32_t rc_activity_offset(int32_t activity) { return activity_offset(tables(), activity); }

void rc_pass_start(avce_picture_encoder* pe) {
  avce_picture_rc& r = pe->rc;
  r.rc_written_bits = 0;
  r.rc_qp_sum = 0;
  r.rc_est_bits = 0;
  r.rc_carry = r.rc_carry_start;
  r.rc_underflow = 0;
  r.lambda_factor = kLambdaFactor[rc_type_index(pe->slice_type)];
  r.history_pass = r.rc_pass;
  r.history_count[r.rc_pass & 1] = 0;
  r.history_cursor = 0;
}

void rc_checkpoint(avce_picture_encoder* pe, int32_t address, int64_t slice_bits,
                   bool slice_start) {
  if (!slice_start && (address & 63) != 0) return;
  avce_picture_rc& r = pe->rc;
  const int64_t w = slice_bits + r.rc_written_bits;
  int64_t e = 0;
  const bool known = r.rc_pass > 0 && previous_bits(r, address, &e) && r.rc_pass_bits > 0;
  remember(r, address, w);
  const double expected = known ? double(r.rc_target) * double(e) / double(r.rc_pass_bits)
                                : double(address) * r.rc_bits_per_mb;
  int32_t q = qp_of((double(r.rc_d) + double(w) - expected) * r.rc_k + 1000.5) - 1000;
  if (r.rc_mode && r.rc_min_qp + r.rc_carry > q) {
    const double v = r.rc_min_qp + r.rc_carry;
    q = qp_of(v);
    r.rc_carry = v - q;
  }
  r.rc_checkpoint_qp = q;
  r.rc_mb_qp = std::clamp(q, 0, r.qp_bd_offset_y + 51);
}

int32_t rc_mb_qp_get(avce_picture_encoder* pe, int32_t address, int64_t slice_bits) {
  avce_picture_rc& r = pe->rc;
  const macroblock_tables& t = tables();
  const int32_t top = r.qp_bd_offset_y + 51;
  int32_t q;
  pe->force_pcm = 0;
  if (r.rc_checkpoint_qp < 0) {
    q = qp_of((double(r.rc_d) + double(slice_bits + r.rc_written_bits) -
               double(address) * r.rc_bits_per_mb) *
                  r.rc_k +
              0.5);
    if (q < 0) {
      // Even QP 0 leaves the buffer drained: the decision sends the
      // macroblock as I_PCM, the most bits it can take.
      q = 0;
      r.rc_underflow = 1;
      pe->force_pcm = 1;
    }
    q = std::min(q, top);
  } else {
    q = std::min(r.rc_checkpoint_qp, top);
    if (!r.adaptive_off) {
      // A flat macroblock measures 0, which has no logarithm.
      const int32_t o = std::min(activity_offset(t, r.rc_activity), q);
      q = std::clamp(q + o, 0, top);
    }
  }
  static_assert(51 + 6 * 6 < kLambdaQps);  // up to 14-bit samples
  const int32_t type = rc_type_index(pe->slice_type);
  r.lambda_mode = t.lambda_mode[type][q];
  r.lambda_motion = t.lambda_motion[type][q];
  return q - r.qp_bd_offset_y;
}

void rc_mb_coded(avce_picture_encoder* pe, int32_t qp, int64_t est_bits) {
  pe->rc.rc_qp_sum += qp + pe->rc.qp_bd_offset_y;
  pe->rc.rc_est_bits += est_bits;
}

void rc_slice_end(avce_picture_encoder* pe, int64_t slice_bits) {
  pe->rc.rc_written_bits += slice_bits;
}
