// What the buffering period tells a decoder: the modelled fullness before
// the picture, the model's buffer and the rate it fills at.
#include "picture/picture_encoder.h"
#include "picture/stages.h"
#include "ratecontrol/rate_control.h"

avce_buffer_state rc_buffer_report(const avce_picture_encoder* pe) {
  avce_buffer_state b;
  b.fullness_bits = pe->rc.cpb_level;
  b.buffer_bits = pe->rc.buffer_size;
  b.bit_rate = pe->rc.bit_rate;
  return b;
}
