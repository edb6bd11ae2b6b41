#pragma once
// The coding stages a picture passes through, as one table of routines.
// The picture control calls them in order; the stages built later replace
// the stand-ins installed here.
#include <cstdint>

struct avce_encoder;
struct avce_picture_encoder;
struct avce_ref_picture;

struct avce_buffer_state {
  int64_t fullness_bits;  // the coded picture buffer's level
  int64_t buffer_bits;    // its size
  int64_t bit_rate;       // its input rate, bits per second
};

struct avce_picture_stages {
  void (*presearch)(avce_picture_encoder* pe);
  void (*presearch_post)(avce_picture_encoder* pe);
  void (*quant_tables)(avce_picture_encoder* pe);
  void (*preanalysis)(avce_picture_encoder* pe);
  // Reference lists and marking, in the header.
  void (*reflist_init)(avce_picture_encoder* pe);
  void (*dpb_mark)(avce_encoder* e, avce_picture_encoder* pe, avce_ref_picture* recon);
  void (*dpb_prepare_references)(avce_picture_encoder* pe);
  void (*split_fields)(avce_picture_encoder* pe);
  // Rate control.
  void (*rc_batch_start)(avce_encoder* e);
  void (*rc_picture_start)(avce_picture_encoder* pe);
  void (*rc_setup_first)(avce_picture_encoder* pe);
  void (*rc_setup_second)(avce_picture_encoder* pe);
  int32_t (*rc_recode)(avce_picture_encoder* pe);  // 1: code the picture again
  void (*rc_after_picture)(avce_picture_encoder* pe);
  avce_buffer_state (*rc_buffer_state)(const avce_picture_encoder* pe);
  // Codes one slice from `first_mb`, adding its output record; returns the
  // address the next slice starts at, or -2 when memory ran out.
  int32_t (*code_slice)(avce_picture_encoder* pe, int32_t first_mb);
  // Rate control of the slice loop: the checkpoint before macroblock `mb`
  // (acting at slice starts and every 64th macroblock), then its QPY once
  // it is set up (the slice's QP for the first).
  void (*rc_mb_checkpoint)(avce_picture_encoder* pe, int32_t mb, int32_t slice_start);
  int32_t (*rc_mb_qp)(avce_picture_encoder* pe, int32_t mb);
  // Decides the set-up macroblock and codes it into the working record,
  // its reconstruction written into the picture; returns its cost.
  int32_t (*decide_mb)(avce_picture_encoder* pe);
  // Temporal direct scale factors of a B slice.
  void (*direct_scale_init)(avce_picture_encoder* pe);
  // Direct motion of 8x8 block `block` into the caches; 0 when direct
  // prediction cannot serve the block.
  int32_t (*direct_load_8x8)(avce_picture_encoder* pe, int32_t block);
};

extern avce_picture_stages avce_stages;
// The table as built so far.
avce_picture_stages avce_default_stages();
