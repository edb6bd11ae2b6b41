// Set-up of the rate-control model from the encoder's parameters.
#include <algorithm>
#include <cmath>
#include <new>

#include "avce_encoder.h"
#include "ratecontrol/rate_control.h"
#include "ratecontrol/rc_numeric.h"

namespace {

// Words of the optional rate-control block.
enum : int32_t {
  kBlockMode = 0,
  kBlockPeak = 1,
  kBlockWindow = 2,
  kBlockMinQp = 3,  // I, P, B; -1 follows the starting QPs
};

void field_counts(avce_rate_control* rc, const avce_encoder_param& p) {
  const int32_t n = p.gop_length, m = p.anchor_distance;
  if (m == 0) {
    rc->fields_i = 2 * n;
    rc->fields_p = rc->fields_b = 0;
    return;
  }
  // An I frame coded as two fields has a P second field unless the
  // picture options ask for two I fields.
  const bool p_second = p.interlace && p.field_coding != 0 && !(p.picture_flags & 1);
  rc->fields_i = p_second ? 1 : 2;
  rc->fields_p = 2 * ((m + n - 1) / m) - rc->fields_i;
  rc->fields_b = 2 * n - rc->fields_p - rc->fields_i;
}

void starting_qps(avce_rate_control* rc, const avce_encoder_param& p) {
  // The intra term of the estimate: the intra model's value at the
  // reference point it was fitted around.
  const double intra_ref = std::pow(0.07898270278808942, 0.8174489931633283) * 7.808812733710772;
  const double g = double(rc_trunc(2.0 * p.gop_length * rc->bits_per_field)) * rc->inv_pixels;
  const double u = rc->fields_b * rc_model_b(32.666666666666664, 30000) +
                   rc->fields_p * rc_model_p1(27, 30000) + rc->fields_i * intra_ref;
  double q = 7.536 * std::log(2000.0) -
             10 * std::log(rc_positive(2 * g / rc_positive(u) * intra_ref)) - 39.643;
  q = std::clamp(q, double(-rc->qp_bd_offset_y), 51.0);
  rc->qp_start[0] = q;
  rc->qp_start[1] = rc_p_qp_from_i(q);
  rc->qp_start[2] = rc_b_qp_from_i(q);
}

void minimum_qps(avce_rate_control* rc, const int32_t* block, bool have_block) {
  for (int t = 0; t < 3; ++t) {
    double v = 0;
    if (have_block) v = block[kBlockMinQp + t] == -1 ? rc->qp_start[t] : block[kBlockMinQp + t];
    rc->qp_type[t] = v + rc->qp_bd_offset_y;
    rc->min_qp_carry[t] = 0;
  }
}

}  // namespace

int32_t rc_init(avce_encoder* e) {
  auto* rc = new (std::nothrow) avce_rate_control{};
  if (!rc) return 1;
  e->rate_model = rc;
  rc->last_display_index = -1;
  const avce_encoder_param& p = e->param;
  const bool have_block = p.rate_control != nullptr;
  const int32_t* block = e->rate_control;
  rc->rc_mode = have_block && block[kBlockMode] ? 1 : 0;
  rc->qp_bd_offset_y = 6 * (p.bit_depth_luma - 8);
  rc->adaptive_off = p.rate_flags & 1;
  // The buffer fills at the rate the stream signals, so the model never
  // counts on more than a decoder is told it gets.
  const int64_t max_rate = std::max<int64_t>(e->hrd_bit_rate, 1);
  rc->bit_rate = max_rate;
  const int64_t average = std::min<int64_t>(p.bit_rate ? p.bit_rate : max_rate, max_rate);
  const double frame_seconds = double(p.frame_rate_den) / double(p.frame_rate_num);
  rc->bits_per_field = double(average) * frame_seconds / 2;
  rc->max_bits_per_field = rc->rc_mode ? double(max_rate) * frame_seconds / 2 : rc->bits_per_field;
  rc->cap_bits_per_field = rc->rc_mode ? std::min(1.5 * rc->bits_per_field, rc->max_bits_per_field)
                                       : rc->max_bits_per_field;
  rc->window = rc->rc_mode ? std::max(block[kBlockWindow], 0) : 0;
  if (rc->window) {
    rc->vbr_base = rc->cap_bits_per_field;
    rc->vbr_slope = (rc->bits_per_field - rc->cap_bits_per_field) * 2 * rc->window;
  }
  const double luma = double(e->coded_width) * e->coded_height;
  const double chroma = double(e->coded_chroma_width) * e->coded_chroma_height;
  rc->inv_pixels = 1.0 / (luma + 2 * chroma);
  rc->qscale = 31.0 / (2 * rc->bits_per_field) * 0.5 / 3;

  int64_t size = p.cpb_initial ? p.cpb_initial : e->hrd_cpb_size;
  size = std::min({size, e->hrd_cpb_size, max_rate});
  rc->buffer_size = std::max<int64_t>(size, 1);
  rc->cpb_margin = rc_trunc(0.03 * double(rc->buffer_size));
  rc->cpb_target = rc_trunc(0.8 * double(rc->buffer_size));
  // A level beyond the buffer cannot be; the model starts full at most.
  rc->initial_level =
      p.rc_buffer_target ? std::min<int64_t>(p.rc_buffer_target, rc->buffer_size) : rc->cpb_target;
  rc->cpb_level = rc->initial_level;
  rc->end_level = p.rc_buffer_reference == -1 ? rc->cpb_target : p.rc_buffer_reference;
  rc->max_bits_idr = e->max_first_au_bits;
  rc->max_bits_field = e->max_au_bits;

  field_counts(rc, p);
  starting_qps(rc, p);
  minimum_qps(rc, block, have_block);
  return 0;
}

void rc_release(avce_encoder* e) {
  delete e->rate_model;
  e->rate_model = nullptr;
}
