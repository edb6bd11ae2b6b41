// After a picture is accepted: the model learns the complexity the picture
// showed, and the stream totals and budgets take its bits.
#include <algorithm>

#include "avce_encoder.h"
#include "picture/picture_encoder.h"
#include "ratecontrol/rate_control.h"
#include "ratecontrol/rc_numeric.h"

namespace {

// The mean QP in the scale the learning curve was fitted on: P and B
// pictures' QPs mapped back to the I QP they go with.
double curve_position(int32_t type, double qa) {
  if (type == 1) return qa <= 16 ? qa * 0.9375 : qa - 1;
  if (type == 2) return qa > 10 ? (qa - 10) * 30 / 42.5 + 10 : qa;
  return qa;
}

}  // namespace

void rc_picture_end(avce_picture_encoder* pe) {
  avce_rate_control* rc = pe->encoder->rate_model;
  avce_picture_rc& r = pe->rc;
  std::lock_guard<std::mutex> hold(rc->lock);
  const int32_t type = rc_type_index(pe->slice_type);
  const double qa = double(r.rc_qp_sum) / std::max(pe->mb_count, 1) - r.qp_bd_offset_y;
  const double bits = double(r.rc_written_bits) * (pe->field_pic ? 2 : 1);
  const double bpp = bits * rc->inv_pixels;
  const int32_t code = r.field_code;
  rc->model_x[code] = rc_end_poly(curve_position(type, qa)) * bpp;
  rc->model_valid[code] = 1;
  rc->model_c[code] = r.field_complexity;
  rc->d_start[type] = r.rc_d;
  rc->min_qp_carry[type] = r.rc_carry;
  rc->bits_total += r.picture_bits;
  rc->bytes_total += pe->bitstream_size;
  rc->slice_bytes_total += r.bits_written / 8;
  rc->batch_budget -= r.picture_bits;
  rc->batch_min_budget -= r.picture_bits;
  if (rc->rc_mode)
    rc->cpb_level =
        std::min(rc->cpb_level + rc_trunc(pe->field_step * rc->max_bits_per_field) - r.picture_bits,
                 rc->buffer_size);
}
