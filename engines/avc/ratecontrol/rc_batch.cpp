// The header's steps: each new batch lists its fields' model codes and
// complexities; each picture counts what is left of its batch.
#include <algorithm>

#include "avce_encoder.h"
#include "input/picture.h"
#include "input/queue.h"
#include "picture/picture_encoder.h"
#include "ratecontrol/rate_control.h"

namespace {

// Whether the picture shown at `index` is a reference: from the batch, or
// for the one just before it, from the previous batch.
struct Neighbours {
  const avce_encoder* e;
  int32_t last_index, last_reference;
  int32_t reference(int32_t index) const {
    for (int32_t i = 0; i < e->batch_size; ++i) {
      const avce_input_picture* p = e->input_queue->coding_order[i];
      if (p->frame_index == index) return p->is_reference;
    }
    return index == last_index ? last_reference : 0;
  }
};

int32_t field_code_of(const avce_input_picture* in, int32_t field, const Neighbours& n) {
  const int32_t type = field ? in->slice_type2 : in->slice_type;
  if (type == 2) return avce_code_intra;
  if (in->field_coded != 1) return type == 0 ? avce_code_p1 : avce_code_b;
  if (type == 0) {
    if (field == 0 && !n.reference(in->frame_index - 1)) return avce_code_p1;
    return avce_code_p2;
  }
  // A B field whose neighbouring field in display order belongs to a
  // reference picture.
  const int32_t side = field == 0 ? in->frame_index - 1 : in->frame_index + 1;
  return n.reference(side) ? avce_code_b_near : avce_code_b;
}

int32_t field_complexity_of(const avce_input_picture* in, int32_t field) {
  const int32_t type = field ? in->slice_type2 : in->slice_type;
  if (in->slice_type == 2 && type == 2) return field ? in->activity2 : in->activity;
  return field ? in->complexity2 : in->complexity;
}

}  // namespace

void rc_batch_start(avce_encoder* e) {
  avce_rate_control* rc = e->rate_model;
  std::lock_guard<std::mutex> hold(rc->lock);
  const int32_t frames = std::min(e->batch_size, avce_rc_batch_fields / 2);
  // The pictures' own links to their display-order neighbours may point at
  // pictures already released, so neighbours are found by display index.
  const Neighbours n{e, rc->last_display_index, rc->last_display_reference};
  for (int32_t i = 0; i < frames; ++i) {
    const avce_input_picture* in = e->input_queue->coding_order[i];
    for (int32_t f = 0; f < 2; ++f) {
      rc->field_code[2 * i + f] = uint8_t(field_code_of(in, f, n));
      rc->field_complexity[2 * i + f] = field_complexity_of(in, f);
      rc->field_new_segment[2 * i + f] = in->scene_cut != 0;
    }
  }
  rc->batch_fields = 2 * frames;
  for (int32_t i = 0; i < frames; ++i) {
    const avce_input_picture* in = e->input_queue->coding_order[i];
    if (in->frame_index > rc->last_display_index) {
      rc->last_display_index = in->frame_index;
      rc->last_display_reference = in->is_reference;
    }
  }
  rc->batch_reset = 0;
}

void rc_picture_start(avce_picture_encoder* pe) {
  avce_rate_control* rc = pe->encoder->rate_model;
  avce_picture_rc& r = pe->rc;
  std::lock_guard<std::mutex> hold(rc->lock);
  const int32_t pos = std::clamp(pe->encoder->batch_field, 0, std::max(rc->batch_fields - 1, 0));
  pe->batch_position = pe->encoder->batch_field;
  r.batch_fields = rc->batch_fields;
  r.field_code = rc->field_code[pos];
  r.field_complexity = rc->field_complexity[pos];
  r.new_segment = rc->field_new_segment[pos];
  for (int32_t c = 0; c < avce_field_codes; ++c) r.first_count[c] = r.second_count[c] = 0;
  r.i_fields = r.i_first_fields = 0;
  int64_t other_sum = 0;
  int32_t others = 0;
  bool second = false;
  for (int32_t f = pos; f < rc->batch_fields; ++f) {
    second = second || rc->field_new_segment[f];
    const int32_t code = rc->field_code[f];
    ++(second ? r.second_count : r.first_count)[code];
    if (code == avce_code_intra) {
      r.i_complexity[r.i_fields++] = rc->field_complexity[f];
      if (!second) ++r.i_first_fields;
    } else {
      other_sum += rc->field_complexity[f];
      ++others;
    }
  }
  // An I-only batch has no other fields to average.
  r.mean_complexity = others ? double(other_sum) / others : 1.0;
  r.reset = 0;
  if (pe->slice_type == 2 && r.new_segment && !rc->batch_reset) {
    rc->batch_reset = 1;
    r.reset = 1;
  }
}
