// Creating and releasing source picture records.
#include "input/picture.h"

#include <cstring>
#include <new>

#include "avce_encoder.h"
#include "input/planes.h"

// Builds and tears down reference-counted source pictures. A picture owns its chroma planes, an
// activity array and up to three plane sets: the frame and, where the stream may code fields, two
// sets of half its height. A new set carries only its sizes, limits and lock, with its plane
// pointers and pitches still zero. Creation hands out one reference; the release that drops the
// last one frees the picture and goes on to its `next`.
avce_plane_set* avce_plane_set_create(int32_t kind, int32_t width, int32_t height, int32_t cw,
                                      int32_t ch, int32_t luma_max, int32_t chroma_max) {
  auto* s = static_cast<avce_plane_set*>(avce_block_alloc(sizeof(avce_plane_set)));
  if (!s) return nullptr;
  std::memset(static_cast<void*>(s), 0, sizeof(*s));
  s->kind = kind;
  s->width = width;
  s->height = height;
  s->chroma_width = cw;
  s->chroma_height = ch;
  s->luma_max = luma_max;
  s->chroma_max = chroma_max;
  s->lock = sys_lock_create();
  return s;
}

void avce_plane_set_free(avce_plane_set* s) {
  if (!s) return;
  avce_plane_free(&s->luma_block);
  // Half-sample planes are as large as the full plane, so the three share one form. The forms are
  // worked out again from width and height, which must not change while the set holds planes.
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

namespace {

// Also takes a partly built record from a failed create, where any set may be null.
void free_picture(avce_input_picture* p) {
  avce_plane_free(&p->chroma_u);
  avce_plane_free(&p->chroma_v);
  avce_plane_set_free(p->frame);
  avce_plane_set_free(p->top);
  avce_plane_set_free(p->bottom);
  avce_block_free(p->mb_activity);
  // The object was made by placement new, so its destructor runs by hand before the block goes
  // back.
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
  // Monochrome leaves both chroma pointers null and is no failure.
  if (e->chroma_format_idc) {
    p->chroma_u =
        avce_plane_alloc(e->coded_chroma_width, e->coded_chroma_height, &p->chroma_u_pitch);
    p->chroma_v =
        avce_plane_alloc(e->coded_chroma_width, e->coded_chroma_height, &p->chroma_v_pitch);
    ok = p->chroma_u && p->chroma_v;
  }
  p->frame = avce_plane_set_create(0, e->coded_width, e->coded_height, e->coded_chroma_width,
                                   e->coded_chroma_height, e->max_luma_value, e->max_chroma_value);
  ok = ok && p->frame;
  // A 1920x1088 frame gets two field sets of 1920x544.
  if (!e->sps.frame_mbs_only_flag) {
    p->top =
        avce_plane_set_create(1, e->coded_width, e->coded_height / 2, e->coded_chroma_width,
                              e->coded_chroma_height / 2, e->max_luma_value, e->max_chroma_value);
    p->bottom =
        avce_plane_set_create(2, e->coded_width, e->coded_height / 2, e->coded_chroma_width,
                              e->coded_chroma_height / 2, e->max_luma_value, e->max_chroma_value);
    ok = ok && p->top && p->bottom;
  }
  // Sixteen bytes per macroblock, room for the eight 16-bit activity words of one block.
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

// Relaxed is enough because the caller already holds a reference, so the count cannot reach zero
// meanwhile.
void avce_picture_add_ref(avce_input_picture* p) {
  if (p) p->refs.fetch_add(1, std::memory_order_relaxed);
}

// With A linked to B and B also held elsewhere, releasing A frees it, takes B from 2 to 1 and
// stops there.
void avce_picture_release(avce_input_picture* p) {
  // Down the chain without recursion: each freed record drops the
  // reference its `next` link holds.
  while (p && p->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    // Read before the free, which destroys the link.
    avce_input_picture* next = p->next;
    free_picture(p);
    p = next;
  }
}
