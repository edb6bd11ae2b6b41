#pragma once
// MPEG-1/2 video encoder: the mve_ family exported by mpegengine. The
// caller fills an mve_params record (with extension nodes), creates an
// instance, and calls mve_encode until io_failed is set.
//
// End of a run: mve_encode sets io_failed with error 0 and returns the
// number of passes minus one. Callers rely on that form (they stop calling
// the step once io_failed is set), so io_failed with error 0 means "done",
// and only io_failed with a non-zero error means a failure.
#include <cstdint>

#include "mve_instance.h"
#include "support/io_head.h"

#define MVE_CORE_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {

typedef int32_t (*mve_source_fn)(mve_instance* inst, mve_planes* planes);
typedef int32_t (*mve_output_fn)(mve_instance* inst);
typedef int32_t (*mve_preset_fn)(mve_instance* inst);
typedef void (*mve_user_data_fn)(mve_instance* inst);
typedef int32_t (*mve_recon_fn)(mve_instance* inst, mve_planes* planes);
typedef int32_t (*mve_lend_fn)(mve_instance* inst, mve_planes* planes, void** held);
typedef void (*mve_give_back_fn)(void* held);

// Option bits of mve_params::flags.
enum : uint32_t {
  mve_drop_frame_tc = 0x1,
  mve_no_scene_cut = 0x8,
  mve_closed_gop = 0x10,
  mve_fixed_pattern = 0x20,
  mve_pattern_from_cut = 0x40,
  mve_tm5_inter_matrix = 0x100,
  mve_end_fill = 0x200,  // internal
  mve_no_16x8 = 0x400,
};

struct mve_params {
  uint32_t reserved;
  ext_node* ext;
  uint32_t flags;
  int32_t seq_header_period;
  int32_t width;
  int32_t height;
  int32_t aspect_ratio_code;
  int32_t vbv_buffer_bytes;
  uint32_t bit_rate;
  int32_t frame_rate_code;
  int32_t gop_length;       // N
  int32_t anchor_distance;  // M
  int32_t preset;
  int32_t time_code_start;
  mve_source_fn source;
  mve_output_fn output;
  mve_preset_fn preset_select;
  uint32_t reserved2;
};

// Extension tags.
enum : uint32_t {
  mve_tag_mpeg2 = 100,
  mve_tag_vbr = 101,
  mve_tag_display = 102,
  mve_tag_pulldown = 103,
  mve_tag_splice = 104,
  mve_tag_user_data = 105,
  mve_tag_preset = 200,
  mve_tag_coding = 201,
  mve_tag_recon = 202,
  mve_tag_lent_source = 203,
};

struct mve_mpeg2_ext {
  uint32_t tag;
  ext_node* next;
  int32_t profile;  // 1 High, 4 Main, 5 Simple, 6 4:2:2, 7 multiview
  int32_t level;    // 4 High, 6 High-1440, 8 Main, 10 Low
  uint8_t progressive_sequence;
  uint8_t dts_delay;  // fields, 0 = 2
  uint8_t unused[2];
  int32_t field_order;  // 1 top field first
  int32_t chroma_format;
  int32_t structure_mode;      // 0 frame pictures, 1 field pictures, -1 per picture
  int32_t intra_dc_precision;  // bits, 8..11
};

struct mve_vbr_ext {
  uint32_t tag;
  ext_node* next;
  int32_t passes;
  int32_t fixed_quant;
  uint32_t peak_rate;
  uint32_t min_rate;
  int32_t excess_bytes;
  int32_t margin_bytes;
};

struct mve_display_ext {
  uint32_t tag;
  ext_node* next;
  int32_t video_format;
  int32_t colour_primaries;
  int32_t transfer_characteristics;
  int32_t matrix_coefficients;
  int32_t display_horizontal_size;
  int32_t display_vertical_size;
};

struct mve_pulldown_ext {
  uint32_t tag;
  ext_node* next;
  int32_t source_period;  // 27 MHz ticks
};

struct mve_splice_ext {
  uint32_t tag;
  ext_node* next;
  int32_t initial_vbv_bits;
  int32_t final_vbv_bits;  // non-zero: no sequence_end_code
};

struct mve_user_data_ext {
  uint32_t tag;
  ext_node* next;
  mve_user_data_fn sequence;
  mve_user_data_fn group;
  mve_user_data_fn picture;
};

// One row of tool settings.
struct mve_preset {
  uint32_t tag;  // 200
  ext_node* next;
  uint32_t option_bits;
  int32_t search_range;  // 0 = estimated
  int32_t stop_16x16;    // early-stop thresholds
  int32_t stop_16x8;
  int32_t half_radius;  // half-resolution refinement (0 = no quarter stage)
  int32_t full_radius;  // full-sample refinement (0 = no coarse stages)
  int32_t halfpel_radius;
  int32_t min_passes;  // times each group is coded at least
  int32_t smoothing;   // rounds over the vector field
  int32_t tolerance;   // complexity-ratio tolerance
};

// option_bits
enum : uint32_t {
  mve_opt_no_16x8 = 0x4,
  mve_opt_dp_best_only = 0x40,
  mve_opt_try_intra_vlc = 0x800,
  mve_opt_brightness = 0x2000,
  mve_opt_mean_removed = 0x4000,
  mve_opt_no_temporal = 0x10000,
  mve_opt_rtl_smooth = 0x80000,
  mve_opt_refine_pred = 0x100000,
  mve_opt_count_dct = 0x200000,
  mve_opt_count_mode = 0x400000,
};

struct mve_coding_ext {
  uint32_t tag;
  ext_node* next;
  int32_t frame_pred_frame_dct;  // -1 chosen by the encoder
  int32_t q_scale_type;
  int32_t intra_vlc_format;
  int32_t alternate_scan;
  const uint8_t* intra_matrix;  // 64 entries row by row, or null
  const uint8_t* inter_matrix;
};

struct mve_recon_ext {
  uint32_t tag;
  ext_node* next;
  mve_recon_fn recon;
};

// A source whose pictures the encoder reads where they are instead of
// copying them into planes of its own, so that an instance holds no source
// planes and touches no fresh pages for them. lend (called instead of the
// record's source, 0 at the end) points planes at a picture laid out as the
// encoder's planes (luma_stride x luma_rows, chroma_stride x chroma_rows,
// each 16-byte aligned, room for 64 bytes past the last plane), which the
// encoder may write (it fills the margins) until it hands held to
// give_back: when a later picture takes the slot, or at mve_deinitialize.
struct mve_lent_source_ext {
  uint32_t tag;
  ext_node* next;
  mve_lend_fn lend;
  mve_give_back_fn give_back;
};

// Head flag bits at delivery (besides io_failed).
enum : uint32_t {
  mve_io_vbv_underflow = 0x1,
  mve_io_vbv_overflow = 0x2,
  mve_io_delay_overflow = 0x8,
  mve_io_size_missed = 0x100,
  mve_io_seq_header = 0x10000,
  mve_io_gop_header = 0x20000,
  mve_io_seq_end = 0x80000,
  mve_io_frame_start = 0x100000,
  mve_io_frame_end = 0x200000,
  mve_io_reference = 0x400000,
  mve_io_odd_parity = 0x1000000,
  mve_io_ext_area = 0x2000000,
};

// picture_control bits a source may set.
enum : uint8_t {
  mve_pc_scene_cut = 0x04,
  mve_pc_new_group = 0x08,
};

// Error codes (head.error, with io_failed).
enum : int32_t {
  mve_err_memory = 10,
  mve_err_m1_frame_rate = 1000,
  mve_err_m1_size = 1001,
  mve_err_m1_aspect = 1002,
  mve_err_m1_bit_rate = 1003,
  mve_err_m1_vbv = 1004,
  mve_err_size = 1010,
  mve_err_size_4096 = 1011,
  mve_err_odd_width = 1012,
  mve_err_odd_height = 1013,
  mve_err_height_4 = 1014,
  mve_err_frame_rate = 1015,
  mve_err_chroma = 1016,
  mve_err_video_format = 1017,
  mve_err_colour_primaries = 1018,
  mve_err_transfer = 1019,
  mve_err_matrix = 1020,
  mve_err_display_size = 1021,
  mve_err_dc_precision = 1022,
  mve_err_aspect = 1023,
  mve_err_profile = 1031,
  mve_err_profile_level = 1032,
  mve_err_profile_chroma = 1033,
  mve_err_profile_dc = 1034,
  mve_err_level = 1035,
  mve_err_level_frame_rate = 1036,
  mve_err_level_size = 1037,
  mve_err_level_bit_rate = 1039,
  mve_err_level_vbv = 1040,
  // A bit rate (or a variable-rate peak) that rounds to 0 bit/s: nothing
  // could be modelled or written for it.
  mve_err_zero_bit_rate = 1041,
  // No picture source in the record.
  mve_err_no_source = 1042,
};

// The built-in rows (11 of them).
extern const mve_preset mve_builtin_presets[11];

MVE_CORE_EXPORT mve_instance* mve_initialize(const mve_params* params);
MVE_CORE_EXPORT int32_t mve_encode(mve_instance* inst);
MVE_CORE_EXPORT void mve_deinitialize(mve_instance* inst);

// A caller's thread with nothing else to do (a job's encode worker once no
// run is left) lends itself to the instances running in the process: it
// works on their row items until mve_release_threads(released) is called
// (at once when it has been). *released starts at 0 and belongs to the
// caller, one flag for all the threads it lends; only these two calls read
// or write it, except that the caller may set it back to 0 for another
// lending while no thread is lent with it and no release of it can come.
// The instances' output is the same with or without them.
MVE_CORE_EXPORT void mve_lend_thread(int32_t* released);
MVE_CORE_EXPORT void mve_release_threads(int32_t* released);

}  // extern "C"
