#pragma once
// Reconstructed picture stores, held by count: the picture being coded holds
// its store, and so does every list and marking that refers to it.
#include <atomic>
#include <cstdint>

#include "avce_coded_picture.h"

struct avce_encoder;
struct avce_picture_encoder;

struct avce_ref_picture {
  std::atomic<int32_t> holds;
  int32_t structure;  // 0 frame, 1 top field, 2 bottom field
  int32_t poc;
  int32_t frame_num;
  int32_t is_reference;
  int32_t width, height;  // luma samples of the frame or field
  int32_t chroma_width, chroma_height;
  uint8_t* planes[3];
  int32_t strides[3];
  // Co-located motion, one entry per luma 4x4 block of a frame.
  int16_t (*mv[2])[2];
  int32_t* ref_id[2];
  avce_mb_info* mb_info;  // lent by the picture encoder while it codes
  uint8_t* block;         // holds the planes and the motion arrays
};

// A record with no planes, one hold; null when memory is short.
avce_ref_picture* dpb_store_alloc(avce_encoder* e);
// A store for the picture encoder's current picture of `structure`, with
// its planes and motion arrays; null when memory is short.
avce_ref_picture* dpb_new_store_with_planes(avce_picture_encoder* pe, int32_t structure);
// Drops one hold (null is ignored); at zero frees the store.
void dpb_release_store(avce_ref_picture* r);
// The deblocking filter's view of the store.
coded_picture dpb_coded_picture(const avce_ref_picture* r);
