#pragma once
// The encoder handle: a public header that callers read and write, then the
// engine's own state.
#include <cstdint>

#include "avce_param.h"
#include "avce_param_sets.h"

struct avce_output_picture {
  uint8_t* bitstream;         // owned by the engine until the next publication
  int32_t size;               // 0: nothing published
  int64_t decode_time;        // 27 MHz ticks
  int64_t presentation_time;  // 27 MHz ticks
  int32_t picture_structure;  // 0 frame, 1 top field, 2 bottom field
  int32_t sps_offset;
  int32_t pps_offset;
  int32_t sei_offset;
  int32_t slice_offset;
};

// Profile set bits.
enum : uint32_t {
  avce_prof_baseline = 0x1,
  avce_prof_main = 0x2,
  avce_prof_extended = 0x4,
  avce_prof_high = 0x8,
  avce_prof_high10 = 0x10,
  avce_prof_high10_intra = 0x20,
  avce_prof_high422 = 0x40,
  avce_prof_high422_intra = 0x80,
  avce_prof_high444 = 0x100,
  avce_prof_high444_intra = 0x200,
  avce_prof_cavlc444_intra = 0x400,
  avce_prof_intra_set = 0x6A0,
  avce_prof_422_set = 0x7C0,
  avce_prof_444_set = 0x700,
};

constexpr int avce_pps_slots = 16;
constexpr int avce_ring_slots = 32;

struct avce_picture_encoder;
struct avce_input_queue;
struct avce_reference_store;
struct avce_rate_control;
struct avce_slice_board;

struct avce_encoder {
  // Public header.
  void* user;
  // Bits of changed record values; 0x10: the input stopped early because a
  // picture could not be allocated (not the end of the caller's input).
  int32_t warnings;
  int32_t luma_pitch;
  int32_t chroma_pitch;
  int32_t width, height;
  int32_t chroma_width, chroma_height;
  int32_t interlace;
  int32_t chroma_format_idc;
  int32_t one;  // always 1
  int32_t bit_depth_luma;
  int32_t bit_depth_chroma;
  avce_output_picture output;
  int32_t reserved0;
  void* caller_slot;
  int32_t reserved1[8];

  // Engine state.
  uint32_t profile_set;
  avce_encoder_param param;  // the engine's copy of the caller's record
  int32_t* slice_sizes;      // the copy `param.slice_sizes` points at
  int32_t rate_control[11];
  int32_t vcl_factor, nal_factor, factor;
  int64_t max_bit_rate;
  avce_preset preset;
  int32_t search_levels[4];   // the picture-level motion search's level switches
  int32_t max_vmv_range;      // quarter samples
  int32_t dpb_frames;         // reference store slots
  int32_t max_first_au_bits;  // size limits for rate control
  int32_t max_au_bits;
  int32_t min_cr;
  // What rate control works to: the rate and CPB size that the HRD
  // parameters signal.
  int64_t hrd_bit_rate;
  int64_t hrd_cpb_size;
  avce_sps sps;
  avce_pps* pps[avce_pps_slots];
  // Coded frame geometry.
  int32_t coded_width, coded_height;
  int32_t frame_height_in_mbs;
  int32_t frame_size_in_mbs;
  int32_t coded_chroma_width, coded_chroma_height;
  int32_t luma_x, luma_y;
  int32_t chroma_x, chroma_y;
  int32_t max_luma_value, max_chroma_value;
  int32_t top_field_first;
  int64_t field_duration;  // 27 MHz ticks
  int32_t dts_offset;
  // Counters of the picture encoder.
  int32_t batch_count, batch_base, batch_field, batch_size;
  int32_t picture_count;
  int32_t idr_countdown;
  int32_t anchor_count;
  // Seams of the later stages.
  avce_reference_store* reference_store;
  avce_input_queue* input_queue;
  avce_picture_encoder* ring[avce_ring_slots];
  uint32_t ring_read, ring_write;
  avce_picture_encoder* pending;
  // Stream state of the picture headers.
  int32_t next_idr_pic_id;
  int32_t idr_poc_base;
  int32_t frame_num;
  int32_t b_run, b_delta_poc;
  int32_t last_bp_count;  // coding count of the last buffering period
  avce_picture_encoder* last_threaded;
  int32_t picture_encoders;  // picture encoders alive
  int32_t stream_failed;     // a picture could not be coded: only end markers follow
  int32_t publish_stopped;   // the failed picture was reached in the ring
  int32_t headers_batch;     // the current batch was cut for the picture headers
  avce_rate_control* rate_model;
  // Bodies headed so far, and the board on which waiting bodies take the
  // slices others lend (null without events).
  int64_t bodies_headed;
  avce_slice_board* slice_board;
};

// Warning bit: a picture could not be coded for lack of memory; the stream
// ends cleanly after the pictures before it.
constexpr int32_t avce_warn_coding_out_of_memory = 0x20;
