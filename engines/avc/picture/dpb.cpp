// Marking and storing of the current picture, in a decoder's order of
// steps: IDR flush, second field, sliding window, removal, bumping,
// insertion.
#include "picture/dpb.h"

#include <algorithm>
#include <new>

#include "avce_encoder.h"
#include "input/picture.h"
#include "picture/picture_encoder.h"
#include "picture/ref_store.h"

namespace {

avce_reference_store* model(avce_encoder* e) { return e->reference_store; }

void rebuild_lists(avce_reference_store* d) {
  d->short_count = d->long_count = 0;
  for (int32_t i = 0; i < d->count; ++i) {
    avce_dpb_entry* x = &d->entries[i];
    if (x->is_reference & ~x->is_long_term) d->short_term[d->short_count++] = x;
    if (x->is_long_term) d->long_term[d->long_count++] = x;
  }
}

// A store can still sit in the lists of a picture whose slices other
// workers are coding while the next picture's marking runs, and those read
// its long-term flag: the flag is written only when it changes, so marking a
// short-term store unused does not write over what they read.
void set_store_marking(avce_ref_picture* r, int32_t reference) {
  if (!r) return;
  r->is_reference = reference;
  if (!reference && r->is_long_term) r->is_long_term = 0;
}

void mark_unused(avce_dpb_entry* x) {
  x->is_reference = x->is_long_term = 0;
  set_store_marking(x->frame, 0);
  set_store_marking(x->top, 0);
  set_store_marking(x->bottom, 0);
  avce_picture_release(x->input);
  x->input = nullptr;
}

void remove_entry(avce_reference_store* d, int32_t i) {
  avce_dpb_entry* x = &d->entries[i];
  avce_picture_release(x->input);
  dpb_release_store(x->frame);
  dpb_release_store(x->top);
  dpb_release_store(x->bottom);
  for (int32_t k = i; k + 1 < d->count; ++k) d->entries[k] = d->entries[k + 1];
  --d->count;
  d->entries[d->count] = avce_dpb_entry{};
  if (d->pending == i)
    d->pending = -1;
  else if (d->pending > i)
    --d->pending;
}

// The store that stands for the whole entry at output: the frame, else the
// single field stored.
avce_ref_picture* output_store(const avce_dpb_entry* x) {
  if (x->frame) return x->frame;
  return x->top ? x->top : x->bottom;
}

// The entry not yet output with the smallest order count; -1 when none.
int32_t next_to_output(const avce_reference_store* d) {
  int32_t best = -1;
  for (int32_t i = 0; i < d->count; ++i)
    if (!d->entries[i].is_output && (best < 0 || d->entries[i].poc < d->entries[best].poc))
      best = i;
  return best;
}

void output_entry(avce_encoder* e, int32_t i) {
  avce_reference_store* d = model(e);
  avce_dpb_entry* x = &d->entries[i];
  avce_ref_picture* r = output_store(x);
  // A single field has no frame to show; its pair was never completed.
  if (r && r->structure == 0) dpb_output(e, r);
  x->is_output = 1;
}

void flush(avce_encoder* e) {
  avce_reference_store* d = model(e);
  for (int32_t i = 0; i < d->count; ++i) mark_unused(&d->entries[i]);
  for (int32_t i = d->count - 1; i >= 0; --i)
    if (d->entries[i].is_output) remove_entry(d, i);
  for (int32_t i = next_to_output(d); i >= 0; i = next_to_output(d)) {
    output_entry(e, i);
    remove_entry(d, i);
  }
  d->pending = -1;
  dpb_release_store(d->waiting_field);
  d->waiting_field = nullptr;
  rebuild_lists(d);
}

bool has_callback(const avce_encoder* e) { return e->preset.recon_picture != nullptr; }

// A picture a decoder shows at once, without storing it. A field waits for
// its other field, and the two leave as one frame.
void output_directly(avce_encoder* e, avce_picture_encoder* pe, avce_ref_picture* recon) {
  avce_reference_store* d = model(e);
  if (recon->structure == 0) {
    dpb_output(e, recon);
    return;
  }
  avce_ref_picture* w = d->waiting_field;
  if (!w || w->structure == recon->structure) {
    dpb_release_store(w);
    dpb_hold_store(recon);
    d->waiting_field = recon;
    return;
  }
  d->waiting_field = nullptr;
  if (has_callback(e) && pe->input) {
    avce_ref_picture* top = recon->structure == 1 ? recon : w;
    avce_ref_picture* bottom = recon->structure == 1 ? w : recon;
    avce_ref_picture* f = dpb_combine_fields(top, bottom, pe->input);
    if (f) {
      dpb_output(e, f);
      dpb_release_store(f);
    }
  }
  dpb_release_store(w);
}

void join_second_field(avce_encoder* e, avce_picture_encoder* pe, avce_ref_picture* recon) {
  avce_reference_store* d = model(e);
  avce_dpb_entry* x = &d->entries[d->pending];
  const int32_t bit = recon->structure;
  dpb_hold_store(recon);
  (bit == 1 ? x->top : x->bottom) = recon;
  x->fields |= bit;
  if (pe->is_reference) {
    x->is_reference |= bit;
    if (!x->input && pe->input) {
      avce_picture_add_ref(pe->input);
      x->input = pe->input;
    }
  }
  if (x->fields == 3 && (x->is_reference == 3 || has_callback(e)) && pe->input)
    x->frame = dpb_combine_fields(x->top, x->bottom, pe->input);
  d->pending = -1;
  rebuild_lists(d);
}

void insert(avce_encoder* e, avce_picture_encoder* pe, avce_ref_picture* recon) {
  avce_reference_store* d = model(e);
  avce_dpb_entry* x = &d->entries[d->count++];
  *x = avce_dpb_entry{};
  x->frame_num = pe->frame_num;
  x->poc = recon->poc;
  dpb_hold_store(recon);
  const int32_t bits = recon->structure ? recon->structure : 3;
  x->fields = bits;
  if (pe->is_reference) {
    x->is_reference = bits;
    if (pe->input) {
      avce_picture_add_ref(pe->input);
      x->input = pe->input;
    }
  }
  if (recon->structure == 0) {
    x->frame = recon;
    if (!pe->sps.frame_mbs_only_flag && dpb_make_field_stores(recon, pe->input) == 0) {
      x->top = recon->top_store;
      x->bottom = recon->bottom_store;
    }
  } else {
    (recon->structure == 1 ? x->top : x->bottom) = recon;
    d->pending = d->count - 1;
  }
  rebuild_lists(d);
}

}  // namespace

int32_t dpb_init(avce_encoder* e) {
  auto* d = new (std::nothrow) avce_reference_store{};
  if (!d) return 1;
  // The intra-only profiles have no references, but a picture still passes
  // through one entry on its way out.
  d->size = std::clamp(e->dpb_frames, 1, avce_dpb_max_frames);
  d->pending = -1;
  e->reference_store = d;
  return 0;
}

void dpb_flush_and_free(avce_encoder* e) {
  avce_reference_store* d = model(e);
  if (!d) return;
  flush(e);
  dpb_output_drain(e);
  delete d;
  e->reference_store = nullptr;
}

void dpb_mark(avce_encoder* e, avce_picture_encoder* pe, avce_ref_picture* recon) {
  avce_reference_store* d = model(e);
  if (!d || !recon) return;
  recon->no_output_of_prior_pics_flag = recon->long_term_reference_flag = 0;
  recon->adaptive_marking = 0;
  const bool second = recon->structure != 0 && (pe->batch_position & 1);
  if (pe->is_idr) {
    flush(e);
  } else if (second) {
    if (d->pending >= 0 && d->entries[d->pending].fields == 3 - recon->structure) {
      join_second_field(e, pe, recon);
      return;
    }
    if (d->waiting_field && d->waiting_field->structure == 3 - recon->structure) {
      output_directly(e, pe, recon);
      return;
    }
  }
  d->pending = -1;
  if (!pe->is_idr && pe->is_reference) {
    // The sliding window: the oldest short-term frame makes room.
    const int32_t limit = std::max(pe->sps.max_num_ref_frames, 1);
    if (d->short_count + d->long_count >= limit && d->short_count > 0) {
      mark_unused(d->short_term[0]);
      rebuild_lists(d);
    }
  }
  if (d->count == d->size) {
    for (int32_t i = 0; i < d->count; ++i)
      if (d->entries[i].is_output && !d->entries[i].is_reference) {
        remove_entry(d, i);
        break;
      }
  }
  while (d->count == d->size) {
    const int32_t i = next_to_output(d);
    if (!pe->is_reference && (i < 0 || recon->poc < d->entries[i].poc)) {
      output_directly(e, pe, recon);
      rebuild_lists(d);
      return;
    }
    if (i < 0) break;  // nothing waits for output: no bumping can make room
    output_entry(e, i);
    if (!d->entries[i].is_reference) remove_entry(d, i);
  }
  if (d->count == d->size) {
    // Every entry is a reference already shown: cannot occur while the
    // window keeps fewer references than entries, but a full model must
    // never be overrun.
    output_directly(e, pe, recon);
    rebuild_lists(d);
    return;
  }
  insert(e, pe, recon);
}
