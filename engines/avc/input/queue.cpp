// Reading source pictures into the queue and cutting batches from it.
#include "input/queue.h"

#include <algorithm>
#include <cstdlib>

#include "avce_encoder.h"
#include "input/analysis.h"
#include "input/planes.h"

namespace {

// Reads the next picture through the callback. 0 at the end of the input,
// or when memory ran out (with the warning bit).
int32_t fetch_picture(avce_encoder* e, avce_input_queue* q) {
  // Every allocation failure leaves through here: the 0 makes the callers set end_of_input, and
  // the warning bit tells it from a normal end.
  auto out_of_memory = [&](avce_input_picture* p) {
    avce_picture_release(p);
    e->warnings |= avce_warn_input_out_of_memory;
    return 0;
  };
  avce_input_picture* p = avce_picture_create(e);
  if (!p) return out_of_memory(nullptr);
  const int32_t index = q->next_frame_index++;
  p->frame_index = index;
  p->progressive = e->sps.frame_mbs_only_flag ? 1 : 0;
  p->field_coded = p->slice_type = p->slice_type2 = -1;

  avce_plane_set* f = p->frame;
  const int32_t w = e->coded_width, h = e->coded_height;
  if (e->sps.frame_mbs_only_flag) {
    const avce_plane_form form = avce_form_padded16(w, h);
    f->padded = avce_plane_alloc_form(form, &f->padded_pitch);
    if (!f->padded) return out_of_memory(p);
    // Steps back from the origin to the block's first row, the only address from which
    // avce_plane_free can find the allocation.
    f->luma_block = f->padded - form.top * f->padded_pitch - form.left;
    f->view = f->padded;
    f->view_pitch = f->padded_pitch;
  } else {
    // One block holds both fields, the bottom one half a pitch to the right of the top one. For w
    // = 1920 the pitch is 3904 and the bottom field starts at 1952; a field's rows are 3904 apart,
    // and reading the same memory at 1952 gives the interleaved frame.
    const avce_plane_form form = avce_form_field_block(w, h / 2);
    int32_t pitch = 0;
    uint8_t* top = avce_plane_alloc_form(form, &pitch);
    if (!top) return out_of_memory(p);
    // Only the top set records the block, so it is freed once although both fields point into it.
    p->top->luma_block = top - form.top * pitch - form.left;
    p->top->padded = p->top->view = top;
    p->bottom->padded = p->bottom->view = top + pitch / 2;
    p->top->padded_pitch = p->top->view_pitch = pitch;
    p->bottom->padded_pitch = p->bottom->view_pitch = pitch;
    f->view = top;
    f->view_pitch = pitch / 2;
  }

  // The pitches are set before the callback runs, since its arguments carry the plane pointers but
  // no pitches.
  e->luma_pitch = f->view_pitch;
  e->chroma_pitch = p->chroma_u ? p->chroma_u_pitch : 0;
  uint8_t* planes[3] = {f->view + e->luma_y * f->view_pitch + e->luma_x, nullptr, nullptr};
  if (p->chroma_u) {
    planes[1] = p->chroma_u + e->chroma_y * p->chroma_u_pitch + e->chroma_x;
    planes[2] = p->chroma_v + e->chroma_y * p->chroma_v_pitch + e->chroma_x;
  }
  if (!e->param.input_picture || !e->param.input_picture(e, planes, index)) {
    avce_picture_release(p);
    return 0;
  }

  // Picture order counts step by two per frame. Index 3 gives the frame 6; its top field gets 6
  // and its bottom 7 when the top comes first, the other way round otherwise.
  f->poc = 2 * index;
  if (p->top) {
    p->top->poc = 2 * index + (q->top_field_first ? 0 : 1);
    p->bottom->poc = 2 * index + (q->top_field_first ? 1 : 0);
  }
  // Covers the coded area outside the picture, such as the 8 rows below 1080 in a coded height of
  // 1088. It must precede the reduced planes, whose 16-sample extension starts from the coded
  // edge.
  avce_fill_borders(e->luma_x, f->view, f->view_pitch, e->width, w - e->width - e->luma_x,
                    e->luma_y, e->height, h - e->height - e->luma_y);
  if (p->chroma_u) {
    const int32_t cw = e->coded_chroma_width, ch = e->coded_chroma_height;
    for (int i = 0; i < 2; ++i) {
      uint8_t* c = i ? p->chroma_v : p->chroma_u;
      const int32_t cp = i ? p->chroma_v_pitch : p->chroma_u_pitch;
      avce_fill_borders(e->chroma_x, c, cp, e->chroma_width, cw - e->chroma_width - e->chroma_x,
                        e->chroma_y, e->chroma_height, ch - e->chroma_height - e->chroma_y);
    }
  }
  avce_analyse_activity(e, p);
  const bool built =
      p->top ? !avce_build_reduced_planes(p->top) && !avce_build_reduced_planes(p->bottom)
             : !avce_build_reduced_planes(f);
  if (!built) {
    p->refs.store(1);  // not linked yet: the field-coded frame's extra reference goes too
    return out_of_memory(p);
  }

  // Linked first, so that p->prev already names the picture before it, if there is one, when the
  // scene analysis runs.
  avce_queue_link(q, p);
  avce_analyse_scene(e, p);
  return 1;
}

// Picks a batch length that ends just before a scene cut where it can; a position is the number of
// queued pictures ahead of the one tested. The last cut within gop wins. Failing that, the first
// cut beyond it has its distance halved, so a cut at 17 with gop 12 gives 9 and leaves 8, rather
// than 12 and a short rest of 5. With no cut at all, the remainder is halved only at the end of
// the input.
int32_t adaptive_batch(const avce_encoder* e, const avce_input_queue* q) {
  const int32_t gop = e->param.gop_length;
  if (q->queued <= gop) return q->queued;
  int32_t last_cut = 0;
  avce_input_picture* p = q->head->next;
  for (int32_t pos = 1; pos <= gop && p; ++pos, p = p->next)
    if (p->scene_cut) last_cut = pos;
  if (last_cut) return last_cut;
  for (int32_t pos = gop + 1; pos < q->queued && p; ++pos, p = p->next)
    if (p->scene_cut) return (pos + 1) / 2;
  return q->end_of_input ? (q->queued + 1) / 2 : gop;
}

}  // namespace

void avce_queue_link(avce_input_queue* q, avce_input_picture* p) {
  // The link takes a reference of its own; the one p was created with stays with the queue and
  // passes on with the batch.
  if (q->tail) {
    q->tail->next = p;
    avce_picture_add_ref(p);
    p->prev = q->tail;
  }
  // After a batch took every queued picture the head is empty again.
  if (!q->head) q->head = p;
  q->tail = p;
  ++q->queued;
}

int32_t avce_queue_init(avce_encoder* e) {
  auto* q = static_cast<avce_input_queue*>(std::calloc(1, sizeof(avce_input_queue)));
  if (!q) return 1;
  // The ten pictures beyond a full group let adaptive_batch see a cut shortly after it.
  q->lookahead = e->param.gop_length + 10;
  q->top_field_first = e->top_field_first;
  e->input_queue = q;
  // 0 would mean that the stream has ended; -1 says that no batch has been cut yet.
  e->batch_size = -1;
  return 0;
}

void avce_next_batch(avce_encoder* e) {
  avce_input_queue* q = e->input_queue;
  while (!q->end_of_input && q->queued < q->lookahead)
    if (!fetch_picture(e, q)) q->end_of_input = 1;
  avce_cut_batch(e);
}

void avce_queue_read_ahead(avce_encoder* e) {
  avce_input_queue* q = e->input_queue;
  if (!q->end_of_input && q->queued < q->lookahead && !fetch_picture(e, q)) q->end_of_input = 1;
}

void avce_cut_batch(avce_encoder* e) {
  avce_input_queue* q = e->input_queue;
  const avce_encoder_param& prm = e->param;
  e->batch_size = 0;
  if (q->queued == 0) return;

  const int32_t gop = prm.gop_length, anchor = prm.anchor_distance;
  int32_t size;
  if (anchor == 0)
    size = gop;
  else if (prm.gop_flags & 1)
    size = q->head->frame_index == 0 ? gop - anchor + 1 : gop;
  else
    size = adaptive_batch(e, q);
  // The coding-order list bounds every batch, and a queue that still holds
  // pictures always gives at least one.
  size = std::clamp(size, 1, std::min(q->queued, avce_batch_max));

  avce_input_picture* p = q->head;
  if (anchor == 0) {
    for (int32_t i = 0; i < size; ++i, p = p->next) {
      p->slice_type = p->slice_type2 = 2;
      p->is_reference = 1;
      q->latest_i = 2 * p->frame_index;
      p->anchor_poc = q->latest_i;
    }
  } else {
    const bool fixed_cuts = (prm.gop_flags & 4) != 0;
    const int64_t limit = fixed_cuts ? 1000000000 : (prm.rate_flags & 1) ? 3300 : 5000;
    // B pictures still allowed before the next anchor; 0 makes the batch's first picture an anchor
    // at once.
    int32_t budget = (prm.gop_flags & 8) ? 0 : anchor - 1;
    int64_t sum = 0;
    int32_t i_count = 0;
    for (int32_t i = 0; i < size; ++i, p = p->next) {
      const bool cut = fixed_cuts ? p->frame_index == 0 : p->scene_cut != 0;
      // The last picture of a batch and the one before a cut must be anchors, so that no B picture
      // waits for an anchor beyond them.
      const bool closing = i == size - 1 || (!fixed_cuts && p->next && p->next->scene_cut);
      sum += p->difference;
      // Too much accumulated difference also ends a run of B pictures: at a limit of 5000, three
      // pictures of 2000 each make the third an anchor.
      if (budget != 0 && !cut && !closing && sum <= limit) {
        p->is_reference = 0;
        p->slice_type = p->slice_type2 = 1;
        --budget;
      } else {
        sum = 0;
        p->is_reference = 1;
        if (i_count == 0 || cut) {
          ++i_count;
          q->latest_i = 2 * p->frame_index;
          p->slice_type = 2;
          p->slice_type2 = (p->field_coded == 1 && !(prm.picture_flags & 1)) ? 0 : 2;
        } else {
          p->slice_type = p->slice_type2 = 0;
        }
        budget = anchor - 1;
      }
      p->anchor_poc = q->latest_i;
    }
  }

  // Coding order: each anchor ahead of the B pictures shown before it.
  int32_t next_slot = 1, anchor_slot = 0;
  p = q->head;
  // anchor_slot is the place held open for the next anchor. B10 B11 I12 B13 B14 P15 comes out as
  // I12 B10 B11 P15 B13 B14. This relies on the batch ending in an anchor; otherwise the held slot
  // would stay unfilled.
  for (int32_t i = 0; i < size; ++i, p = p->next) {
    if (p->slice_type == 1) {
      q->coding_order[next_slot] = p;
    } else {
      q->coding_order[anchor_slot] = p;
      anchor_slot = next_slot;
    }
    ++next_slot;
  }
  q->queued -= size;
  // The tail is left alone, so the next picture read is still linked behind the last one batched.
  q->head = p;
  e->batch_size = size;
}

void avce_queue_release(avce_encoder* e) {
  avce_input_queue* q = e->input_queue;
  if (!q) return;
  // Freeing p drops only its link's reference; next keeps the one it was created with, so the walk
  // can go on.
  for (avce_input_picture* p = q->head; p;) {
    avce_input_picture* next = p->next;  // p may be freed, dropping its link to next
    avce_picture_release(p);
    p = next;
  }
  std::free(q);
  e->input_queue = nullptr;
}
