#include "picture/ref_store.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "avce_encoder.h"
#include "input/picture.h"
#include "input/planes.h"
#include "picture/picture_encoder.h"

namespace {

avce_ref_picture* new_record() {
  void* raw = avce_block_alloc(sizeof(avce_ref_picture));
  if (!raw) return nullptr;
  std::memset(raw, 0, sizeof(avce_ref_picture));
  auto* r = new (raw) avce_ref_picture();
  r->holds.store(1);
  return r;
}

uint8_t* align64(uint8_t* p) {
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t(63));
}

}  // namespace

avce_ref_picture* dpb_new_store(const avce_plane_set* d) {
  avce_ref_picture* r = new_record();
  if (!r) return nullptr;
  r->structure = d->kind;
  r->poc = d->poc;
  r->field_poc[0] = r->field_poc[1] = d->poc;
  r->width = d->width;
  r->height = d->height;
  r->chroma_width = d->chroma_width;
  r->chroma_height = d->chroma_height;
  r->descriptor = const_cast<avce_plane_set*>(d);
  return r;
}

int32_t dpb_store_alloc(avce_ref_picture* r) {
  const size_t luma = dpb_luma_plane_bytes(r->width, r->height);
  const int32_t cstride = avce_round16(r->chroma_width);
  const size_t chroma = size_t(cstride) * size_t(r->chroma_height);
  const size_t blocks = size_t(r->width / 4) * size_t(r->height / 4);
  const size_t motion = blocks * (2 * sizeof(int16_t[2]) + 2 * sizeof(int32_t) + 3);
  const size_t total = luma + 2 * chroma + motion + 4 * 64;
  // The block is not cleared: every byte that is ever read is written
  // first. The body's reconstruction covers the picture (or the split and
  // join copy it from the other form), the border is made when the store
  // first serves as a reference, and the co-located arrays are stored for
  // every macroblock (or split and joined whole). The bytes left over - the
  // luma margin beyond the border and the chroma rows' rounding - are never
  // read.
  r->block = static_cast<uint8_t*>(avce_block_alloc(total));
  if (!r->block) return 1;
  uint8_t* p = align64(r->block);
  r->planes[0] = p + dpb_luma_origin(r->width);
  r->strides[0] = dpb_luma_stride(r->width);
  p = align64(p + luma);
  r->planes[1] = chroma ? p : nullptr;
  r->planes[2] = chroma ? align64(p + chroma) : nullptr;
  r->strides[1] = r->strides[2] = chroma ? cstride : 0;
  if (chroma) p = align64(r->planes[2] + chroma);
  r->mv[0] = reinterpret_cast<int16_t(*)[2]>(p);
  p += blocks * sizeof(int16_t[2]);
  r->mv[1] = reinterpret_cast<int16_t(*)[2]>(p);
  p += blocks * sizeof(int16_t[2]);
  r->ref_id[0] = reinterpret_cast<int32_t*>(p);
  p += blocks * sizeof(int32_t);
  r->ref_id[1] = reinterpret_cast<int32_t*>(p);
  p += blocks * sizeof(int32_t);
  r->ref_idx[0] = reinterpret_cast<int8_t*>(p);
  p += blocks;
  r->ref_idx[1] = reinterpret_cast<int8_t*>(p);
  p += blocks;
  r->block_flags = p;
  // Every block of a field picture lies in a field macroblock.
  if (r->structure) std::memset(r->block_flags, 1, blocks);
  return 0;
}

avce_ref_picture* dpb_new_store_with_planes(avce_plane_set* d) {
  avce_ref_picture* r = dpb_new_store(d);
  if (r && dpb_store_alloc(r)) {
    dpb_release_store(r);
    return nullptr;
  }
  return r;
}

avce_ref_picture* dpb_new_picture_store(avce_picture_encoder* pe, avce_plane_set* d) {
  avce_ref_picture* r = dpb_new_store_with_planes(d);
  if (!r) return nullptr;
  r->poc = pe->poc;
  r->field_poc[0] = pe->top_poc;
  r->field_poc[1] = pe->bottom_poc;
  r->frame_num = pe->frame_num;
  r->is_reference = pe->is_reference;
  r->coded_as_frame = r->structure == 0;
  return r;
}

void dpb_release_store(avce_ref_picture* r) {
  if (!r || r->holds.fetch_sub(1) != 1) return;
  avce_block_free(r->half_block);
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
