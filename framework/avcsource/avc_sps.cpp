/*
 * Walks the NAL units of an Annex B range, strips their escape bytes and reads the SPS and
 * pic_timing SEI bit by bit into fixed-size records. Each unit is parsed into a local record and
 * copied to the job's globals only when the whole read succeeds, so a parsed flag never stands
 * beside half a record. pic_timing can't be read alone: its field widths come from the SPS, which
 * therefore has to come first in the unit. The globals are cleared at each parse, so use them
 * before the next one. The single-NAL parser and the slice check work on the caller's record and
 * leave the globals alone.
 */
#include "avcsource/avc_sps.h"

#include <cstring>
#include <vector>

#include "avcsource/nal_bit_reader.h"
#include "avcsource/nal_scan.h"
#include "avcsource/sei_messages.h"

AvcSpsInfo gAvcSps;
int32_t gAvcSpsParsed = 0;
AvcPicTiming gAvcPicTiming;
int32_t gAvcPicTimingParsed = 0;

namespace {

// offset_for_ref_frame has 256 entries, so a cycle of 255 fills indices 0 to 254.
constexpr uint32_t kMaxRefFramesInCycle = 255;
// The HRD arrays hold 32 entries, and the count is stored minus one, so 31 is the last valid
// index.
constexpr uint32_t kMaxCpbCountMinus1 = 31;

// Profiles whose SPS carries the chroma format, bit depths and scaling
// matrices (all High profiles and the MVC and SVC ones).
bool HasChromaFields(uint8_t profile) {
  // The extra fields sit in the middle of the SPS. A profile on the wrong side of this list would
  // shift each field read after seq_parameter_set_id.
  switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
    case 144:
      return true;
    default:
      return false;
  }
}

// Entries are coded as differences from the one before, starting from 8. Once next becomes 0 no
// more bits are read and the rest of the list repeats the last value. A first delta of -8 gives
// next 0 at once: useDefault[0] is set and the list is filled with 8.
void ReadScalingList(NalBitReader* r, uint8_t* list, uint8_t* useDefault, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      const int32_t delta = NalReadSe(r);
      // The 64-bit sum can't overflow, and the second modulo brings a negative remainder back into
      // 0 to 255. With last 8 and delta -300 the first remainder is -36 and the result 220.
      next = int((last + int64_t(delta) + 256) % 256 + 256) % 256;
      // Only entry 0 can be set; it marks the whole list as replaced by the default one.
      useDefault[j] = (j == 0 && next == 0) ? 1 : 0;
    }
    list[j] = uint8_t(next == 0 ? last : next);
    last = list[j];
  }
}

// False when a count exceeds the record's arrays.
bool ReadHrd(NalBitReader* r, AvcHrdParameters* h) {
  const uint32_t count = NalReadUe(r);
  // Tested before anything is stored, since the loop below writes count + 1 entries.
  if (count > kMaxCpbCountMinus1) return false;
  h->cpb_cnt_minus1 = uint8_t(count);
  h->bit_rate_scale = uint8_t(NalReadBits(r, 4));
  h->cpb_size_scale = uint8_t(NalReadBits(r, 4));
  for (uint32_t i = 0; i <= count; ++i) {
    h->bit_rate_value_minus1[i] = NalReadUe(r);
    h->cpb_size_value_minus1[i] = NalReadUe(r);
    h->cbr_flag[i] = uint8_t(NalReadBits(r, 1));
  }
  // These three lengths are stored minus one, so a stored 23 means a field of 24 bits.
  // ReadPicTiming adds the one back.
  h->initial_cpb_removal_delay_length_minus1 = uint8_t(NalReadBits(r, 5));
  h->cpb_removal_delay_length_minus1 = uint8_t(NalReadBits(r, 5));
  h->dpb_output_delay_length_minus1 = uint8_t(NalReadBits(r, 5));
  // Stored as it is, without the minus one: 0 means that the clock time stamps carry no offset.
  h->time_offset_length = uint8_t(NalReadBits(r, 5));
  return true;
}

bool ReadVui(NalBitReader* r, AvcSpsInfo* s) {
  s->aspect_ratio_info_present_flag = uint8_t(NalReadBits(r, 1));
  if (s->aspect_ratio_info_present_flag) {
    s->aspect_ratio_idc = uint8_t(NalReadBits(r, 8));
    // 255 is the extended aspect ratio code, the one case in which the width and height follow
    // explicitly.
    if (s->aspect_ratio_idc == 255) {
      s->sar_width = uint16_t(NalReadBits(r, 16));
      s->sar_height = uint16_t(NalReadBits(r, 16));
    }
  }
  s->overscan_info_present_flag = uint8_t(NalReadBits(r, 1));
  if (s->overscan_info_present_flag) s->overscan_appropriate_flag = uint8_t(NalReadBits(r, 1));
  s->video_signal_type_present_flag = uint8_t(NalReadBits(r, 1));
  if (s->video_signal_type_present_flag) {
    s->video_format = uint8_t(NalReadBits(r, 3));
    s->video_full_range_flag = uint8_t(NalReadBits(r, 1));
    s->colour_description_present_flag = uint8_t(NalReadBits(r, 1));
    if (s->colour_description_present_flag) {
      s->colour_primaries = uint8_t(NalReadBits(r, 8));
      s->transfer_characteristics = uint8_t(NalReadBits(r, 8));
      s->matrix_coefficients = uint8_t(NalReadBits(r, 8));
    }
  }
  s->chroma_loc_info_present_flag = uint8_t(NalReadBits(r, 1));
  if (s->chroma_loc_info_present_flag) {
    s->chroma_sample_loc_type_top_field = uint8_t(NalReadUe(r));
    s->chroma_sample_loc_type_bottom_field = uint8_t(NalReadUe(r));
  }
  s->timing_info_present_flag = uint8_t(NalReadBits(r, 1));
  if (s->timing_info_present_flag) {
    s->num_units_in_tick = NalReadBits(r, 32);
    s->time_scale = NalReadBits(r, 32);
    s->fixed_frame_rate_flag = uint8_t(NalReadBits(r, 1));
  }
  s->nal_hrd_parameters_present_flag = uint8_t(NalReadBits(r, 1));
  // The HRD is read inside the condition, so it consumes bits only when its flag is set. A refused
  // count ends the SPS, because the position of the fields after it is then unknown.
  if (s->nal_hrd_parameters_present_flag && !ReadHrd(r, &s->nal_hrd)) return false;
  s->vcl_hrd_parameters_present_flag = uint8_t(NalReadBits(r, 1));
  if (s->vcl_hrd_parameters_present_flag && !ReadHrd(r, &s->vcl_hrd)) return false;
  // One flag serves both HRDs and is in the stream when at least one of them is.
  if (s->nal_hrd_parameters_present_flag || s->vcl_hrd_parameters_present_flag) {
    s->low_delay_hrd_flag = uint8_t(NalReadBits(r, 1));
  }
  s->pic_struct_present_flag = uint8_t(NalReadBits(r, 1));
  s->bitstream_restriction_flag = uint8_t(NalReadBits(r, 1));
  if (s->bitstream_restriction_flag) {
    s->motion_vectors_over_pic_boundaries_flag = uint8_t(NalReadBits(r, 1));
    s->max_bytes_per_pic_denom = uint8_t(NalReadUe(r));
    s->max_bits_per_mb_denom = uint8_t(NalReadUe(r));
    s->log2_max_mv_length_horizontal = uint8_t(NalReadUe(r));
    s->log2_max_mv_length_vertical = uint8_t(NalReadUe(r));
    s->max_num_reorder_frames = uint8_t(NalReadUe(r));
    s->max_dec_frame_buffering = uint8_t(NalReadUe(r));
  }
  return true;
}

// False when the SPS is refused or cut short.
bool ReadSps(const uint8_t* p, size_t n, AvcSpsInfo* s) {
  NalBitReader reader;
  NalBitReader* r = &reader;
  NalBitInit(r, p, uint32_t(n));
  // The payload has to start behind the NAL header byte: its first byte is taken as the profile.
  s->profile_idc = uint8_t(NalReadBits(r, 8));
  s->constraint_set0_flag = uint8_t(NalReadBits(r, 1));
  s->constraint_set1_flag = uint8_t(NalReadBits(r, 1));
  s->constraint_set2_flag = uint8_t(NalReadBits(r, 1));
  s->constraint_set3_flag = uint8_t(NalReadBits(r, 1));
  NalReadBits(r, 4);  // constraint_set4, constraint_set5, reserved_zero_2bits
  s->level_idc = uint8_t(NalReadBits(r, 8));
  s->seq_parameter_set_id = uint8_t(NalReadUe(r));
  // Profiles without the chroma fields are 4:2:0, which is code 1. The other skipped fields keep
  // the zeros the caller put there.
  s->chroma_format_idc = 1;
  if (HasChromaFields(s->profile_idc)) {
    s->chroma_format_idc = uint8_t(NalReadUe(r));
    if (s->chroma_format_idc == 3) s->separate_colour_plane_flag = uint8_t(NalReadBits(r, 1));
    s->bit_depth_luma_minus8 = uint8_t(NalReadUe(r));
    s->bit_depth_chroma_minus8 = uint8_t(NalReadUe(r));
    s->qpprime_y_zero_transform_bypass_flag = uint8_t(NalReadBits(r, 1));
    s->seq_scaling_matrix_present_flag = uint8_t(NalReadBits(r, 1));
    if (s->seq_scaling_matrix_present_flag) {
      // Only 4:4:4 carries the chroma 8x8 lists. The first six lists are 4x4 and the rest 8x8, so
      // i - 6 stays within 0 to 5.
      const int lists = s->chroma_format_idc == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        s->seq_scaling_list_present_flag[i] = uint8_t(NalReadBits(r, 1));
        if (!s->seq_scaling_list_present_flag[i]) continue;
        if (i < 6) {
          ReadScalingList(r, s->scaling_list_4x4[i], s->use_default_4x4[i], 16);
        } else {
          ReadScalingList(r, s->scaling_list_8x8[i - 6], s->use_default_8x8[i - 6], 64);
        }
      }
    }
  }
  s->log2_max_frame_num_minus4 = uint8_t(NalReadUe(r));
  s->pic_order_cnt_type = uint8_t(NalReadUe(r));
  if (s->pic_order_cnt_type == 0) {
    s->log2_max_pic_order_cnt_lsb_minus4 = uint8_t(NalReadUe(r));
  } else if (s->pic_order_cnt_type == 1) {
    s->delta_pic_order_always_zero_flag = uint8_t(NalReadBits(r, 1));
    s->offset_for_non_ref_pic = NalReadSe(r);
    s->offset_for_top_to_bottom_field = NalReadSe(r);
    const uint32_t cycle = NalReadUe(r);
    // Refused before the loop, which would otherwise write past offset_for_ref_frame.
    if (cycle > kMaxRefFramesInCycle) return false;
    s->num_ref_frames_in_pic_order_cnt_cycle = cycle;
    for (uint32_t i = 0; i < cycle; ++i) s->offset_for_ref_frame[i] = NalReadSe(r);
  }
  s->max_num_ref_frames = uint8_t(NalReadUe(r));
  s->gaps_in_frame_num_value_allowed_flag = uint8_t(NalReadBits(r, 1));
  s->pic_width_in_mbs_minus1 = NalReadUe(r);
  s->pic_height_in_map_units_minus1 = NalReadUe(r);
  s->frame_mbs_only_flag = uint8_t(NalReadBits(r, 1));
  if (!s->frame_mbs_only_flag) s->mb_adaptive_frame_field_flag = uint8_t(NalReadBits(r, 1));
  s->direct_8x8_inference_flag = uint8_t(NalReadBits(r, 1));
  s->frame_cropping_flag = uint8_t(NalReadBits(r, 1));
  if (s->frame_cropping_flag) {
    s->frame_crop_left_offset = NalReadUe(r);
    s->frame_crop_right_offset = NalReadUe(r);
    s->frame_crop_top_offset = NalReadUe(r);
    s->frame_crop_bottom_offset = NalReadUe(r);
  }
  s->vui_parameters_present_flag = uint8_t(NalReadBits(r, 1));
  if (s->vui_parameters_present_flag && !ReadVui(r, s)) return false;
  // Running out of bits is checked once, here, and not after each read. That works because the
  // loops above are bounded by fixed sizes or checked counts, so made-up values can't carry them
  // past the arrays.
  return r->exhausted == 0;
}

// pic_timing with the delay lengths of the SPS parsed before it.
bool ReadPicTiming(const uint8_t* p, size_t n, const AvcSpsInfo& s, AvcPicTiming* t) {
  NalBitReader reader;
  NalBitReader* r = &reader;
  NalBitInit(r, p, uint32_t(n));
  // The length that holds when no HRD is present; it is replaced below when one is.
  t->time_offset_length = 24;
  // The HRD and pic_struct flags belong to the VUI, so they count only when the SPS has one.
  const bool vui = s.vui_parameters_present_flag != 0;
  t->CpbDpbDelaysPresentFlag =
      vui && (s.nal_hrd_parameters_present_flag || s.vcl_hrd_parameters_present_flag);
  if (t->CpbDpbDelaysPresentFlag) {
    // With both HRDs present the NAL one supplies the lengths.
    const AvcHrdParameters& h = s.nal_hrd_parameters_present_flag ? s.nal_hrd : s.vcl_hrd;
    t->cpb_removal_delay = NalReadBits(r, h.cpb_removal_delay_length_minus1 + 1);
    t->dpb_output_delay = NalReadBits(r, h.dpb_output_delay_length_minus1 + 1);
    t->time_offset_length = h.time_offset_length;
  }
  t->pic_struct_present_flag = vui && s.pic_struct_present_flag;
  if (t->pic_struct_present_flag) {
    // Indexed by the 4-bit pic_struct, hence 16 entries. The values 9 to 15 are zero, so they
    // yield no clock time stamps, and the largest count, 3, matches the clock array.
    static const uint8_t kClockCount[16] = {1, 1, 1, 2, 2, 3, 3, 2, 3};
    t->pic_struct = NalReadBits(r, 4);
    t->NumClockTS = kClockCount[t->pic_struct];
    for (int i = 0; i < t->NumClockTS; ++i) {
      AvcClockTimestamp& c = t->clock[i];
      c.clock_timestamp_flag = uint8_t(NalReadBits(r, 1));
      // An unflagged time stamp has no further bits; its entry stays zero.
      if (!c.clock_timestamp_flag) continue;
      c.ct_type = uint8_t(NalReadBits(r, 2));
      c.nuit_field_based_flag = uint8_t(NalReadBits(r, 1));
      c.counting_type = uint8_t(NalReadBits(r, 5));
      c.full_timestamp_flag = uint8_t(NalReadBits(r, 1));
      c.discontinuity_flag = uint8_t(NalReadBits(r, 1));
      c.cnt_dropped_flag = uint8_t(NalReadBits(r, 1));
      c.n_frames = uint8_t(NalReadBits(r, 8));
      // A full time stamp has all three values without flags. Otherwise each one is announced by
      // its own flag, and minutes can follow only seconds, hours only minutes.
      if (c.full_timestamp_flag) {
        c.seconds_value = uint8_t(NalReadBits(r, 6));
        c.minutes_value = uint8_t(NalReadBits(r, 6));
        c.hours_value = uint8_t(NalReadBits(r, 5));
      } else {
        c.seconds_flag = uint8_t(NalReadBits(r, 1));
        if (c.seconds_flag) {
          c.seconds_value = uint8_t(NalReadBits(r, 6));
          c.minutes_flag = uint8_t(NalReadBits(r, 1));
          if (c.minutes_flag) {
            c.minutes_value = uint8_t(NalReadBits(r, 6));
            c.hours_flag = uint8_t(NalReadBits(r, 1));
            if (c.hours_flag) c.hours_value = uint8_t(NalReadBits(r, 5));
          }
        }
      }
      if (t->time_offset_length > 0) {
        // i(v): two's complement of time_offset_length bits
        const int len = t->time_offset_length;
        const uint32_t v = NalReadBits(r, len);
        // The top bit is the sign, and the bits above it are filled with ones when it is set. With
        // len 5, v = 30 (binary 11110) becomes -2. The test for len below 32 keeps the shift
        // defined.
        c.time_offset = len < 32 && (v >> (len - 1)) ? int32_t(v | (~0u << len)) : int32_t(v);
      }
    }
  }
  return r->exhausted == 0;
}

}  // namespace

void ParseSpsAndSeiBytes(const uint8_t* data, size_t length) {
  // Cleared before the walk, so a unit without an SPS or SEI doesn't show the data of the one
  // before.
  std::memset(&gAvcSps, 0, sizeof gAvcSps);
  std::memset(&gAvcPicTiming, 0, sizeof gAvcPicTiming);
  gAvcSpsParsed = 0;
  gAvcPicTimingParsed = 0;
  NalWalker walk(data, length);
  const uint8_t* nal;
  size_t size;
  std::vector<uint8_t> rbsp;
  // Ends as soon as both records are filled; the slices behind them are then not walked.
  while ((gAvcSpsParsed == 0 || gAvcPicTimingParsed == 0) && walk.next(&nal, &size)) {
    const int type = NalType(nal);
    if (type != 7 && type != 6) continue;
    // The first SPS that parses is kept. A refused one leaves the flag clear, so a later SPS in
    // the same unit gets its turn.
    if (type == 7 && gAvcSpsParsed) continue;
    if (type == 6 && gAvcPicTimingParsed) continue;
    // A payload that can't be unescaped ends the whole parse, but a record filled before it stays
    // valid.
    if (!UnescapeNalPayload(nal, size, &rbsp)) return;
    if (type == 7) {
      AvcSpsInfo s;
      std::memset(&s, 0, sizeof s);
      if (ReadSps(rbsp.data(), rbsp.size(), &s)) {
        gAvcSps = s;
        gAvcSpsParsed = 1;
      }
      continue;
    }
    WalkSeiMessages(rbsp.data(), rbsp.size(), [&](uint32_t t, const uint8_t* p, size_t n) {
      // Payload type 1 is pic_timing. True goes on to the next message, false ends the walk of
      // this SEI.
      if (t != 1) return true;
      AvcPicTiming timing;
      std::memset(&timing, 0, sizeof timing);
      // Takes its widths from gAvcSps as filled so far, which is why the SPS has to precede the
      // SEI.
      if (ReadPicTiming(p, n, gAvcSps, &timing)) {
        gAvcPicTiming = timing;
        gAvcPicTimingParsed = 1;
      }
      return false;
    });
  }
}

bool ParseSpsNal(const uint8_t* nal, size_t size, AvcSpsInfo* out) {
  std::vector<uint8_t> rbsp;
  // On these refusals out is left untouched. Once ReadSps has started, a false result leaves it
  // partly filled, so use it only after true.
  if (nal == nullptr || size < 1 || NalType(nal) != 7 || !UnescapeNalPayload(nal, size, &rbsp)) {
    return false;
  }
  std::memset(out, 0, sizeof *out);
  return ReadSps(rbsp.data(), rbsp.size(), out);
}

int32_t FirstSliceIsField(const uint8_t* data, size_t length, const AvcSpsInfo& sps) {
  // A frame-only SPS means the slice header has no field_pic_flag, so the data isn't looked at.
  if (sps.frame_mbs_only_flag) return 0;
  NalWalker walk(data, length);
  const uint8_t* nal;
  size_t size;
  std::vector<uint8_t> rbsp;
  while (walk.next(&nal, &size)) {
    const int type = NalType(nal);
    // Types 1 and 5 are the non-IDR and IDR slices.
    if (type != 1 && type != 5) continue;
    // The header up to field_pic_flag lies in the first few bytes.
    if (!UnescapeNalPayload(nal, size < 32 ? size : 32, &rbsp)) return -1;
    NalBitReader reader;
    NalBitInit(&reader, rbsp.data(), uint32_t(rbsp.size()));
    NalReadUe(&reader);  // first_mb_in_slice
    NalReadUe(&reader);  // slice_type
    NalReadUe(&reader);  // pic_parameter_set_id
    // colour_plane_id, present only with separately coded planes; skipping it keeps frame_num
    // aligned.
    if (sps.separate_colour_plane_flag) NalReadBits(&reader, 2);
    // frame_num has a width set by the SPS, 4 bits for a stored 0. With another stream's SPS the
    // next bit read would not be field_pic_flag.
    NalReadBits(&reader, sps.log2_max_frame_num_minus4 + 4);
    const uint32_t field = NalReadBits(&reader, 1);
    return reader.exhausted ? -1 : int32_t(field);
  }
  return -1;
}

void ParseSpsAndSei(const AvcEsBuffer* unit) {
  // A null unit still clears both records and flags, as an empty range does.
  if (unit == nullptr) {
    ParseSpsAndSeiBytes(nullptr, 0);
    return;
  }
  ParseSpsAndSeiBytes(AvcPayload(unit), AvcPayloadLength(unit));
}

int32_t GetPicTimingScanType() {
  const AvcPicTiming& t = gAvcPicTiming;
  if (!gAvcPicTimingParsed || !t.pic_struct_present_flag) return -1;
  for (int i = 0; i < t.NumClockTS && i < 3; ++i) {
    if (t.clock[i].clock_timestamp_flag) return t.clock[i].ct_type;
  }
  // Reached when no time stamp was flagged. ReadPicTiming gives pic_struct 3 a count of 2, so the
  // second test agrees with the first.
  if (t.pic_struct == 3 && t.NumClockTS == 2) return 0;
  return -1;
}
