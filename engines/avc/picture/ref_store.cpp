#include "picture/ref_store.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "avce_encoder.h"
#include "input/planes.h"
#include "picture/picture_encoder.h"

avce_ref_picture* dpb_store_alloc(avce_encoder*) {
  void* raw = avce_block_alloc(sizeof(avce_ref_picture));
  if (!raw) return nullptr;
  std::memset(raw, 0, sizeof(avce_ref_picture));
  auto* r = new (raw) avce_ref_picture();
  r->holds.store(1);
  return r;
}

avce_ref_picture* dpb_new_store_with_planes(avce_picture_encoder* pe, int32_t structure) {
  avce_ref_picture* r = dpb_store_alloc(pe->encoder);
  if (!r) return nullptr;
  const int32_t div = structure ? 2 : 1;
  r->structure = structure;
  r->width = pe->width_mbs * 16;
  r->height = pe->frame_height_mbs * 16 / div;
  r->chroma_width = pe->chroma_format_idc ? pe->width_mbs * pe->mb_width_c : 0;
  r->chroma_height = pe->chroma_format_idc ? pe->frame_height_mbs * pe->mb_height_c / div : 0;
  const size_t luma = size_t(r->width) * size_t(r->height);
  const size_t chroma = size_t(r->chroma_width) * size_t(r->chroma_height);
  const size_t blocks = size_t(pe->frame_mb_count) * 16;
  const size_t motion = blocks * (2 * sizeof(int16_t[2]) + 2 * sizeof(int32_t));
  const size_t total = luma + 2 * chroma + motion + 64;
  r->block = static_cast<uint8_t*>(avce_block_alloc(total));
  if (!r->block) {
    dpb_release_store(r);
    return nullptr;
  }
  std::memset(r->block, 0, total);
  uint8_t* p = r->block;
  r->mv[0] = reinterpret_cast<int16_t(*)[2]>(p);
  p += blocks * sizeof(int16_t[2]);
  r->mv[1] = reinterpret_cast<int16_t(*)[2]>(p);
  p += blocks * sizeof(int16_t[2]);
  r->ref_id[0] = reinterpret_cast<int32_t*>(p);
  p += blocks * sizeof(int32_t);
  r->ref_id[1] = reinterpret_cast<int32_t*>(p);
  p += blocks * sizeof(int32_t);
  r->planes[0] = p;
  r->strides[0] = r->width;
  p += luma;
  r->planes[1] = chroma ? p : nullptr;
  r->planes[2] = chroma ? p + chroma : nullptr;
  r->strides[1] = r->strides[2] = r->chroma_width;
  return r;
}

void dpb_release_store(avce_ref_picture* r) {
  if (!r || r->holds.fetch_sub(1) != 1) return;
  avce_block_free(r->block);
  r->~avce_ref_picture();
  avce_block_free(r);
}

coded_picture dpb_coded_picture(const avce_ref_picture* r) {
  coded_picture c{};
  c.field = r->structure != 0;
  c.width = r->width;
  c.height = r->height;
  c.y = r->planes[0];
  c.cb = r->planes[1];
  c.cr = r->planes[2];
  c.stride_y = r->strides[0];
  c.stride_cb = r->strides[1];
  c.stride_cr = r->strides[2];
  c.mb_info = r->mb_info;
  c.mv_l0 = r->mv[0];
  c.mv_l1 = r->mv[1];
  c.ref_id_l0 = r->ref_id[0];
  c.ref_id_l1 = r->ref_id[1];
  return c;
}
