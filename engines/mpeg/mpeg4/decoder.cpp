// The v4d_ exports: instance, step and suspension, the main loop that puts
// pictures in display order, picture records and the output conversion.
#include <cstdlib>
#include <cstring>
#include <new>

#include "mpeg4/v4d_state.h"
#include "support/dbg.h"
#include "support/sys.h"
#include "video/decoder/mvd.h"
#include "video/encoder/include/mvd_convert.h"

namespace {

void* alloc_zeroed(v4d_state* st, size_t size) {
  void* p = std::calloc(1, size ? size : 1);
  if (!p) v4d_fatal_error(st, "ERROR(alloc_cmem): memory allocation error.\n");
  return p;
}

void emit(v4d_state* st, v4c_picture* pic) {
  if (!pic) return;
  if (st->params.picture_out) {
    st->params.picture_out(&st->pub, pic);
    return;
  }
  v4d_instance& p = st->pub;
  if (p.list_count >= st->list_room) {
    // The list grows: an end flush may hand out every waiting B-VOP at once.
    int32_t room = st->list_room * 2;
    auto** list = static_cast<v4c_picture**>(std::realloc(p.list, sizeof(v4c_picture*) * room));
    if (!list) {
      v4c_release(pic);
      v4d_fatal_error(st, "ERROR(alloc_mem): memory allocation error.\n");
    }
    p.list = list;
    st->list_room = room;
  }
  p.list[p.list_count++] = pic;
}

void emit_b_queue(v4d_state* st) {
  for (int32_t i = 0; i < st->b_count; ++i) {
    v4c_picture* pic = st->b_queue[i];
    st->b_queue[i] = nullptr;
    emit(st, pic);
  }
  st->b_count = 0;
}

// False when the queue is full and the B-VOP is dropped.
bool queue_b(v4d_state* st, v4c_picture* pic) {
  if (st->b_count >= v4d_b_queue_cap) {
    dbg_printf("mpeg4: more than %d B-VOPs in a row; one is dropped\n", int(v4d_b_queue_cap));
    v4c_release(pic);
    return false;
  }
  if (st->b_count >= st->b_room) {
    int32_t room = st->b_room ? st->b_room * 2 : 16;
    auto** q = static_cast<v4c_picture**>(std::realloc(st->b_queue, sizeof(v4c_picture*) * room));
    if (!q) {
      v4c_release(pic);
      v4d_fatal_error(st, "ERROR(alloc_mem): memory allocation error.\n");
    }
    st->b_queue = q;
    st->b_room = room;
  }
  st->b_queue[st->b_count++] = pic;
  return true;
}

void drop_all(v4d_state* st) {
  v4c_release(st->past);
  v4c_release(st->newest);
  v4c_release(st->parsed);
  st->past = st->newest = st->parsed = nullptr;
  for (int32_t i = 0; i < st->b_count; ++i) v4c_release(st->b_queue[i]);
  st->b_count = 0;
}

bool is_start_prefix(v4d_state* st) { return v4d_peek(st, 24) == 1; }

void restart_seek(v4d_state* st) {
  drop_all(st);
  v4d_byte_align(st);
  for (;;) {
    uint32_t c = v4d_peek(st, 32);
    if (c == 0x1B0 || c == 0x100 || c == 0x1B3 || c == 0x1B1) break;
    if (c == 0x1B6) {
      v4d_fill(st, 34);
      if (((st->cache << 32) >> 62) == 0) break;
      v4d_skip(st, 32);
      continue;
    }
    v4d_skip(st, 8);
  }
  v4d_compact_input(st);
}

// For VOPs that are not decoded (reduced resolution, dropped B-VOPs): the data is skipped to the
// next start code; the picture, if kept, is a copy of the past reference.
void skip_vop_data(v4d_state* st) {
  v4d_byte_align(st);
  // A short-header picture ends at the next picture start marker, which
  // the header search finds.
  if (st->vol.short_header) return;
  while (!is_start_prefix(st)) v4d_skip(st, 8);
}

void handle_parsed(v4d_state* st) {
  v4c_picture* pic = st->parsed;
  st->parsed = nullptr;
  if (pic->coding_type == 2) {
    const bool coded = pic->coded;
    if (!st->past && !st->newest) {
      // Nothing to predict from (a B-VOP right after the VOL): not decoded,
      // not output.
      dbg_printf("mpeg4: a B-VOP without references is dropped\n");
      v4c_release(pic);
      if (coded) skip_vop_data(st);
      return;
    }
    if (!queue_b(st, pic)) {
      if (coded) skip_vop_data(st);
      return;
    }
  } else {
    if (st->newest) {
      if (st->newest->coded) {
        emit(st, st->past);
        emit_b_queue(st);
        st->past = st->newest;
      } else {
        v4c_release(st->newest);
      }
    }
    st->newest = pic;
  }
  // Coded P- and B-VOPs (and the S-VOPs of global motion, decoded as
  // P-VOPs) of rectangular, full-resolution layers predict or conceal every
  // macroblock, so their planes need no clearing; the picture borders are
  // filled when a picture first serves as a reference.
  const bool predicted = pic->coding_type == 1 || pic->coding_type == 2 ||
                         (pic->coding_type == 3 && st->vol.sprite_enable == 2);
  const bool written = pic->coded && predicted && !pic->reduced_resolution && st->vol.shape == 0;
  // A VOP that is not decoded is a copy of the past reference. A B-VOP
  // waits in the queue; its picture comes from the past reference, or the
  // newest one when there is no past one yet.
  const bool decodable = pic->coding_type <= 2 || st->vol.sprite_enable != 0;
  const bool copy = !pic->coded || !decodable || pic->reduced_resolution;
  const v4c_picture* src = st->past;
  if (pic->coding_type == 2 && !src) src = st->newest;
  // A copy of the whole planes, borders included, needs no clearing either
  // (the same size gives the same strides).
  const bool copied = copy && src && src != pic && st->vol.shape == 0 && src->plane_raw &&
                      src->width == pic->width && src->height == pic->height &&
                      src->mb_count == pic->mb_count;
  v4c_alloc_planes(st, pic, !(written || copied));
  if (!copy) {
    v4d_decode_vop(st, pic);
  } else if (pic->coded) {
    if (pic->reduced_resolution)
      dbg_printf("mpeg4: reduced-resolution VOP shown as the previous picture\n");
    skip_vop_data(st);
  }
  if (copied) v4c_copy_content(pic, src);
}

void main_loop(v4d_state* st) {
  v4d_instance& p = st->pub;
  if (st->first_search) {
    for (;;) {
      uint32_t c = v4d_peek(st, 32);
      if (c >= 0x100 && c <= 0x11F) break;
      if (c == 0x1B1 && st->input_ended) {
        p.flags |= io_end;
        return;
      }
      v4d_skip(st, 8);
    }
    v4d_compact_input(st);
    st->first_search = false;
  }
  if (st->restart) {
    st->restart = false;
    restart_seek(st);
  }
  if (!st->vol_ever) v4d_read_vos(st);
  while (!(p.flags & io_end) && p.list_count < 2) {
    if (st->parsed) {
      handle_parsed(st);
      if (st->vol.short_header)
        v4d_byte_align(st);
      else if (v4d_valid_stuffing(st))
        v4d_skip_stuffing(st);
      v4d_compact_input(st);
    }
    if (p.flags & io_end) return;
    if (v4d_next_header(st) == 1) {
      emit(st, st->past);
      st->past = nullptr;
      emit_b_queue(st);
      if (st->newest && st->newest->coded) {
        emit(st, st->newest);
      } else {
        v4c_release(st->newest);
      }
      st->newest = nullptr;
      p.flags |= io_end;
      return;
    }
  }
}

void run_body(void* arg) {
  auto* st = static_cast<v4d_state*>(arg);
  try {
    main_loop(st);
  } catch (const v4d_fatal&) {
    // The message is printed and io_end set; the instance stays releasable.
  }
}

}  // namespace

v4c_picture* v4c_new(v4d_state* st) {
  auto* pic = static_cast<v4c_picture*>(alloc_zeroed(st, sizeof(v4c_picture)));
  const v4d_vol& v = st->vol;
  pic->bits = uint8_t(v.bits);
  pic->chroma_format = uint8_t(v.chroma_format);
  pic->shape = uint8_t(v.shape);
  pic->interlaced = uint8_t(v.interlaced);
  pic->width = v.width;
  pic->height = v.height;
  pic->brightness = 100;
  return pic;
}

void v4d_init_grid(v4d_state* st, v4c_picture* pic) {
  if (st->vol.shape == 0) {
    pic->width = st->vol.width;
    pic->height = st->vol.height;
  }
  pic->mb_size = pic->reduced_resolution ? 32 : 16;
  pic->mb_cols = (pic->width + pic->mb_size - 1) / pic->mb_size;
  pic->mb_rows = (pic->height + pic->mb_size - 1) / pic->mb_size;
  pic->mb_count = pic->mb_cols * pic->mb_rows;
  int n = 0;
  for (int c = pic->mb_count - 1; c > 0; c >>= 1) ++n;
  pic->mb_number_bits = (n < 1 ? 1 : n) + (pic->reduced_resolution ? 2 : 0);
  if (st->vol.short_header) {
    pic->gob_count = pic->height < 576 ? pic->height / 16 : 18;
    if (pic->gob_count < 1) pic->gob_count = 1;
    pic->gob_mbs = pic->mb_count / pic->gob_count;
  } else {
    pic->gob_mbs = pic->mb_count;
    pic->gob_count = 1;
  }
}

v4c_picture* v4d_stand_in(v4d_state* st) {
  if (!st->stand_in) {
    v4c_picture* pic = v4c_new(st);
    st->stand_in = pic;
    pic->bits = 8;
    pic->width = pic->height = 10;
    pic->mb_size = 16;
    pic->mb_cols = pic->mb_rows = pic->mb_count = 1;
    v4c_alloc_planes(st, pic);
  }
  return st->stand_in;
}

void v4c_alloc_planes(v4d_state* st, v4c_picture* pic, bool cleared) {
  if (pic->bits != 8) v4d_fatal_error(st, "not 8 bits\n");
  if (pic->width <= 0 || pic->height <= 0) return;
  pic->luma_stride = (pic->width + 64 + 15) & ~15;
  pic->chroma_stride = ((pic->width + 64) / 2 + 15) & ~15;
  size_t luma = size_t(pic->luma_stride) * (pic->height + 64);
  size_t chroma = size_t(pic->chroma_stride) * ((pic->height + 64) / 2);
  size_t chroma_at = (luma + 15) & ~size_t(15);
  size_t chroma2_at = (chroma_at + chroma + 15) & ~size_t(15);
  pic->plane_raw = static_cast<uint8_t*>(cleared ? sys_calloc_aligned(chroma2_at + chroma)
                                                 : sys_malloc_aligned(chroma2_at + chroma));
  if (!pic->plane_raw) v4d_fatal_error(st, "ERROR(alloc_cmem): memory allocation error.\n");
  pic->y = pic->plane_raw + 32 * size_t(pic->luma_stride) + 32;
  pic->cb = pic->plane_raw + chroma_at + 16 * size_t(pic->chroma_stride) + 16;
  pic->cr = pic->plane_raw + chroma2_at + 16 * size_t(pic->chroma_stride) + 16;
  pic->mbs = static_cast<v4c_macroblock*>(
      alloc_zeroed(st, sizeof(v4c_macroblock) * size_t(pic->mb_count)));
  // Set to the reset values when a VOP with intra macroblocks is decoded.
  pic->preds = static_cast<v4c_block_pred*>(
      std::malloc(sizeof(v4c_block_pred) * 6 * size_t(pic->mb_count ? pic->mb_count : 1)));
  if (!pic->preds) v4d_fatal_error(st, "ERROR(alloc_cmem): memory allocation error.\n");
}

void v4c_copy_content(v4c_picture* dst, const v4c_picture* src) {
  if (!dst->plane_raw || !src->plane_raw) return;
  for (int y = -32; y < dst->height + 32; ++y)
    std::memcpy(dst->y + intptr_t(y) * dst->luma_stride - 32,
                src->y + intptr_t(y) * src->luma_stride - 32, size_t(dst->luma_stride));
  for (int y = -16; y < (dst->height + 64) / 2 - 16; ++y) {
    std::memcpy(dst->cb + intptr_t(y) * dst->chroma_stride - 16,
                src->cb + intptr_t(y) * src->chroma_stride - 16, size_t(dst->chroma_stride));
    std::memcpy(dst->cr + intptr_t(y) * dst->chroma_stride - 16,
                src->cr + intptr_t(y) * src->chroma_stride - 16, size_t(dst->chroma_stride));
  }
  std::memcpy(dst->mbs, src->mbs, sizeof(v4c_macroblock) * size_t(dst->mb_count));
  std::memcpy(dst->preds, src->preds, sizeof(v4c_block_pred) * 6 * size_t(dst->mb_count));
  dst->padded = src->padded;
}

V4D_EXPORT v4d_instance* v4d_initialize(const v4d_params* params) {
  void* raw = std::calloc(1, sizeof(v4d_state) + 15);
  if (!raw) return nullptr;
  auto* st = reinterpret_cast<v4d_state*>((reinterpret_cast<uintptr_t>(raw) + 15) & ~uintptr_t(15));
  st->raw_block = raw;
  if (params) {
    st->params.input = params->input;
    st->params.picture_out = params->picture_out;
  }
  st->buf = static_cast<uint8_t*>(std::malloc(size_t(v4d_buffer_first) + 4));
  st->pub.list = static_cast<v4c_picture**>(std::calloc(v4d_list_first, sizeof(v4c_picture*)));
  if (!st->buf || !st->pub.list) {
    std::free(st->buf);
    std::free(st->pub.list);
    std::free(raw);
    return nullptr;
  }
  st->list_room = v4d_list_first;
  st->buf_size = v4d_buffer_first;
  st->vol.version = 1;
  st->vol.chroma_format = 1;
  st->pub.input_at = st->buf;
  st->pub.input_count = st->buf_size;
  st->first_search = true;
  return &st->pub;
}

V4D_EXPORT int32_t v4d_decode(v4d_instance* inst) {
  if (!inst) return 0;
  v4d_state* st = v4d_st(inst);
  if (st->in_step) return 0;  // a callback must not step its own instance
  if (inst->list_count >= 2) return inst->list_count;
  if (inst->flags & io_end) return 0;
  if (!st->params.input) {
    // The caller's count of bytes written at input_at, within the room.
    int32_t room = st->buf_size - st->end;
    int32_t n = inst->input_count;
    if (n < 0) n = 0;
    if (n > room) n = room;
    if (resume_pending(&st->rs)) {
      st->supplied = n;  // the suspended refill takes it
    } else {
      st->end += n;
    }
    inst->input_count = 0;
  }
  st->in_step = true;
  resume_run(&st->rs, run_body, st);
  st->in_step = false;
  return inst->list_count >= 2 ? inst->list_count : 0;
}

V4D_EXPORT void v4d_resync(v4d_instance* inst) {
  if (!inst) return;
  v4d_state* st = v4d_st(inst);
  if (st->in_step) return;
  resume_drop(&st->rs);
  inst->flags &= ~0x43u;
  st->cache = 0;
  st->bits = 0;
  st->pos = st->end = 0;
  st->input_ended = false;
  inst->input_at = st->buf;
  inst->input_count = st->buf_size;
  st->restart = true;
}

V4D_EXPORT void v4d_deinitialize(v4d_instance* inst) {
  if (!inst) return;
  v4d_state* st = v4d_st(inst);
  resume_drop(&st->rs);
  drop_all(st);
  for (int32_t i = 0; i < inst->list_count; ++i) v4c_release(inst->list[i]);
  v4c_release(st->stand_in);
  v4c_release(st->sprite);
  std::free(inst->list);
  std::free(st->b_queue);
  std::free(st->buf);
  std::free(st->raw_block);
}

V4D_EXPORT void v4c_release(v4c_picture* pic) {
  if (!pic) return;
  sys_free_aligned(pic->plane_raw);
  std::free(pic->mbs);
  std::free(pic->preds);
  std::free(pic);
}

V4D_EXPORT void v4d_convert(v4d_instance*, v4c_picture* pic, uint32_t mode, uint8_t* dst,
                            int32_t dst_pitch, int32_t dst_width, int32_t dst_height,
                            const mvd_convert_rect* window) {
  if (!pic || !pic->y) return;
  if (window &&
      (window->x < 0 || window->y < 0 || window->width <= 0 || window->height <= 0 ||
       window->x + window->width > pic->width || window->y + window->height > pic->height))
    return;  // a window must lie inside the picture
  mvd_instance mi;
  std::memset(&mi, 0, sizeof mi);
  mvd_picture mp;
  std::memset(&mp, 0, sizeof mp);
  mi.chroma_format = pic->chroma_format;
  mi.horizontal_size = pic->width;
  mi.vertical_size = pic->height;
  mi.luma_width = pic->luma_stride;
  mi.luma_height = pic->height;
  mi.chroma_width = pic->chroma_stride;
  mi.chroma_height = pic->height / 2;
  mi.progressive_sequence = pic->interlaced ? 0 : 1;
  mp.progressive_frame = pic->interlaced ? 0 : 1;
  mp.y = pic->y;
  mp.cb = pic->cb;
  mp.cr = pic->cr;
  mvd_convert(&mi, &mp, mode, dst, dst_pitch, dst_width, dst_height, window);
}
