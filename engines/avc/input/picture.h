#pragma once
// The engine's record of one source picture and the plane sets of its frame
// and fields. Planes derived from the luma are built on demand, under the
// plane set's lock, and live as long as the plane set.
#include <atomic>
#include <cstdint>

#include "support/sys.h"

struct avce_encoder;

struct avce_plane_set {
  int32_t kind;  // 0 frame, 1 top field, 2 bottom field
  int32_t poc;
  int32_t width, height;  // coded luma size; a field has half the rows
  int32_t chroma_width, chroma_height;
  int32_t luma_max, chroma_max;
  int32_t reserved[4];
  uint8_t* view;  // the luma as the callback and the analysis see it
  int32_t view_pitch;
  // Full-resolution luma with a 16-sample border. A bottom field's points
  // into the top field's block and is not freed with it.
  uint8_t* padded;
  int32_t padded_pitch;
  uint8_t* half_h;  // half-sample planes, padded 16
  int32_t half_h_pitch;
  uint8_t* half_v;
  int32_t half_v_pitch;
  uint8_t* half_c;
  int32_t half_c_pitch;
  uint8_t* half_res;  // reduced planes with their local mean removed
  int32_t half_res_pitch;
  uint8_t* quarter_res;
  int32_t quarter_res_pitch;
  uint8_t* eighth_res;
  int32_t eighth_res_pitch;
  sys_lock lock;  // guards the lazy building of the planes above
  // The block that holds `padded`, when this set owns it.
  uint8_t* luma_block;
};

struct avce_input_picture {
  int32_t frame_index;
  int32_t progressive;
  int32_t field_coded;  // -1 until the analysis decides
  int32_t frame_hint, frame_hint2;
  uint8_t is_reference;
  uint8_t unused[2];
  uint8_t scene_cut;  // cut_detected + the byte after it
  uint8_t cut_detected;
  uint8_t cut_spare;
  int32_t slice_type, slice_type2;  // 0 P, 1 B, 2 I; -1 until typed
  int32_t anchor_poc;
  uint8_t* chroma_u;
  int32_t chroma_u_pitch;
  uint8_t* chroma_v;
  int32_t chroma_v_pitch;
  avce_plane_set* frame;
  avce_plane_set* top;
  avce_plane_set* bottom;
  uint16_t* mb_activity;  // eight words per macroblock
  int32_t cut_ratio, difference;
  int32_t activity, activity2;
  int32_t complexity, complexity2;
  int32_t same_parity, same_parity2;
  std::atomic<int32_t> refs;
  avce_input_picture* next;  // holds one reference of it
  avce_input_picture* prev;  // holds none
};

// An empty plane set with its lock (null when memory is exhausted), and its
// release with every plane it owns.
avce_plane_set* avce_plane_set_create(int32_t kind, int32_t width, int32_t height, int32_t cw,
                                      int32_t ch, int32_t luma_max, int32_t chroma_max);
void avce_plane_set_free(avce_plane_set* s);

// A new record with its chroma planes, plane sets (with their locks) and
// activity buffer, one reference; null when any of them could not be had.
// The luma blocks are added by the input queue.
avce_input_picture* avce_picture_create(const avce_encoder* e);
// Drops one reference (null is ignored); at zero frees the record and
// drops the reference its `next` link holds, down the chain.
void avce_picture_release(avce_input_picture* p);
void avce_picture_add_ref(avce_input_picture* p);

// Extends `padded` by 16 samples and builds the half, quarter and eighth
// planes. 1 when memory ran out (the planes missing stay null).
int32_t avce_build_reduced_planes(avce_plane_set* s);
// The three half-sample planes of `padded`. 1 when memory ran out.
int32_t avce_build_half_sample_planes(avce_plane_set* s);
// For each of list[0..last] under its lock: the padded copy of the view and
// its reduced planes when missing; then the last entry's half-sample
// planes. One lock is held at a time.
void avce_prepare_search_planes(avce_plane_set* const* list, int32_t last);
