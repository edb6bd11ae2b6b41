// The end of a coding pass: accept the picture, order another pass with a
// corrected virtual buffer, or pad a picture that came out too short.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "picture/picture_encoder.h"
#include "ratecontrol/rate_control.h"
#include "ratecontrol/rc_numeric.h"

namespace {

constexpr int32_t kOverflowPasses = 8;
constexpr int32_t kEndPasses = 15;
constexpr int32_t kPasses = 5;

// Appends zero bytes after the last slice until the picture counts `bytes`
// bytes, within the room the access unit was given for it; false when
// nothing was added.
bool pad_to(avce_picture_encoder* pe, int64_t bytes) {
  avce_picture_rc& r = pe->rc;
  int64_t n = bytes - r.picture_bits / 8;
  n = std::min<int64_t>(n, r.bitstream_room - pe->bitstream_size);
  if (n <= 0 || !pe->bitstream) return false;
  std::memset(pe->bitstream + pe->bitstream_size, 0, size_t(n));
  pe->bitstream_size += int32_t(n);
  r.bits_written += 8 * n;
  r.picture_bits += 8 * n;
  return true;
}

}  // namespace

int32_t rc_pass_check(avce_picture_encoder* pe) {
  avce_picture_rc& r = pe->rc;
  const int64_t p = r.picture_bits;
  ++r.rc_pass;
  r.rc_d += p - r.rc_target;
  r.rc_pass_bits = p;
  r.rc_overflow = 0;
  if (p > r.rc_max) {
    if (r.rc_pass < kOverflowPasses) return 1;
    r.rc_overflow = 1;
    return 0;
  }
  if (p < r.rc_min) {
    if (r.rc_pass == 1) return 1;
    pad_to(pe, (r.rc_min + 7) / 8);
    return 0;
  }
  if (r.rc_end_target) {
    if (r.rc_pass >= kEndPasses) return 0;
    if (p > r.rc_end_target) {
      r.rc_d += rc_trunc(0.5 / r.rc_k);
      return 1;
    }
    // A padded picture is final: coding it again would come back as short.
    if (pe->batch_last && pad_to(pe, r.rc_end_target / 8)) return 0;
  } else if (r.rc_pass >= kPasses) {
    return 0;
  }
  if (p > r.rc_high) return 1;
  if (r.rc_mode) return 0;
  return double(std::abs(p - r.rc_target)) * r.rc_k > 2.0 ? 1 : 0;
}
