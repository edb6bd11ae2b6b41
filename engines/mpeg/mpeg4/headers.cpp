// Start codes and the headers of an MPEG-4 visual stream: visual object
// sequence, visual object, VOL, GOV, VOP, the short video header, user data
// and the video packet header.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "mpeg4/data/v4d_tables.h"
#include "mpeg4/v4d_sprite.h"
#include "mpeg4/v4d_state.h"
#include "mpeg4/v4d_warp.h"
#include "support/dbg.h"

namespace {

// Whole 32-bit start codes: the 24-bit prefix 000001 and the code byte, so each can be compared
// directly with v4d_peek(st, 32).
constexpr uint32_t kVosStart = 0x1B0, kVosEnd = 0x1B1, kUserData = 0x1B2, kGov = 0x1B3,
                   kVoStart = 0x1B5, kVop = 0x1B6;

// The low five bits of the code are the object's id, the low four those of a VOL start below.
bool is_vo_start(uint32_t c) { return c <= 0x11F && c >= 0x100; }
bool is_vol_start(uint32_t c) { return c >= 0x120 && c <= 0x12F; }

void marker(v4d_state* st) { v4d_skip(st, 1); }  // read, not checked

// Bits needed to hold v, at least 1. An increment runs from 0 to resolution - 1, so callers pass
// that: 29999 gives 15 bits, while 0 (a resolution of 1) still gives 1.
int bit_count(int v) {
  int n = 0;
  while (v > 0) {
    ++n;
    v >>= 1;
  }
  return n < 1 ? 1 : n;
}

void skip_user_data_if_present(v4d_state* st) {
  while (v4d_peek(st, 32) == kUserData) v4d_skip_user_data(st);
}

// Values arrive in zigzag order and are stored in raster order. The bytes 8, 17, 0 set the first
// scan position to 8 and the other 63 to 17. A full list of 64 has no closing zero, so none is
// read.
void read_quant_matrix(v4d_state* st, uint8_t* matrix) {
  int last = 0, i = 0;
  for (; i < 64; ++i) {
    int v = int(v4d_read(st, 8));
    if (v == 0) break;
    matrix[v4d_scan_zigzag[i]] = uint8_t(v);
    last = v;
  }
  // A zero ends the list: the rest repeats the last value.
  for (; i < 64; ++i) matrix[v4d_scan_zigzag[i]] = uint8_t(last);
}

// Reads which complexity values later VOP headers carry. Each group opens with a bit that is 0
// when its flags follow; the flags of a skipped group stay 0 from the memset. With a method above
// 1 no flags are read, so read_complexity_values takes no bits.
void read_complexity_header(v4d_state* st) {
  v4d_vol& v = st->vol;
  std::memset(v.complexity_flags, 0, sizeof v.complexity_flags);
  v.complexity_method = int(v4d_read(st, 2));
  if (v.complexity_method > 1) return;
  uint8_t* f = v.complexity_flags;
  auto flags = [&](std::initializer_list<int> which) {
    for (int w : which) f[w] = uint8_t(v4d_read(st, 1));
  };
  if (!v4d_read(st, 1)) flags({0, 1, 2, 3, 4, 5});
  if (!v4d_read(st, 1)) flags({6, 7, 8, 9});
  marker(st);
  if (!v4d_read(st, 1)) flags({10, 11, 12, 13});
  if (!v4d_read(st, 1)) flags({14, 15, 16, 17, 18, 19});
  marker(st);
  if (v.complexity_method == 1 && !v4d_read(st, 1)) flags({20, 21});
}

// Each list gives the stream order of the values for one coding type, which is not numeric order.
// Only flagged entries occupy bits, so a wrong order or flag would shift every later field of the
// VOP header. Entry 13 has 4 bits, the others 8.
void read_complexity_values(v4d_state* st, v4c_picture* pic) {
  static const int kI[] = {0, 1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 20};
  static const int kP[] = {0,  1, 2, 3,  4,  5,  6,  9,  10, 11, 12,
                           13, 7, 8, 14, 15, 17, 18, 19, 20, 21};
  static const int kB[] = {0,  1, 2, 3,  4,  5,  6,  9,  10, 11, 12,
                           13, 7, 8, 14, 15, 17, 18, 19, 16, 20, 21};
  static const int kS[] = {6, 9, 10, 11, 12, 13, 7, 8, 14, 15, 17, 18, 19, 16};
  const int* list = kI;
  int n = 13;
  switch (pic->coding_type) {
    case 1:
      list = kP, n = int(sizeof kP / sizeof *kP);
      break;
    case 2:
      list = kB, n = int(sizeof kB / sizeof *kB);
      break;
    case 3:
      // S-VOPs of global motion carry none of these values.
      if (st->vol.sprite_enable != 1) return;
      list = kS, n = int(sizeof kS / sizeof *kS);
      break;
    default:
      break;
  }
  for (int i = 0; i < n; ++i)
    if (st->vol.complexity_flags[list[i]])
      pic->complexity[list[i]] = uint8_t(v4d_read(st, list[i] == 13 ? 4 : 8));
}

// Reads one warping vector component: a prefix code for the length, that many bits of value, then
// a marker.
int read_warp_code(v4d_state* st) {
  // dmv_length: 00 -> 0, 010..110 -> 1..5, then 1110 -> 6, 11110 -> 7, ...
  int len;
  uint32_t two = v4d_read(st, 2);
  if (two == 0) {
    len = 0;
  } else {
    // A third bit completes the codes 010 to 110, read here as 2 to 6 and mapped to lengths 1 to
    // 5. 111 starts the longer codes, where each further 1 adds one up to 14.
    uint32_t v = (two << 1) | v4d_read(st, 1);
    if (v < 7) {
      len = int(v) - 1;
    } else {
      len = 6;
      while (len < 14 && v4d_read(st, 1)) ++len;
    }
  }
  int code = 0;
  if (len) {
    code = int(v4d_read(st, len));
    // A leading 0 bit means a negative value. With len 3, 100 to 111 are 4 to 7 and 000 to 011 are
    // -7 to -4; smaller magnitudes have shorter lengths.
    if (!(code >> (len - 1))) code = code - (1 << len) + 1;
  }
  marker(st);
  return code;
}

void read_sprite_trajectory(v4d_state* st, v4c_picture* pic) {
  // The count is a 6-bit field and can reach 63, but only four points are kept. The rest are still
  // read, so that the fields after them are found.
  int n = st->vol.warping_points > 4 ? 4 : st->vol.warping_points;
  for (int i = 0; i < st->vol.warping_points; ++i) {
    int du = read_warp_code(st), dv = read_warp_code(st);
    if (i < n) pic->warp_du[i] = du, pic->warp_dv[i] = dv;
  }
}

// Returns the brightness as a percentage, 100 meaning unchanged. Each longer prefix continues
// where the shorter one stops: -16..-1 and 1..16, then out to -48 and 48, then to -112 and 112,
// then 113..624 and 625..1648. A factor of 0 has no code.
int read_brightness(v4d_state* st) {
  int factor;
  if (!v4d_read(st, 1)) {
    int v = int(v4d_read(st, 5));
    factor = v < 16 ? v - 16 : v - 15;
  } else if (!v4d_read(st, 1)) {
    int v = int(v4d_read(st, 6));
    factor = v < 32 ? v - 48 : v - 15;
  } else if (!v4d_read(st, 1)) {
    int v = int(v4d_read(st, 7));
    factor = v < 64 ? v - 112 : v - 15;
  } else if (!v4d_read(st, 1)) {
    factor = 113 + int(v4d_read(st, 9));
  } else {
    factor = 625 + int(v4d_read(st, 10));
  }
  return 100 + factor;
}

// Fills in what follows from the fields read. For 8 bits sample_max is 255 and dc_reset is 128 * 8
// = 1024. Setting seen is what lets v4d_next_header act on VOP start codes.
void finish_vol(v4d_vol& v) {
  // A depth other than 8 is refused when its first picture is allocated;
  // until then the derived values must stay defined for a field of 0.
  const int bits = v.bits < 1 ? 1 : v.bits;
  v.sample_max = (1 << bits) - 1;
  v.dc_reset = (1 << (bits - 1)) * 8;
  if (v.version == 1) {
    v.quarter_sample = 0;
    v.newpred_segment_type = 1;
  } else if (!v.newpred_enable) {
    v.newpred_segment_type = 1;
  }
  v.seen = true;
}

// Builds the VOL that a short-header stream never sends, with fixed values. Width and height stay
// 0 until read_short_vop finds them in a picture header.
void set_short_header(v4d_state* st) {
  v4d_vol& v = st->vol;
  std::memset(&v, 0, sizeof v);
  v.short_header = true;
  v.version = 1;
  v.resolution = 30000;
  v.increment_bits = bit_count(29999);
  v.obmc_disable = 1;
  v.quant_precision = 5;
  v.bits = 8;
  v.complexity_disable = 1;
  v.combined = 1;
  v.chroma_format = 1;
  std::memcpy(v.intra_matrix, v4d_default_intra_matrix, 64);
  std::memcpy(v.inter_matrix, v4d_default_inter_matrix, 64);
  finish_vol(v);
}

// Called with the video object start code already consumed. If no VOL start code follows, the
// stream is taken as short header and nothing is consumed. Otherwise the fields go into a local
// VOL that replaces the current one at the end.
void read_vol(v4d_state* st, int vo_id) {
  uint32_t code = v4d_peek(st, 32);
  st->vol_ever = true;
  if (!is_vol_start(code)) {
    set_short_header(st);
    return;
  }
  v4d_skip(st, 32);
  // The default is the version already in the instance, from v4d_read_vos or an earlier VOL; the
  // VOL's own version field overrides it. It decides below which fields exist.
  int version = st->vol.version ? st->vol.version : 1;
  if (st->vol.short_header) version = 1;
  v4d_vol v;
  std::memset(&v, 0, sizeof v);
  v.vo_id = vo_id;
  v.vol_id = int(code & 15);
  v.version = version;
  v.chroma_format = 1;
  v.quant_precision = 5;
  v.bits = 8;
  v4d_skip(st, 1);  // random_accessible_vol
  v4d_skip(st, 8);  // video_object_type_indication: no object type is refused
  if (v4d_read(st, 1)) {
    v.version = int(v4d_read(st, 4));
    v4d_skip(st, 3);
  }
  if (v4d_read(st, 4) == 15) {
    v.par_width = int(v4d_read(st, 8));
    v.par_height = int(v4d_read(st, 8));
  }
  if (v4d_read(st, 1)) {
    v.chroma_format = int(v4d_read(st, 2));
    v4d_skip(st, 1);  // low_delay
    if (v4d_read(st, 1)) {
      // vbv_parameters: three values of two halves, each followed by a marker.
      static const int kHalves[6] = {15, 15, 15, 3, 11, 15};
      for (int h : kHalves) {
        v4d_skip(st, h);
        marker(st);
      }
    }
  }
  v.shape = int(v4d_read(st, 2));
  marker(st);
  v.resolution = int(v4d_read(st, 16));
  v.increment_bits = bit_count(v.resolution - 1);
  marker(st);
  if (v4d_read(st, 1)) v4d_skip(st, v.increment_bits);  // fixed_vop_time_increment
  if (v.shape == 2) {
    if (v.version != 1 && v4d_read(st, 1)) v4d_skip(st, 20);
    v4d_skip(st, 1);  // resync_marker_disable
  } else {
    if (v.shape == 0) {
      marker(st);
      v.width = int(v4d_read(st, 13));
      marker(st);
      v.height = int(v4d_read(st, 13));
      marker(st);
    }
    v.interlaced = int(v4d_read(st, 1));
    v.obmc_disable = int(v4d_read(st, 1));
    // Version 1 has a single bit here, so global motion (value 2) can only be signalled by other
    // versions.
    v.sprite_enable = int(v4d_read(st, v.version == 1 ? 1 : 2));
    if (v.sprite_enable) {
      if (v.sprite_enable == 1) {
        auto coord = [&]() {
          int c = int(v4d_read(st, 13));
          marker(st);
          // A 13-bit two's complement number: 8191 becomes -1 and 4096 becomes -4096.
          return c > 4095 ? c - 8192 : c;
        };
        v.sprite_width = int(v4d_read(st, 13));
        marker(st);
        v.sprite_height = int(v4d_read(st, 13));
        marker(st);
        v.sprite_left = coord();
        v.sprite_top = coord();
      }
      v.warping_points = int(v4d_read(st, 6));
      v.warping_accuracy = int(v4d_read(st, 2));
      v.brightness_change = int(v4d_read(st, 1));
      if (v.sprite_enable != 2) v.low_latency_sprite = int(v4d_read(st, 1));
    }
    if (v.version != 1 && v.shape != 0) v4d_skip(st, 1);  // sadct_disable
    if (v4d_read(st, 1)) {
      v.quant_precision = int(v4d_read(st, 4));
      v.bits = int(v4d_read(st, 4));
    }
    v.quant_type = int(v4d_read(st, 1));
    // The defaults go in first, because each matrix has its own load bit and may be left out.
    std::memcpy(v.intra_matrix, v4d_default_intra_matrix, 64);
    std::memcpy(v.inter_matrix, v4d_default_inter_matrix, 64);
    if (v.quant_type) {
      if (v4d_read(st, 1)) read_quant_matrix(st, v.intra_matrix);
      if (v4d_read(st, 1)) read_quant_matrix(st, v.inter_matrix);
    }
    if (v.version != 1) v.quarter_sample = int(v4d_read(st, 1));
    v.complexity_disable = int(v4d_read(st, 1));
    if (!v.complexity_disable) {
      st->vol = v;  // the complexity header writes into the instance's VOL
      read_complexity_header(st);
      std::memcpy(v.complexity_flags, st->vol.complexity_flags, sizeof v.complexity_flags);
      v.complexity_method = st->vol.complexity_method;
    }
    v4d_skip(st, 1);  // resync_marker_disable: resync markers are always looked for
    v.data_partitioned = int(v4d_read(st, 1));
    if (v.data_partitioned) v.reversible_vlc = int(v4d_read(st, 1));
    if (v.version != 1) {
      v.newpred_enable = int(v4d_read(st, 1));
      if (v.newpred_enable) {
        v4d_skip(st, 2);
        v.newpred_segment_type = int(v4d_read(st, 1));
      }
      v.reduced_resolution_enable = int(v4d_read(st, 1));
    }
    v.scalability = int(v4d_read(st, 1));
    if (v.scalability) {
      v.hierarchy_type = int(v4d_read(st, 1));
      v4d_skip(st, 4 + 1 + 20);
      v.enhancement_type = int(v4d_read(st, 1));
      if (v.shape != 0 && v.hierarchy_type == 0) v4d_skip(st, 2 + 20);
    }
  }
  v.combined = v.data_partitioned ? 0 : 1;
  v4d_skip_stuffing(st);
  skip_user_data_if_present(st);
  finish_vol(v);
  // A refusal is decided only after the whole header is read, so the input stands behind it and
  // v4d_next_header can go on. A resolution of 0 must not get through: ticks divides by it.
  if (v.shape != 0) {
    v.refused = true;
    dbg_printf("mpeg4: VOL of shape %d is not decoded; its VOPs are skipped\n", v.shape);
  } else if (v.resolution == 0) {
    v.refused = true;
    dbg_printf("mpeg4: VOL without a time increment resolution; its VOPs are skipped\n");
  }
  if (!v.refused && (v.quant_precision < 3 || v.quant_precision > 9)) {
    // Stored first, because v4d_fatal_error throws and the assignment at the end is not reached.
    st->vol = v;
    v4d_fatal_error(st, "quant_precision out of range\n");
  }
  st->vol = v;
}

void read_gov(v4d_state* st) {
  v4d_skip(st, 32);
  int h = int(v4d_read(st, 5)), m = int(v4d_read(st, 6));
  marker(st);
  int s = int(v4d_read(st, 6));
  // Both time bases are set, so B-VOPs, which count from base_prev, also start from the new time.
  // 01:02:03 gives 3723 seconds.
  st->base_prev = st->base_cur = int64_t(h) * 3600 + m * 60 + s;
  v4d_skip(st, 2);  // closed_gov, broken_link
  v4d_skip_stuffing(st);
  skip_user_data_if_present(st);
}

// Time in units of 1/27000000 second. The product is formed in 64 bits before the division: an
// increment of 1001 at resolution 30000 gives 900900.
int64_t ticks(int64_t seconds, int increment, int resolution) {
  return seconds * 27000000 + int64_t(increment) * 27000000 / resolution;
}

}  // namespace

// Reads a VOP header into a zeroed picture, with the start code still in the input. Which fields
// are present depends on the VOL and on the fields before, so the order of the reads is the
// stream's syntax. Fields that are not read keep their zero.
void v4d_read_vop(v4d_state* st, v4c_picture* pic) {
  const v4d_vol& v = st->vol;
  v4d_skip(st, 32);
  pic->coding_type = uint8_t(v4d_read(st, 2));
  int64_t modulo = 0;
  while (v4d_read(st, 1)) {
    // A run this long is damage: the excess is not counted.
    if (modulo < v4d_modulo_cap) ++modulo;
  }
  marker(st);
  int increment = int(v4d_read(st, v.increment_bits));
  // The VOP that carries the static sprite itself: its time is counted from 0 and leaves the
  // stream's time bases alone.
  bool initial_sprite = v.sprite_enable == 1 && pic->coding_type != 3;
  int64_t seconds;
  if (initial_sprite) {
    seconds = modulo;
  } else if (pic->coding_type != 2) {
    // The base moves on with every VOP that is not a B-VOP, and base_prev keeps the value before
    // the move. With base_cur 10, a P-VOP with modulo 1 is at second 11; a B-VOP after it with
    // modulo 0 is at second 10, ahead of it in display order.
    st->base_prev = st->base_cur;
    st->base_cur += modulo;
    seconds = st->base_prev + modulo;
  } else {
    seconds = st->base_prev + modulo;
  }
  pic->time = ticks(seconds, increment, v.resolution);
  marker(st);
  pic->coded = uint8_t(v4d_read(st, 1));
  // Nothing more follows for a VOP that is not coded; handle_parsed shows a copy of a reference
  // instead.
  if (!pic->coded) return;
  if (v.newpred_enable) {
    // The id is three bits longer than the time increment, at most 15: 15 increment bits would
    // give 18 and are cut to 15.
    int n = v.increment_bits + 3 > 15 ? 15 : v.increment_bits + 3;
    pic->vop_id = int(v4d_read(st, n));
    if (v4d_read(st, 1)) pic->vop_id_for_prediction = int(v4d_read(st, n));
    marker(st);
  }
  pic->shape_coding_type = pic->coding_type == 0 ? 0 : 1;
  if (v.shape != 2) {
    if (pic->coding_type == 1 || (pic->coding_type == 3 && v.sprite_enable == 2))
      pic->rounding_type = uint8_t(v4d_read(st, 1));
    if (v.reduced_resolution_enable && v.shape == 0 && pic->coding_type <= 1)
      pic->reduced_resolution = uint8_t(v4d_read(st, 1));
  }
  if (v.shape != 0) {
    if (!(v.sprite_enable == 1 && initial_sprite)) {
      pic->width = int(v4d_read(st, 13));
      marker(st);
      pic->height = int(v4d_read(st, 13));
      marker(st);
      pic->horizontal_ref = int(v4d_read(st, 13));
      marker(st);
      pic->vertical_ref = int(v4d_read(st, 13));
      marker(st);
    }
    if (v.scalability && v.enhancement_type) pic->background_composition = uint8_t(v4d_read(st, 1));
    pic->change_conv_ratio_disable = uint8_t(v4d_read(st, 1));
    pic->constant_alpha = uint8_t(v4d_read(st, 1));
    if (pic->constant_alpha) pic->constant_alpha_value = uint8_t(v4d_read(st, 8));
  }
  if (v.shape != 2) {
    if (!v.complexity_disable) read_complexity_values(st, pic);
    pic->intra_dc_vlc_thr = uint8_t(v4d_read(st, 3));
    if (v.interlaced) {
      pic->top_field_first = uint8_t(v4d_read(st, 1));
      pic->alternate_vertical_scan = uint8_t(v4d_read(st, 1));
    }
  }
  pic->brightness = 100;
  if (pic->coding_type == 3 && v.sprite_enable) {
    if (v.warping_points) read_sprite_trajectory(st, pic);
    if (v.brightness_change) pic->brightness = read_brightness(st);
    if (v.sprite_enable == 1) {
      if (v.low_latency_sprite) v4d_read_sprite_pieces(st, pic);
      // A static sprite VOP has no quantiser or motion range. An S-VOP of global motion goes on
      // and reads both, like a P-VOP.
      return;
    }
  }
  if (v.shape == 2) return;
  pic->quant = uint8_t(v4d_read(st, v.quant_precision));
  if (pic->coding_type != 0) pic->fcode_forward = uint8_t(v4d_read(st, 3));
  if (pic->coding_type == 2) pic->fcode_backward = uint8_t(v4d_read(st, 3));
  if (v.shape != 0 && pic->coding_type != 0) pic->shape_coding_type = uint8_t(v4d_read(st, 1));
}

namespace {

// 0 picture, 1 end of the sequence.
int read_short_vop(v4d_state* st, v4c_picture* pic) {
  // Looks for a 22-bit picture start, first at the current position and then at byte boundaries.
  for (;;) {
    uint32_t v = v4d_peek(st, 22);
    if (v == 0x20) break;
    if (v == 0x3F) {
      // The end marker ends the stream as a sequence end does.
      v4d_skip(st, 22);
      v4d_byte_align(st);
      return 1;
    }
    // A sequence end code counts only at a byte boundary once the input has ended; before that the
    // search steps over it.
    if (st->input_ended && v4d_bits_to_boundary(st) == 0 && v4d_peek(st, 32) == kVosEnd) return 1;
    // Not a picture: search byte by byte for the next picture start.
    v4d_byte_align(st);
    v4d_skip(st, 8);
  }
  v4d_skip(st, 22);
  int tr = int(v4d_read(st, 8));
  // The temporal reference has 8 bits, so a smaller value than the last one means it wrapped: 250
  // followed by 4 is taken as 260. One unit is 27027000000 / 30000 = 900900 ticks.
  if (tr < st->tr_last) ++st->tr_wraps;
  st->tr_last = tr;
  pic->time = (int64_t(tr) + 256 * int64_t(st->tr_wraps)) * 27027000000LL / st->vol.resolution;
  v4d_skip(st, 5);
  int format = int(v4d_read(st, 3));
  static const int kSizes[8][2] = {{0, 0},     {128, 96},    {176, 144}, {352, 288},
                                   {704, 576}, {1408, 1152}, {0, 0},     {0, 0}};
  // A format without a size here ends decoding: v4d_next_header drops the picture and main_loop
  // stops on io_end, without the flush that a result of 1 brings.
  if (kSizes[format][0] == 0) {
    st->pub.flags |= io_end;
    return 2;
  }
  // The size must go into the VOL too, since v4d_init_grid copies the VOL's size back into the
  // picture.
  st->vol.width = pic->width = kSizes[format][0];
  st->vol.height = pic->height = kSizes[format][1];
  pic->coding_type = uint8_t(v4d_read(st, 1));
  v4d_skip(st, 4);
  pic->quant = uint8_t(v4d_read(st, 5));
  v4d_skip(st, 1);
  v4d_skip(st, 1);  // pei: supplemental data is not supported
  pic->coded = 1;
  pic->fcode_forward = pic->coding_type ? 1 : 0;
  return 0;
}

}  // namespace

void v4d_skip_user_data(v4d_state* st) {
  v4d_skip(st, 32);
  // Stops in front of the next start code prefix, also when the user data
  // is empty.
  v4d_skip_to_prefix(st);
}

// Reads the optional sequence and object headers. At a code that does not match it returns without
// consuming it, leaving it to v4d_next_header. A version found here becomes the default for
// read_vol.
void v4d_read_vos(v4d_state* st) {
  if (v4d_peek(st, 32) != kVosStart) return;
  v4d_skip(st, 32 + 8);
  skip_user_data_if_present(st);
  if (v4d_peek(st, 32) != kVoStart) return;
  v4d_skip(st, 32);
  if (v4d_read(st, 1)) {
    st->vol.version = int(v4d_read(st, 4));
    v4d_skip(st, 3);
  }
  int type = int(v4d_read(st, 4));
  if ((type == 1 || type == 2) && v4d_read(st, 1)) {
    v4d_skip(st, 4);
    if (v4d_read(st, 1)) v4d_skip(st, 24);
  }
  v4d_skip_to_prefix(st);
  skip_user_data_if_present(st);
}

// Handles one header per call and returns 1 at the end of the sequence, else 0. A 0 does not
// promise a picture: after a VOL or GOV st->parsed is still null, and main_loop calls again.
int v4d_next_header(v4d_state* st) {
  for (;;) {
    if (st->vol.short_header) {
      v4c_picture* pic = v4c_new(st);
      // The picture is owned by st->parsed while its header is read, so drop_all can release it if
      // a fatal error breaks off the read.
      st->parsed = pic;
      int r = read_short_vop(st, pic);
      if (r == 0) {
        v4d_init_grid(st, pic);
        return 0;
      }
      st->parsed = nullptr;
      v4c_release(pic);
      if (r == 1) st->sequence_end = true;
      return r == 1 ? 1 : 0;
    }
    uint32_t code = v4d_peek(st, 32);
    if (is_vo_start(code)) {
      v4d_skip(st, 32);
      read_vol(st, int(code & 31));
      // The old sprite belongs to the VOL just replaced. It has to go before a new one is decoded,
      // and also when the new VOL uses none.
      v4c_release(st->sprite);
      st->sprite = nullptr;
      if (st->vol.sprite_enable == 1 && !st->vol.refused) v4d_decode_initial_sprite(st);
      return 0;
    }
    if (code == kVosEnd) {
      st->sequence_end = true;
      return 1;
    }
    if (code == kGov) {
      read_gov(st);
      return 0;
    }
    if (code == kVop && st->vol.seen && st->vol.refused) {
      v4d_skip(st, 32);  // a refused VOL's VOP: its data is skipped
      continue;
    }
    if (code == kVop && st->vol.seen) {
      v4c_picture* pic = v4c_new(st);
      st->parsed = pic;
      v4d_read_vop(st, pic);
      v4d_init_grid(st, pic);
      return 0;
    }
    // Other codes, and a VOP before the first VOL, are passed a byte at a time until a known start
    // code lines up.
    v4d_skip(st, 8);
  }
}

// Returns the macroblock number as coded, with no comparison against mb_count. It can be larger:
// 99 macroblocks take 7 bits, which reach 127. The quantiser goes to st->quant for the macroblocks
// that follow.
int v4d_read_packet_header(v4d_state* st, v4c_picture* pic) {
  const v4d_vol& v = st->vol;
  int mb = int(v4d_read(st, pic->mb_number_bits));
  if (v.shape != 2) {
    // A zero quantiser is damage; it would divide by zero in prediction.
    st->quant = int(v4d_read(st, v.quant_precision));
    if (st->quant < 1) st->quant = 1;
  }
  if (v.shape == 0 && v4d_read(st, 1)) {
    // The header extension repeats the VOP's values; they are dropped.
    while (v4d_read(st, 1)) {
    }
    marker(st);
    v4d_skip(st, v.increment_bits);
    marker(st);
    int type = int(v4d_read(st, 2));
    v4d_skip(st, 3);
    // The trajectory is not dropped like the other repeated values: it overwrites the picture's
    // warp vectors.
    if (type == 3 && v.sprite_enable == 2 && v.warping_points) {
      read_sprite_trajectory(st, pic);
      // The packet's macroblocks follow the new trajectory.
      if (pic->coding_type == 3) v4d_warp_setup(st, pic);
    }
    // The conditions and widths mirror v4d_read_vop, but use the repeated coding type, since that
    // decides which fields were written here.
    if (v.reduced_resolution_enable && type <= 1) v4d_skip(st, 1);
    if (type != 0) v4d_skip(st, 3);
    if (type == 2) v4d_skip(st, 3);
  }
  return mb;
}
