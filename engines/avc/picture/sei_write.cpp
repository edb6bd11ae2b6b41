/*
 * Builds the payloads of the buffering period and picture timing messages in a local bit writer,
 * aligns them, and wraps each as a complete message in the caller's buffer, returning its length
 * in bytes. Both read the HRD settings of the picture's parameter set, which fix the width of
 * every delay field; without HRD parameters the timing payload has no delays.
 */
#include "picture/sei_write.h"

#include <algorithm>

#include "avce_encoder.h"
#include "picture/picture_encoder.h"
#include "picture/stages.h"

namespace {

uint32_t low_bits(int64_t v, int32_t length) {
  // Fixed-length fields carry their value modulo 2^length, so a wide value
  // cannot spill into the fields after it.
  return uint32_t(uint64_t(v) & ((uint64_t(1) << length) - 1));
}

void put_bits(avce_bit_writer* w, uint32_t v, int32_t n) {
  if (n > 25)
    bs_put_long(w, v, n);
  else
    bs_put(w, v, n);
}

// Both values are in 90 kHz ticks and add up to the time a full buffer takes to drain. With
// 1000000 buffer bits, 600000 of them filled, at 2000000 bit/s, full is 45000, delay 27000 and
// offset 18000.
void initial_delays(avce_bit_writer* w, const avce_picture_encoder* pe, const avce_hrd& h) {
  avce_buffer_state b = avce_stages.rc_buffer_state(pe);
  int64_t rate = b.bit_rate > 0 ? b.bit_rate : 1;
  int64_t full = b.buffer_bits * 90000 / rate;
  // The standard allows no initial delay of 0, nor one beyond a full buffer.
  int64_t delay =
      std::clamp<int64_t>(b.fullness_bits * 90000 / rate, 1, std::max<int64_t>(full, 1));
  int64_t offset = std::max<int64_t>(full - delay, 0);
  const int32_t n = h.initial_cpb_removal_delay_length;
  put_bits(w, low_bits(delay, n), n);
  put_bits(w, low_bits(offset, n), n);
}

// The size goes out as a run of 0xFF bytes and a remainder below 255: 300 becomes FF 2D, and 255
// becomes FF 00. The closing 0x80 is the stop bit with its alignment zeros.
int32_t wrap_message(uint8_t* buffer, int32_t type, const uint8_t* payload, int32_t size) {
  int32_t n = 0;
  buffer[n++] = uint8_t(type);
  int32_t rest = size;
  while (rest >= 255) {
    buffer[n++] = 0xFF;
    rest -= 255;
  }
  buffer[n++] = uint8_t(rest);
  for (int32_t i = 0; i < size; ++i) buffer[n++] = payload[i];
  buffer[n++] = 0x80;
  return n;
}

}  // namespace

int32_t sei_buffering_period_write(uint8_t* buffer, const avce_picture_encoder* pe) {
  uint8_t payload[bs_buffer_bytes(avce_sei_max_bytes)];
  avce_bit_writer w;
  bs_init(&w, payload, sizeof(payload));
  const avce_sps& s = pe->sps;
  bs_put_ue(&w, uint32_t(s.seq_parameter_set_id));
  if (s.vui_parameters_present_flag) {
    if (s.vui.nal_hrd_parameters_present_flag) initial_delays(&w, pe, s.vui.nal_hrd);
    if (s.vui.vcl_hrd_parameters_present_flag) initial_delays(&w, pe, s.vui.vcl_hrd);
  }
  bs_align_if_needed(&w);
  return wrap_message(buffer, 0, payload, w.byte_pos);
}

int32_t sei_picture_timing_write(uint8_t* buffer, const avce_picture_encoder* pe) {
  uint8_t payload[bs_buffer_bytes(avce_sei_max_bytes)];
  avce_bit_writer w;
  bs_init(&w, payload, sizeof(payload));
  const avce_sps& s = pe->sps;
  const avce_vui& v = s.vui;
  if (s.vui_parameters_present_flag &&
      (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag)) {
    // One pair of delays serves both HRDs, so the VCL lengths are used when both are present.
    const avce_hrd& h = v.vcl_hrd_parameters_present_flag ? v.vcl_hrd : v.nal_hrd;
    const avce_encoder* e = pe->encoder;
    int64_t cpb_delay = int64_t(pe->coding_count) - e->last_bp_count;
    int64_t dpb_delay = int64_t(pe->poc) + e->dts_offset - pe->coding_count;
    put_bits(&w, low_bits(cpb_delay, h.cpb_removal_delay_length), h.cpb_removal_delay_length);
    put_bits(&w, low_bits(dpb_delay, h.dpb_output_delay_length), h.dpb_output_delay_length);
  }
  bs_align_if_needed(&w);
  return wrap_message(buffer, 1, payload, w.byte_pos);
}
