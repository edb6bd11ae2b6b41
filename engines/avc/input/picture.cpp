// Creating and releasing source picture records.
#include "input/picture.h"

#include <cstring>
#include <new>

#include "avce_encoder.h"
#include "input/planes.h"

namespace {

avce_plane_set* new_plane_set(int32_t kind, int32_t width, int32_t height, int32_t cw, int32_t ch,
                              const avce_encoder* e) {
  auto* s = static_cast<avce_plane_set*>(avce_block_alloc(sizeof(avce_plane_set)));
  if (!s) return nullptr;
  std::memset(static_cast<void*>(s), 0, sizeof(*s));
  s->kind = kind;
  s->width = width;
  s->height = height;
  s->chroma_width = cw;
  s->chroma_height = ch;
  s->luma_max = e->max_luma_value;
  s->chroma_max = e->max_chroma_value;
  s->lock = sys_lock_create();
  return s;
}

void free_plane_set(avce_plane_set* s) {
  if (!s) return;
  avce_plane_free(&s->luma_block);
  const avce_plane_form full = avce_form_padded16(s->width, s->height);
  avce_plane_free_form(&s->half_h, full, s->half_h_pitch);
  avce_plane_free_form(&s->half_v, full, s->half_v_pitch);
  avce_plane_free_form(&s->half_c, full, s->half_c_pitch);
  avce_plane_free_form(&s->half_res, avce_form_half(s->width, s->height), s->half_res_pitch);
  avce_plane_free_form(&s->quarter_res, avce_form_quarter(s->width, s->height),
                       s->quarter_res_pitch);
  avce_plane_free_form(&s->eighth_res, avce_form_eighth(s->width, s->height), s->eighth_res_pitch);
  if (s->lock) sys_lock_destroy(s->lock);
  avce_block_free(s);
}

void free_picture(avce_input_picture* p) {
  avce_plane_free(&p->chroma_u);
  avce_plane_free(&p->chroma_v);
  free_plane_set(p->frame);
  free_plane_set(p->top);
  free_plane_set(p->bottom);
  avce_block_free(p->mb_activity);
  p->~avce_input_picture();
  avce_block_free(p);
}

}  // namespace

avce_input_picture* avce_picture_create(const avce_encoder* e) {
  void* mem = avce_block_alloc(sizeof(avce_input_picture));
  if (!mem) return nullptr;
  std::memset(mem, 0, sizeof(avce_input_picture));
  auto* p = new (mem) avce_input_picture();
  p->refs.store(1);
  bool ok = true;
  if (e->chroma_format_idc) {
    p->chroma_u =
        avce_plane_alloc(e->coded_chroma_width, e->coded_chroma_height, &p->chroma_u_pitch);
    p->chroma_v =
        avce_plane_alloc(e->coded_chroma_width, e->coded_chroma_height, &p->chroma_v_pitch);
    ok = p->chroma_u && p->chroma_v;
  }
  p->frame = new_plane_set(0, e->coded_width, e->coded_height, e->coded_chroma_width,
                           e->coded_chroma_height, e);
  ok = ok && p->frame;
  if (!e->sps.frame_mbs_only_flag) {
    p->top = new_plane_set(1, e->coded_width, e->coded_height / 2, e->coded_chroma_width,
                           e->coded_chroma_height / 2, e);
    p->bottom = new_plane_set(2, e->coded_width, e->coded_height / 2, e->coded_chroma_width,
                              e->coded_chroma_height / 2, e);
    ok = ok && p->top && p->bottom;
  }
  p->mb_activity =
      static_cast<uint16_t*>(avce_block_alloc(size_t(16) * size_t(e->frame_size_in_mbs)));
  ok = ok && p->mb_activity;
  // A record missing any of its parts would be written through a null
  // plane later: give none out.
  if (!ok) {
    free_picture(p);
    return nullptr;
  }
  return p;
}

void avce_picture_add_ref(avce_input_picture* p) {
  if (p) p->refs.fetch_add(1, std::memory_order_relaxed);
}

void avce_picture_release(avce_input_picture* p) {
  // Down the chain without recursion: each freed record drops the
  // reference its `next` link holds.
  while (p && p->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    avce_input_picture* next = p->next;
    free_picture(p);
    p = next;
  }
}
