#pragma once
// The picture encoder: one per worker, the working context in which one
// picture at a time is coded. The macroblock stages extend it with their
// own record.
#include <cstdint>

#include "avce_coded_picture.h"
#include "avce_param.h"
#include "avce_param_sets.h"
#include "cabac/cabac.h"
#include "decision/macroblock.h"
#include "decision/mb_context.h"
#include "picture/bit_writer.h"
#include "picture/reflist.h"
#include "picture/slice.h"
#include "picture/weights.h"

struct avce_encoder;
struct avce_input_picture;
struct avce_ref_picture;
struct avce_picture_encoder;
struct avce_pa_record;
struct avce_slice_job;
struct avce_slice_log;

constexpr int avce_random_slots = 32;
constexpr int32_t avce_max_slices = 150;
constexpr int32_t avce_max_refs = 32;
// Checkpoints of one coding pass: every 64th macroblock of the largest frame
// and each slice start.
constexpr int32_t avce_rc_checkpoints = 36864 / 64 + avce_max_slices + 2;
// Later slices of a picture that waiting workers may code (the first is
// always coded by the picture's own body).
constexpr int32_t avce_max_lent_slices = 7;

// Chroma routines chosen by the chroma format: block kernels of the routine
// table (rows 16 entries apart); null where the format has none.
struct avce_kernels {
  void (*chroma_copy)(uint8_t* dst, const uint8_t* src);
  void (*chroma_diff)(int16_t* dst, const uint8_t* src, const uint8_t* pred);
  int32_t (*chroma_distortion)(const uint8_t* a, const uint8_t* b);
  int32_t (*chroma_mode_cost)(const uint8_t* src, const uint8_t* pred);
};

// Y, Cb and Cr samples at the macroblock in a picture, with their strides.
struct avce_mb_planes {
  uint8_t* p[3];
  int32_t stride[3];
};

// What rate control reads and writes per picture.
struct avce_picture_rc {
  int64_t bits_written;  // bits of this picture's slices
  int64_t limit_bits;    // the per-picture limits
  int64_t max_bits;
  int64_t picture_bits;  // counted against the buffer model
  int32_t rc_overflow;   // the picture stayed above its limits
  // Bytes the access unit keeps free for padding, and the room it has.
  int64_t pad_room;
  int64_t bitstream_room;
  // Limits and state of the picture's rate control.
  int32_t rc_mode;
  int32_t qp_bd_offset_y;
  int32_t adaptive_off;
  int64_t rc_target, rc_max, rc_min, rc_high, rc_end_target;
  double rc_bits_per_mb;
  double rc_k;
  int64_t rc_d;
  int32_t rc_pass;
  int64_t rc_pass_bits;
  int64_t rc_written_bits;
  int64_t rc_qp_sum;
  int64_t rc_est_bits;
  double rc_min_qp;
  double rc_carry, rc_carry_start;
  int32_t rc_checkpoint_qp;
  int32_t rc_mb_qp;
  int32_t rc_underflow;
  int32_t rc_activity;
  double lambda_factor;
  double lambda_mode, lambda_motion;
  // The buffer as the buffering period reports it.
  int64_t cpb_level;
  int64_t buffer_size;
  int64_t bit_rate;
  // This field and the rest of its batch, from the header.
  int32_t field_code;
  int32_t field_complexity;
  int32_t new_segment;
  int32_t reset;
  int32_t batch_fields;
  int32_t first_count[5];   // fields per code from this one to the next segment start
  int32_t second_count[5];  // and from there to the end of the batch
  int32_t i_fields, i_first_fields;
  int32_t i_complexity[64];
  double mean_complexity;  // of the remaining fields that are not I
  // The bits written at each checkpoint of this pass and of the last.
  int32_t history_pass;
  int32_t history_count[2];
  int32_t history_cursor;
  int32_t history_addr[2][avce_rc_checkpoints];
  int64_t history_bits[2][avce_rc_checkpoints];
};

enum avce_event_slot : int32_t {
  avce_recon_done = 0,
  avce_successor_ack = 1,
  avce_bitstream_ready = 2,
  avce_bitstream_taken = 3,
};

struct avce_picture_encoder {
  avce_encoder* encoder;

  // Stream constants, fixed at creation.
  avce_sps sps;
  int32_t width_mbs;
  int32_t frame_height_mbs;
  int32_t frame_mb_count;
  int32_t map_units;
  int32_t block_cols;  // 4x4 block columns
  int32_t chroma_format_idc;
  int32_t mb_width_c, mb_height_c;
  int32_t chroma_mv_shift_x, chroma_mv_shift_y;
  int32_t qp_bd_offset_y, qp_bd_offset_c;
  int32_t luma_mid, chroma_mid;
  int32_t chroma_8x8_count, chroma_4x4_count;
  int32_t mb_record_size;
  int32_t raw_mb_bits;
  int32_t interlace_order;  // 0 progressive, 1 top field first, -1 bottom field first
  avce_preset preset;
  int32_t mv_min_y, mv_max_y;  // quarter samples
  int32_t small_blocks_allowed;

  // Decision methods: intra 4x4, intra 8x8, intra 16x16, chroma, motion.
  uint8_t intra_effort[5];
  avce_kernels kernels;

  // Per-picture state from the header.
  avce_input_picture* input;  // null: the end marker
  int32_t slice_type;         // 0 P, 1 B, 2 I
  int32_t picture_structure;  // 0 frame, 1 top field, 2 bottom field
  int32_t field_pic, bottom_field;
  int32_t field_step;
  int32_t mb_count;  // macroblocks of the picture (half a frame for a field)
  int32_t mbaff;
  int32_t is_idr;
  int32_t idr_pic_id;
  int32_t idr_poc_base;
  int32_t is_reference;
  int32_t top_poc, bottom_poc;
  int32_t poc;
  int32_t gop_intra_poc;
  int32_t delta_poc[2];
  int32_t frame_num;
  int32_t coding_count;  // fields coded before this picture
  int32_t batch_position;
  int32_t lookahead_empty;
  int32_t batch_last;
  avce_ref_picture* recon;
  avce_pps pps;
  avce_ref_picture* ref_list[2][avce_max_refs];
  int32_t ref_count[2];
  int32_t direct_spatial;
  int8_t deblock_ctl[3];  // disable_deblocking_filter_idc, FilterOffsetA, FilterOffsetB
  uint32_t random_counter[avce_random_slots];

  // Per-picture state of the body.
  uint8_t search_switches[5];
  uint8_t try_p_skip, try_direct, try_16x16, try_16x8, try_8x16, try_8x8, try_sub8x8;
  uint8_t try_intra4x4, try_intra8x8, try_intra16x16, try_pcm;
  int32_t skip_forbidden;
  int32_t mbs_coded;
  int32_t slice_index;
  int32_t slice_count;
  avce_slice_output* slice_outputs[avce_max_slices];
  uint8_t* src_planes[3];
  int32_t src_strides[3];
  uint8_t* rec_planes[3];
  int32_t rec_strides[3];
  uint8_t* bitstream;
  int32_t bitstream_size;
  int32_t nal_offsets[4];  // SPS, PPS, first SEI, slices; 0 absent
  avce_picture_rc rc;
  int32_t failed;       // a block of this picture could not be allocated
  int32_t refs_failed;  // a reference's planes could not be made for this picture

  // Threading.
  int32_t threaded;
  void* events[4];
  void (*set_event)(void*);
  void (*wait_event)(void*);
  avce_picture_encoder* predecessor;
  // Other picture encoders existed at the header: one of them may start the
  // next picture, so the body waits for its acknowledgement.
  int32_t await_successor;
  // The predecessor's await_successor as it stood at this header: by the
  // time this body reads it the predecessor may have been headed again.
  int32_t ack_predecessor;

  // Work areas.
  avce_mb_info* mb_info;  // frame_mb_count records, 64-byte aligned
  uint8_t* mb_block;      // 128 bytes per macroblock, in four arrays
  uint8_t* mb_maps[4];

  // The macroblock being coded and its work blocks, rows of 16 entries.
  avce_macroblock mb;
  avce_mb_context mb_ctx;  // set by the macroblock set-up for the neighbour loading
  int32_t md_pending;      // a coded trial waits for its comparison
  avce_mb_planes src_at_mb, rec_at_mb;
  // The set-up's walk along a row of a picture without pairs: the column
  // whose pointers are the last ones moved by one macroblock, in which row
  // and from which planes, and each plane's move (0 for an absent plane).
  struct {
    int32_t next_x, y;
    const uint8_t *src0, *rec0;
    int32_t step[3];
    // The activity values of the macroblock (null without them): act[0],
    // act[o1], act[o2] and act[o1 + o2], eight entries on per macroblock;
    // the row's border flag and the field state they were placed for.
    const uint16_t* act;
    int32_t act_o1, act_o2, act_border, field;
  } setup_walk;
  alignas(16) uint8_t src_y[256];
  alignas(16) uint8_t src_cb[256];
  alignas(16) uint8_t src_cr[256];
  alignas(16) uint8_t pred_y[256];
  alignas(16) uint8_t pred_cb[256];
  alignas(16) uint8_t pred_cr[256];
  alignas(16) int16_t resid_y[256];
  alignas(16) uint8_t recon_y[256];
  alignas(16) uint8_t recon_cb[256];
  alignas(16) uint8_t recon_cr[256];
  // Intra 16x16 predictions by mode; chroma predictions by plane and mode.
  alignas(16) uint8_t intra16x16_pred[4][256];
  alignas(16) uint8_t intra_chroma_pred[2][4][256];
  // Quantiser tables of the picture, rebuilt by every body. 4x4 slots: Y
  // intra, Y inter, Cb intra, Cb inter, Cr intra, Cr inter; 8x8 slots: Y
  // intra, Y inter. Scale tables hold the forward factors Q then the
  // inverse factors D, by rem and position; rounding terms by per and
  // position, already shifted for their per.
  alignas(16) int32_t quant_scale4x4[6][2][6][16];
  alignas(16) int32_t quant_scale8x8[2][2][6][64];
  alignas(16) int32_t quant_round4x4[6][9][16];
  alignas(16) int32_t quant_round8x8[2][9][64];
  int32_t field_coded;  // a field picture or field macroblock: the field scans
  // Initial reference lists of the header and the holds they take.
  avce_ref_entry ref_table[avce_max_refs];
  int32_t ref_table_count;
  avce_ref_entry* init_list[2][avce_max_refs];
  int32_t init_count[2];
  avce_input_picture* ref_sources[avce_max_refs];  // of all short-term references
  int32_t ref_source_count;
  avce_ref_picture* held_refs[3 * avce_max_refs];
  int32_t held_ref_count;
  avce_ref_lists field_lists[2];  // MBAFF: top- and bottom-field macroblocks
  avce_wp_params wp;
  // The slice layer and the macroblock walk.
  avce_slice slice;
  int32_t mb_addr;      // the macroblock being coded
  int32_t mb_x, mb_y;   // its column and row (MBAFF: the row of the macroblock itself)
  int32_t mb_field;     // it is coded as a field: a field picture or a field macroblock
  int32_t mb_list_set;  // 0 the picture's lists, 1 and 2 those of top and bottom field macroblocks
  int32_t mb_ref_count[2];
  int32_t mb_qp_next;  // the QP rate control gives the macroblock
  int32_t mb_qp_prev;  // QPY of the previous macroblock of the slice
  int32_t mb_qp_delta;
  avce_mb_info* mb_nb[4];    // left, top, top-right, top-left (pairs in MBAFF); null when unusable
  int32_t slice_bit_limits;  // slice-size entries are bit limits
  // ref_pic_list_modification per list: commands (idc, then the difference
  // or long-term number); none until the lists are chosen.
  int32_t mod_count[2];
  uint32_t mod_idc[2][2 * avce_list_refs];
  int32_t mod_value[2][2 * avce_list_refs];
  // CABAC: the slice writer (the header's bit writer and the arithmetic
  // coder on one record), the slice's context states, the cabac_init_idc
  // they were initialised with, and the chroma DC context increments.
  avce_cabac slice_writer;
  uint8_t cabac_ctx[479];
  int32_t cabac_init_idc;
  uint8_t chroma_dc_ctx_inc[16];
  int32_t chroma_dc_last;
  // The slice loop's side of the arithmetic-coded slices: the coder and
  // contexts after the last accepted macroblock, and whether the previous
  // macroblock sent a nonzero mb_qp_delta.
  avce_cabac_snapshot cabac_saved;
  int32_t mb_qp_delta_prev;
  // Inter prediction of the macroblock being coded: the list block it
  // predicts from, its luma and chroma sample position in the picture it
  // is coded in (rows of its field for a field macroblock), and the slice's
  // weighting switch and sample limit.
  const avce_ref_lists* ref_lists;
  int32_t mb_px, mb_py, mb_cx, mb_cy;
  int32_t wp_active;
  int32_t max_sample;
  // The references the picture uses, in list order: the initial lists
  // after the group restriction and the count limits.
  avce_ref_entry* active_list[2][avce_list_refs];
  int32_t active_count[2];
  // The pre-search ran out of memory.
  int32_t presearch_failed;
  // Direct prediction of the macroblock being decided, per 4x4 block in
  // raster order: direction (0 list 0, 1 list 1, 2 both, -1 not usable;
  // the first block of each 8x8 block carries the verdict of all four),
  // reference index per list (-1 unused) and vector per list.
  int8_t direct_dir[16];
  int8_t direct_ref[2][16];
  int16_t direct_mv[2][16][2];
  int32_t direct_derived;  // the arrays hold the set-up macroblock's derivation
  // Motion estimation of the macroblock being decided. Per shape (16x16,
  // and 16x8 and 8x16 by partition): the direction (0 list 0, 1 list 1, 2
  // both), the reference index and vector of each list, and the best
  // prediction of each list and of both (16x8 partition p in rows 8p..8p+7,
  // 8x16 partition p in columns 8p..8p+7). ref_pred: the unweighted fetch of
  // each reference under weighted prediction; 8x8_best: the prediction of
  // each block's decision at its place.
  int8_t me16_dir;
  int8_t me16_ref[2];
  int16_t me16_mv[2][2];
  int8_t me16x8_dir[2], me8x16_dir[2];
  int8_t me16x8_ref[2][2], me8x16_ref[2][2];  // [partition][list]
  int16_t me16x8_mv[2][2][2], me8x16_mv[2][2][2];
  alignas(16) uint8_t me_scratch[256];
  alignas(16) uint8_t me_ref_pred[2][avce_list_refs][256];
  alignas(16) uint8_t me16_pred[2][256];
  alignas(16) uint8_t me16_bi[256];
  alignas(16) uint8_t me16x8_pred[2][256];
  alignas(16) uint8_t me16x8_bi[256];
  alignas(16) uint8_t me8x16_pred[2][256];
  alignas(16) uint8_t me8x16_bi[256];
  alignas(16) uint8_t me8x8_best[256];
  // The reference-list block of frame and field pictures and of the frame
  // macroblocks of an MBAFF frame (beside field_lists).
  avce_ref_lists frame_lists;
  // Rate control found its buffer drained: the macroblock goes out as
  // I_PCM, whatever the decision would choose.
  int32_t force_pcm;
  // Bits counted by the rate estimates and not yet added to the slice
  // writer's position; 0 between counts.
  int32_t est_bits;
  // The macroblock decision: the least cost compared so far (INT32_MAX
  // before the first) and the number of comparisons made.
  int32_t md_best_cost;
  int32_t md_evaluated;
  // The working chroma's distortion once measured (md_chroma_known set),
  // until the chroma is coded again or the next decision starts: the luma
  // codings of one motion share one chroma coding and so its distortion.
  int32_t md_chroma_distortion;
  int32_t md_chroma_known;
  // The pre-analysis of a level-3 P or B picture: one record per
  // macroblock address for the picture body's lifetime (null when none was
  // made); pa_failed: the records could not be had and the picture is
  // decided by the full search instead; pa_intra: the analysis estimates
  // intra (not under constrained intra prediction, whose neighbours it
  // cannot know); cur_mb_info: the analysed macroblock's record.
  avce_pa_record* pa_records;
  int32_t pa_failed;
  int32_t pa_intra;
  avce_mb_info* cur_mb_info;
  // Slices lent to waiting workers (picture/slice_lending.h): the place of
  // this picture's body among all bodies, that of the predecessor it waits
  // for (both from the header), that of the last body this encoder finished
  // (under the board's lock); the jobs of the slices it lends (made at the
  // first lending) and the state every copy starts from; in a copy coding
  // a lent slice, the log of its checkpoints (null otherwise).
  int64_t body_order, pred_order, done_order;
  avce_slice_job* lent_jobs;
  avce_picture_encoder* lent_start;
  avce_slice_log* slice_log;
  // The reconstruction's macroblocks the deblocking filter has done in this
  // coding pass, ahead of the body's tail, and the filter's state between
  // its pieces (picture/deblock_ahead.h).
  int32_t deblocked_mbs;
  uint8_t* deblock_uniform;
};
