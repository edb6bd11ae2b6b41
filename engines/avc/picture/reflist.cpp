// Picture numbers and initial reference lists, as a decoder derives them
// from its buffer, and the holds that keep the listed pictures alive.
#include "picture/reflist.h"

#include <algorithm>
#include <cstring>

#include "avce_encoder.h"
#include "input/picture.h"
#include "picture/dpb.h"
#include "picture/picture_encoder.h"
#include "picture/ref_store.h"

namespace {

// A list under construction, bounded by the 32 entries a list may hold.
struct StoreList {
  avce_ref_picture* s[avce_max_refs];
  int32_t n = 0;
  void add(avce_ref_picture* r) {
    if (r && n < avce_max_refs) s[n++] = r;
  }
};

// Entries rather than stores, since a field list is ordered by frame first and only then split
// into fields by expand_fields.
struct EntryList {
  avce_dpb_entry* x[avce_dpb_max_frames];
  int32_t n = 0;
  void add(avce_dpb_entry* e) {
    if (n < avce_dpb_max_frames) x[n++] = e;
  }
};

bool reflist_cmp_picnum_desc(const avce_ref_picture* a, const avce_ref_picture* b) {
  return a->pic_num > b->pic_num;
}
bool reflist_cmp_ltpicnum_asc(const avce_ref_picture* a, const avce_ref_picture* b) {
  return a->long_term_pic_num < b->long_term_pic_num;
}
bool reflist_cmp_framenumwrap_desc(const avce_dpb_entry* a, const avce_dpb_entry* b) {
  return a->frame_num_wrap > b->frame_num_wrap;
}
bool reflist_cmp_ltidx_asc(const avce_dpb_entry* a, const avce_dpb_entry* b) {
  return a->long_term_frame_idx < b->long_term_frame_idx;
}
bool reflist_cmp_poc_asc(const avce_ref_picture* a, const avce_ref_picture* b) {
  return a->poc < b->poc;
}
bool reflist_cmp_poc_desc(const avce_ref_picture* a, const avce_ref_picture* b) {
  return a->poc > b->poc;
}
bool reflist_cmp_entry_poc_asc(const avce_dpb_entry* a, const avce_dpb_entry* b) {
  return a->poc < b->poc;
}
bool reflist_cmp_entry_poc_desc(const avce_dpb_entry* a, const avce_dpb_entry* b) {
  return a->poc > b->poc;
}

// Frames usable by a frame picture: both fields references of the kind.
bool short_frame(const avce_dpb_entry* x) {
  // The marks are bit masks, 1 for the top field and 2 for the bottom. With is_reference 3 and
  // is_long_term 2, 3 & ~2 leaves 1, so a frame with one long-term field serves neither as a
  // short-term nor as a long-term frame.
  return x->frame && (x->is_reference & ~x->is_long_term) == 3;
}
bool long_frame(const avce_dpb_entry* x) { return x->frame && x->is_long_term == 3; }

// Fields of the ordered frames by alternating parity, the current parity
// first; a parity that runs out leaves the rest to the other.
void expand_fields(StoreList& out, const EntryList& frames, int32_t parity, bool long_term) {
  auto field_of = [&](const avce_dpb_entry* x, int32_t p) -> avce_ref_picture* {
    const int32_t bit = p == 1 ? 1 : 2;
    const int32_t marked = long_term ? x->is_long_term : x->is_reference & ~x->is_long_term;
    if (!(marked & bit)) return nullptr;
    return p == 1 ? x->top : x->bottom;
  };
  int32_t i[2] = {0, 0};  // cursors: same parity, other parity
  const int32_t par[2] = {parity, 3 - parity};
  // With the top parity current and frames A (top only), B (both) and C (top only), the order is A
  // top, B bottom, B top, C top: on the fourth turn no bottom field is left, so the top cursor
  // supplies one.
  for (int32_t turn = 0;; turn ^= 1) {
    avce_ref_picture* next[2] = {nullptr, nullptr};
    for (int k = 0; k < 2; ++k) {
      while (i[k] < frames.n && !field_of(frames.x[i[k]], par[k])) ++i[k];
      if (i[k] < frames.n) next[k] = field_of(frames.x[i[k]], par[k]);
    }
    if (!next[0] && !next[1]) return;
    const int k = next[turn] ? turn : turn ^ 1;
    out.add(next[k]);
    ++i[k];
  }
}

void append(StoreList& to, const StoreList& from) {
  for (int32_t k = 0; k < from.n; ++k) to.add(from.s[k]);
}

// Needs the numbers from reflist_pic_nums. For a B picture at poc 8 with references 0, 4, 12 and
// 16, list 0 is 4, 0, 12, 16 and list 1 is 12, 16, 4, 0: nearest first on each side. Long-term
// frames follow in both. A P picture fills list 0 alone, by falling pic_num.
void build_frame_lists(avce_picture_encoder* pe, avce_reference_store* d, StoreList l[2]) {
  StoreList shorts, longs;
  for (int32_t k = 0; k < d->short_count; ++k)
    if (short_frame(d->short_term[k])) shorts.add(d->short_term[k]->frame);
  for (int32_t k = 0; k < d->long_count; ++k)
    if (long_frame(d->long_term[k])) longs.add(d->long_term[k]->frame);
  std::sort(longs.s, longs.s + longs.n, reflist_cmp_ltpicnum_asc);
  if (pe->slice_type == 0) {
    std::sort(shorts.s, shorts.s + shorts.n, reflist_cmp_picnum_desc);
    append(l[0], shorts);
    append(l[0], longs);
    return;
  }
  StoreList before, after;
  for (int32_t k = 0; k < shorts.n; ++k)
    (shorts.s[k]->poc <= pe->poc ? before : after).add(shorts.s[k]);
  std::sort(before.s, before.s + before.n, reflist_cmp_poc_desc);
  std::sort(after.s, after.s + after.n, reflist_cmp_poc_asc);
  append(l[0], before);
  append(l[0], after);
  append(l[0], longs);
  append(l[1], after);
  append(l[1], before);
  append(l[1], longs);
}

// Sorts whole entries and lets expand_fields pick the fields. Short and long entries are expanded
// in separate calls, so the short-term fields come ahead of the long-term ones and the alternation
// starts afresh with the current parity.
void build_field_lists(avce_picture_encoder* pe, avce_reference_store* d, StoreList l[2]) {
  const int32_t parity = pe->picture_structure;
  EntryList shorts, longs;
  for (int32_t k = 0; k < d->short_count; ++k) shorts.add(d->short_term[k]);
  for (int32_t k = 0; k < d->long_count; ++k) longs.add(d->long_term[k]);
  std::sort(longs.x, longs.x + longs.n, reflist_cmp_ltidx_asc);
  if (pe->slice_type == 0) {
    std::sort(shorts.x, shorts.x + shorts.n, reflist_cmp_framenumwrap_desc);
    expand_fields(l[0], shorts, parity, false);
    expand_fields(l[0], longs, parity, true);
    return;
  }
  EntryList before, after;
  for (int32_t k = 0; k < shorts.n; ++k)
    (shorts.x[k]->poc <= pe->poc ? before : after).add(shorts.x[k]);
  std::sort(before.x, before.x + before.n, reflist_cmp_entry_poc_desc);
  std::sort(after.x, after.x + after.n, reflist_cmp_entry_poc_asc);
  EntryList f0, f1;
  for (int32_t k = 0; k < before.n; ++k) f0.add(before.x[k]);
  for (int32_t k = 0; k < after.n; ++k) f0.add(after.x[k]);
  for (int32_t k = 0; k < after.n; ++k) f1.add(after.x[k]);
  for (int32_t k = 0; k < before.n; ++k) f1.add(before.x[k]);
  expand_fields(l[0], f0, parity, false);
  expand_fields(l[0], longs, parity, true);
  expand_fields(l[1], f1, parity, false);
  expand_fields(l[1], longs, parity, true);
}

// The limit allows three holds for each list entry: the store itself and its two field stores. A
// null store takes none, and reflist_release drops one hold for each record.
void hold(avce_picture_encoder* pe, avce_ref_picture* r) {
  if (!r || pe->held_ref_count >= 3 * avce_max_refs) return;
  dpb_hold_store(r);
  pe->held_refs[pe->held_ref_count++] = r;
}

// A store found in both lists shares one entry. The lists hold pointers into ref_table, good until
// reflist_init clears it for the next picture. Null means the table is full.
avce_ref_entry* table_entry(avce_picture_encoder* pe, avce_ref_picture* r) {
  for (int32_t k = 0; k < pe->ref_table_count; ++k)
    if (pe->ref_table[k].store == r) return &pe->ref_table[k];
  if (pe->ref_table_count >= avce_max_refs) return nullptr;
  avce_ref_entry* t = &pe->ref_table[pe->ref_table_count++];
  t->long_term = r->is_long_term;
  t->pic_num = r->is_long_term ? r->long_term_pic_num : r->pic_num;
  t->store = r;
  return t;
}

}  // namespace

void reflist_pic_nums(avce_picture_encoder* pe) {
  avce_reference_store* d = pe->encoder->reference_store;
  const int32_t max_frame_num = 1 << pe->sps.log2_max_frame_num;
  const int32_t parity = pe->picture_structure;
  for (int32_t k = 0; k < d->short_count; ++k) {
    avce_dpb_entry* x = d->short_term[k];
    // A larger frame_num than the current one was given before the counter wrapped. With a modulus
    // of 16 and a current frame_num of 2, an entry with 15 becomes -1 and so sorts as older than
    // 1.
    x->frame_num_wrap = x->frame_num > pe->frame_num ? x->frame_num - max_frame_num : x->frame_num;
    if (x->frame) x->frame->frame_num_wrap = x->frame->pic_num = x->frame_num_wrap;
    avce_ref_picture* f[2] = {x->top, x->bottom};
    for (int p = 0; p < 2; ++p)
      if (f[p]) {
        f[p]->frame_num_wrap = x->frame_num_wrap;
        // Fields of the current parity get the odd number: with frame_num_wrap 3 the same parity
        // gets 7 and the other 6. For a frame picture parity is 0 and both get 6.
        f[p]->pic_num = 2 * x->frame_num_wrap + (parity == p + 1 ? 1 : 0);
      }
  }
  for (int32_t k = 0; k < d->long_count; ++k) {
    avce_dpb_entry* x = d->long_term[k];
    if (x->frame) x->frame->long_term_pic_num = x->long_term_frame_idx;
    avce_ref_picture* f[2] = {x->top, x->bottom};
    for (int p = 0; p < 2; ++p)
      if (f[p]) f[p]->long_term_pic_num = 2 * x->long_term_frame_idx + (parity == p + 1 ? 1 : 0);
  }
}

void reflist_release(avce_picture_encoder* pe) {
  for (int32_t k = 0; k < pe->held_ref_count; ++k) dpb_release_store(pe->held_refs[k]);
  pe->held_ref_count = 0;
  for (int32_t k = 0; k < pe->ref_source_count; ++k) avce_picture_release(pe->ref_sources[k]);
  pe->ref_source_count = 0;
}

// First gives up what pe's previous picture held. The source pictures are referenced before the
// return for slice type 2, so intra pictures hold them too; only after it are the numbers and
// lists made.
void reflist_init(avce_picture_encoder* pe) {
  reflist_release(pe);
  std::memset(pe->ref_table, 0, sizeof(pe->ref_table));
  pe->ref_table_count = 0;
  pe->init_count[0] = pe->init_count[1] = 0;
  pe->ref_count[0] = pe->ref_count[1] = 0;
  avce_reference_store* d = pe->encoder->reference_store;
  if (!d) return;
  for (int32_t k = 0; k < d->short_count && pe->ref_source_count < avce_max_refs; ++k) {
    avce_input_picture* in = d->short_term[k]->input;
    if (!in) continue;
    avce_picture_add_ref(in);
    pe->ref_sources[pe->ref_source_count++] = in;
  }
  if (pe->slice_type == 2) return;
  reflist_pic_nums(pe);
  StoreList l[2];
  if (pe->field_pic)
    build_field_lists(pe, d, l);
  else
    build_frame_lists(pe, d, l);
  // When no reference follows the current picture, for instance, both lists come out alike, say 4,
  // 0. List 1 then becomes 0, 4, so that its first entry differs from that of list 0.
  if (pe->slice_type == 1 && l[1].n > 1 && l[1].n == l[0].n &&
      std::equal(l[0].s, l[0].s + l[0].n, l[1].s))
    std::swap(l[1].s[0], l[1].s[1]);
  for (int list = 0; list < 2; ++list) {
    for (int32_t k = 0; k < l[list].n; ++k) {
      avce_ref_entry* t = table_entry(pe, l[list].s[k]);
      if (!t) break;
      pe->init_list[list][pe->init_count[list]++] = t;
    }
  }
  // List 1 of a B picture orders the same pictures differently, so the holds are taken through
  // list 0.
  for (int32_t k = 0; k < pe->init_count[0]; ++k) {
    avce_ref_picture* r = pe->init_list[0][k]->store;
    hold(pe, r);
    // The field stores too where the body reads them: an MBAFF frame's
    // field macroblocks predict from them, and a frame made of fields is
    // joined from them when the body prepares it. This picture's own
    // marking, and that of every picture headed before its body runs, may
    // drop the entry from the buffer and with it the entry's field holds.
    if (pe->mbaff || dpb_made_of_fields(r)) {
      hold(pe, r->top_store);
      hold(pe, r->bottom_store);
    }
  }
}

// Reads ref_list and ref_count, not the initial lists. reflist_init leaves the counts at zero, so
// the final lists must be set in between or nothing is prepared.
void reflist_prepare_references(avce_picture_encoder* pe) {
  avce_ref_picture* cur = pe->recon;
  for (int list = 0; list < 2; ++list) {
    const int32_t n = std::min(pe->ref_count[list], avce_ref_index_slots);
    for (int32_t k = 0; k < n; ++k) {
      avce_ref_picture* r = pe->ref_list[list][k];
      // A failure is only noted in refs_failed; the loop goes on, so the targets are still
      // recorded.
      if (dpb_prepare_reference(pe, r)) pe->refs_failed = 1;
      if (cur) {
        // For a frame with field order counts 10 and 11 this records frame 20, top 20 and bottom
        // 23, the low bit marking a bottom field.
        cur->targets[list][k].frame_id = dpb_frame_id(r);
        cur->targets[list][k].field_id[0] = dpb_field_id(r, 0);
        cur->targets[list][k].field_id[1] = dpb_field_id(r, 1);
      }
    }
    if (cur) cur->target_count[list] = n;
    // An MBAFF frame's field lists are prepared as well, but no targets are recorded for them.
    if (!pe->mbaff) continue;
    for (int p = 0; p < 2; ++p)
      for (int32_t k = 0; k < pe->field_lists[p].ref_count[list]; ++k)
        if (dpb_prepare_reference(pe, pe->field_lists[p].ref_list[list][k])) pe->refs_failed = 1;
  }
}
