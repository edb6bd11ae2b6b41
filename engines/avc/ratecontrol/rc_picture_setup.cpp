// The picture's share of its batch: budget at the batch start, starting
// QPs while the intra model is unlearned, the predicted bits of the rest of
// the batch, and the picture's target and limits.
#include <algorithm>
#include <cmath>

#include "avce_encoder.h"
#include "picture/picture_encoder.h"
#include "ratecontrol/rate_control.h"
#include "ratecontrol/rc_numeric.h"

namespace {

struct TypeQps {
  double q[3];  // I, P, B
};

TypeQps from_intra(double qi) { return {{qi, rc_p_qp_from_i(qi), rc_b_qp_from_i(qi)}}; }

// The value learned from an intra picture is scaled by the ratio of the complexities: 0.5 learned
// at complexity 2000 predicts 0.75 at 3000. Holding both to at least 1 keeps the divisor off zero.
double learned_intra(const avce_rate_control* rc, double k) {
  return rc->model_x[avce_code_intra] * std::max(k, 1.0) /
         std::max(double(rc->model_c[avce_code_intra]), 1.0);
}

// The predicted bits of the remaining fields of the batch.
double predicted_sum(const avce_rate_control* rc, const avce_picture_rc& r, const TypeQps& t) {
  double s = 0;
  // Learned values serve only the fields counted as first, here and for the P and B codes below;
  // the others stay on the generic model.
  for (int32_t i = 0; i < r.i_fields; ++i)
    s += i < r.i_first_fields && rc->model_valid[avce_code_intra]
             ? learned_intra(rc, r.i_complexity[i])
             : rc_model_intra(t.q[0], r.i_complexity[i]);
  for (int32_t code = avce_code_p1; code < avce_field_codes; ++code) {
    const double q = code <= avce_code_p2 ? t.q[1] : t.q[2];
    const double generic = rc_model(code, q, r.mean_complexity);
    if (rc->model_valid[code])
      s += r.first_count[code] * rc->model_x[code] + r.second_count[code] * generic;
    else
      s += (r.first_count[code] + r.second_count[code]) * generic;
  }
  return rc_positive(s);
}

void batch_budget(avce_rate_control* rc, const avce_picture_encoder* pe) {
  // The header may already have opened the next batch: the count is the
  // one this picture's header saw.
  const int64_t fields = pe->rc.batch_fields;
  // Only a quarter of the distance to the target level is made up per batch: a level of 400000
  // against 200000 adds 50000 bits. At the stream's end the whole distance to the end level counts
  // instead.
  double d = double(rc->cpb_level - rc->cpb_target) / 4;
  if (pe->lookahead_empty && rc->end_level) d = double(rc->cpb_level - rc->end_level);
  if (rc->rc_mode == 0) {
    rc->batch_budget = rc_trunc(double(fields) * rc->bits_per_field + d);
    return;
  }
  const double cc = pe->coding_count;
  const double h = rc->max_bits_per_field * double(fields) + d;
  // The gap to the minimum-rate line is spread over v fields, and the batch takes its part. With
  // window 30, cc 40 and 13 fields, v is 20 and the batch takes 13/20 of the gap.
  const double v = std::min<double>(std::max<double>(2.0 * rc->window - cc, double(fields)), 60);
  const double min_budget =
      std::max(0.0, std::min(h, ((cc + v) * rc->vbr_base + rc->vbr_slope - double(rc->bits_total)) *
                                    double(fields) / v));
  rc->batch_min_budget = rc_trunc(min_budget);
  double budget = std::min(h, (cc + double(fields)) * rc->bits_per_field - double(rc->bits_total));
  budget = std::min(budget, double(rc_trunc(rc->cap_bits_per_field * double(fields))));
  // Applied last, so the minimum wins over the average rate and the cap; it was itself held to h
  // above.
  budget = std::max(budget, double(rc->batch_min_budget));
  rc->batch_budget = rc_trunc(budget);
}

// While the intra model is unlearned the virtual buffers start from the
// QP that the generic models give this picture's share.
void starting_buffers(avce_rate_control* rc, const avce_picture_rc& r) {
  const double lo = -rc->qp_bd_offset_y;
  TypeQps t = {{rc->qp_start[0], rc->qp_start[1], rc->qp_start[2]}};
  // The picture's share depends on the QPs and the QPs on the share, so a second round refines the
  // first, which starts from qp_start.
  for (int pass = 0; pass < 2; ++pass) {
    const double rate = 2.0 * double(rc->batch_budget) * rc->inv_pixels / predicted_sum(rc, r, t) *
                        rc_model_intra(t.q[0], r.field_complexity);
    t = from_intra(std::clamp(rc_qp_for_bits(r.field_complexity, rate), lo, 51.0));
  }
  // The inverse of the conversion from d_start to QPs in rc_picture_setup.
  for (int k = 0; k < 3; ++k)
    rc->d_start[k] = rc_trunc((rc->qp_bd_offset_y + t.q[k]) / rc->qscale + 0.5);
}

double field_prediction(const avce_rate_control* rc, const avce_picture_rc& r, const TypeQps& t) {
  const int32_t code = r.field_code;
  if (code == avce_code_intra)
    return rc->model_valid[code] ? learned_intra(rc, r.field_complexity)
                                 : rc_model_intra(t.q[0], r.field_complexity);
  if (rc->model_valid[code]) return rc->model_x[code];
  return rc_model(code, code <= avce_code_p2 ? t.q[1] : t.q[2], r.field_complexity);
}

}  // namespace

void rc_picture_setup(avce_picture_encoder* pe) {
  avce_rate_control* rc = pe->encoder->rate_model;
  avce_picture_rc& r = pe->rc;
  std::lock_guard<std::mutex> hold(rc->lock);
  const bool vbr = rc->rc_mode != 0;
  const int32_t type = rc_type_index(pe->slice_type);
  const int32_t step = pe->field_step;
  // Constant rate derives the level afresh from the totals; variable rate keeps the one
  // rc_picture_end advances. This must precede batch_budget, which reads it.
  if (!vbr)
    rc->cpb_level = rc_trunc(double(pe->coding_count) * rc->bits_per_field +
                             double(rc->initial_level) - double(rc->bits_total));
  if (pe->batch_position == 0) batch_budget(rc, pe);
  // Clearing the flags before the next test makes a reset picture go through starting_buffers with
  // the generic models.
  if (r.reset)
    for (int32_t& v : rc->model_valid) v = 0;
  if (!rc->model_valid[avce_code_intra]) starting_buffers(rc, r);

  TypeQps t;
  for (int k = 0; k < 3; ++k) t.q[k] = double(rc->d_start[k]) * rc->qscale - rc->qp_bd_offset_y;
  const double sum = predicted_sum(rc, r, t);
  const double x = field_prediction(rc, r, t);
  r.rc_d = rc->d_start[type];
  r.rc_min_qp = rc->qp_type[type];
  // The budget left, shared by prediction: 900000 bits with x 1.5, step 2 and sum 4.5 give 600000.
  r.rc_target = rc_trunc(double(rc->batch_budget) * x * step / sum + 0.5);
  if (vbr) {
    const double low = double(rc->batch_min_budget) * x * step / sum;
    if (low > 0) {
      const double ratio = low / double(std::max<int64_t>(r.rc_target, 1));
      // The nearer the target is to the minimum share, the lower the minimum QP: from 25, a ratio
      // of 0.5 gives 20 and a ratio of 1 gives 5.
      r.rc_min_qp = (1 - ratio * ratio) * (r.rc_min_qp - 5) + 5;
      if (r.rc_min_qp > double(r.rc_d) * rc->qscale) r.rc_d = rc_trunc(r.rc_min_qp / rc->qscale);
    }
    r.rc_min = 0;
  } else {
    // Fewer bits than this would leave the buffer above its size once the next fields' bits
    // arrive.
    r.rc_min =
        std::max<int64_t>(0, rc->cpb_level + rc_trunc(rc->bits_per_field * step) - rc->buffer_size);
    r.rc_target = std::max(r.rc_target, 17 * r.rc_min / 16);
  }
  r.rc_target = std::max(r.rc_target, rc_trunc(rc->bits_per_field * step * 0.125));
  const int64_t level_max = (pe->is_idr ? rc->max_bits_idr : rc->max_bits_field) * step;
  r.rc_max = std::min(rc->cpb_level - rc->cpb_margin, level_max);
  // Follows the raises above, so the maximum prevails over them.
  r.rc_target = std::min(r.rc_target, 15 * r.rc_max / 16);
  // A buffer already drained leaves no positive target; aim at one bit.
  r.rc_target = std::max<int64_t>(r.rc_target, 1);
  r.rc_high = rc_trunc(double(r.rc_target) + rc->max_bits_per_field);
  r.rc_end_target = 0;
  if (pe->lookahead_empty && rc->end_level) {
    if (pe->batch_last) {
      const double per = vbr ? rc->max_bits_per_field : rc->bits_per_field;
      r.rc_end_target = rc_trunc(per * step) - rc->end_level + rc->cpb_level;
    } else {
      // rc_pass_check repeats a pass that exceeds the end target, so coding aims one percent
      // lower: 99000 for 100000.
      r.rc_end_target = r.rc_target;
      r.rc_target = rc_trunc(0.99 * double(r.rc_target));
    }
  }
  r.rc_bits_per_mb = double(r.rc_target) / std::max(pe->mb_count, 1);
  r.rc_k = rc->qscale;
  r.rc_pass = 0;
  r.rc_pass_bits = 0;
  r.rc_overflow = 0;

  // Copied under the lock, so the macroblock functions can read them from the picture without
  // taking it.
  r.rc_mode = rc->rc_mode;
  r.qp_bd_offset_y = rc->qp_bd_offset_y;
  r.adaptive_off = rc->adaptive_off;
  r.rc_carry_start = rc->min_qp_carry[type];
  r.cpb_level = rc->cpb_level;
  r.buffer_size = rc->buffer_size;
  r.bit_rate = rc->bit_rate;
  // The access unit keeps room for the zero bytes a short picture gets.
  const int64_t pad = std::max<int64_t>((r.rc_min + 7) / 8, r.rc_end_target / 8);
  r.pad_room = std::clamp<int64_t>(pad, 0, INT32_MAX / 4);
  r.history_pass = -1;
  r.history_count[0] = r.history_count[1] = 0;
}
