#pragma once
// Reconstructed picture stores, held by count: the picture being coded holds
// its store, and so does every list and marking that refers to it. A frame
// of an interlaced stream is tied to two field stores, and two coded fields
// to a frame store, so that either form can serve a later picture.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "avce_coded_picture.h"

struct avce_encoder;
struct avce_picture_encoder;
struct avce_plane_set;

// The border of replicated samples around a store's luma and half-sample
// planes.
constexpr int32_t avce_ref_border = 8;
// The luma planes keep a 16-byte aligned origin: the left margin is 16
// bytes, of which the border uses 8.
inline int32_t dpb_luma_stride(int32_t width) { return ((width + 15) & ~15) + 32; }
inline size_t dpb_luma_plane_bytes(int32_t width, int32_t height) {
  return size_t(dpb_luma_stride(width)) * size_t(height + 2 * avce_ref_border);
}
inline size_t dpb_luma_origin(int32_t width) {
  return size_t(avce_ref_border) * size_t(dpb_luma_stride(width)) + 16;
}
// Entries of the per-store tables indexed by a list's reference index.
constexpr int32_t avce_ref_index_slots = 32;

// What a reference index of the store's own picture pointed at, recorded
// when the picture prepared its references: the identifiers of the
// referenced frame (for a field reference, the frame it belongs to) and of
// its top and bottom fields. Splitting and joining co-located motion read
// these, so they never have to guess a field's order count.
struct avce_ref_target {
  int32_t frame_id;
  int32_t field_id[2];  // top, bottom
};

struct avce_ref_picture {
  std::atomic<int32_t> holds;
  int32_t structure;  // 0 frame, 1 top field, 2 bottom field
  int32_t poc;
  int32_t frame_num;
  int32_t is_reference;
  int32_t width, height;  // luma samples of the frame or field
  int32_t chroma_width, chroma_height;
  uint8_t* planes[3];  // the luma with its border, then Cb and Cr
  int32_t strides[3];
  // Co-located motion, one entry per luma 4x4 block of the store, rows of
  // width / 4 entries.
  int16_t (*mv[2])[2];
  int32_t* ref_id[2];     // 2 x poc of the referenced picture, + 1 for a bottom field; -1 none
  avce_mb_info* mb_info;  // lent by the picture encoder while it codes
  uint8_t* block;         // holds the planes and the motion arrays
  uint8_t* block_flags;   // 1: the block lies in a field macroblock
  int8_t* ref_idx[2];     // -1: the list is not used

  // Order counts of the frame's two fields (a progressive frame: both its
  // own), so that identifiers follow from the store itself.
  int32_t field_poc[2];
  int32_t coded_as_frame;  // the content comes from a frame picture
  int32_t long_term_frame_idx;
  int32_t is_long_term;
  // Marking syntax of the picture; every stream the engine makes has 0.
  uint8_t no_output_of_prior_pics_flag, long_term_reference_flag, adaptive_marking;
  // Numbers the reference lists derive.
  int32_t frame_num_wrap, pic_num, long_term_pic_num;
  // Half-sample planes (horizontal, vertical, centre), made on first use as
  // a reference, with the luma's stride and border.
  uint8_t* half[3];
  uint8_t* half_block;
  avce_plane_set* descriptor;  // the source picture; valid while a reference
  // A frame: its two field stores; a field: the other field of its frame.
  avce_ref_picture* top_store;
  avce_ref_picture* bottom_store;
  avce_ref_target targets[2][avce_ref_index_slots];
  int32_t target_count[2];
  // Guards the lazy planes: a worker preparing a reference and the header
  // outputting it may meet on a frame made of fields.
  std::mutex lazy;
  // 1 once the body that codes this store has written and filtered it: the
  // header may output a picture while a worker still codes it.
  std::atomic<int32_t> coded;
};

// Identifier of the store as a reference, and of its frame.
inline int32_t dpb_store_id(const avce_ref_picture* r) {
  if (r->structure == 1) return 2 * r->field_poc[0];
  if (r->structure == 2) return 2 * r->field_poc[1] + 1;
  return 2 * std::min(r->field_poc[0], r->field_poc[1]);
}
inline int32_t dpb_frame_id(const avce_ref_picture* r) {
  return 2 * std::min(r->field_poc[0], r->field_poc[1]);
}
inline int32_t dpb_field_id(const avce_ref_picture* r, int32_t bottom) {
  return bottom ? 2 * r->field_poc[1] + 1 : 2 * r->field_poc[0];
}

// A frame store whose planes and co-located data come from its two coded
// fields, made when first needed: the fields must live until then.
inline bool dpb_made_of_fields(const avce_ref_picture* r) {
  return r->structure == 0 && !r->coded_as_frame && r->top_store && r->bottom_store;
}

// A store without planes for a source picture (frame or field): sizes,
// order count and descriptor copied; null when memory is short.
avce_ref_picture* dpb_new_store(const avce_plane_set* descriptor);
// Allocates a store's planes and co-located data. 1 when memory ran out.
int32_t dpb_store_alloc(avce_ref_picture* r);
// Both of the above.
avce_ref_picture* dpb_new_store_with_planes(avce_plane_set* descriptor);
// The current picture's store, with the picture encoder's order counts.
avce_ref_picture* dpb_new_picture_store(avce_picture_encoder* pe, avce_plane_set* descriptor);
// Drops one hold (null is ignored); at zero frees the store.
void dpb_release_store(avce_ref_picture* r);
inline void dpb_hold_store(avce_ref_picture* r) {
  if (r) r->holds.fetch_add(1);
}
// The deblocking filter's view of the store.
coded_picture dpb_coded_picture(const avce_ref_picture* r);
