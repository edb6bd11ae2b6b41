// The pre-search driver: active lists, the motion fields of every active
// reference made once per picture, the field lists of MBAFF frames, and
// the commands that tell a decoder the lists we chose.
#include "motion/presearch.h"

#include <algorithm>
#include <cstring>

#include "avce_encoder.h"
#include "input/picture.h"
#include "input/planes.h"
#include "motion/motion_search.h"
#include "motion/presearch_chain.h"
#include "picture/picture_encoder.h"
#include "picture/ref_store.h"
#include "picture/reflist.h"
#include "picture/reflist_active.h"
#include "picture/reflist_modification.h"
#include "picture/search_lending.h"

namespace {

// The parameter block of one search on a current picture (or field) of
// the given size.
motion_search_params search_params(const avce_picture_encoder* pe, const avce_plane_set* current,
                                   bool field) {
  motion_search_params p{};
  p.coarse = pe->search_switches[0];
  p.reduced = pe->search_switches[1];
  p.hpel_radius = pe->search_switches[2];
  p.qpel_radius = pe->search_switches[3];
  p.encoder_range = pe->mv_max_y + 1;
  const int32_t shift = field ? 1 : 0;
  p.range = p.encoder_range >> shift;
  p.radius_x = current->width * 4 / 16 >> shift;
  p.radius_y = current->height * 4 / 16 >> shift;
  return p;
}

mb_motion_cell* new_cells(int32_t count) {
  return static_cast<mb_motion_cell*>(avce_block_alloc(size_t(count) * sizeof(mb_motion_cell)));
}

// The field of `frame` with the given parity; a field store is its own
// when the parity matches, else its partner.
avce_ref_picture* field_of(avce_ref_picture* frame, int32_t bottom) {
  if (!frame) return nullptr;
  if (frame->structure == 0) return bottom ? frame->bottom_store : frame->top_store;
  if ((frame->structure == 2) == (bottom != 0)) return frame;
  return bottom ? frame->bottom_store : frame->top_store;
}

// One search of the picture's pre-search: a frame against a reference
// frame, or a field (`current`, of parity `cur_bottom`) against a field.
struct Search {
  const avce_ref_picture* ref;
  mb_motion_cell* cells;
  avce_plane_set* current;  // of a field search
  int32_t field, cur_bottom;
};

// The picture's searches, made once every array is had: each fills its own
// array from source planes only, so they may run on any thread.
struct Searches {
  avce_picture_encoder* pe;
  int32_t count;
  Search list[2 * avce_list_refs * 4];

  static void run_one(avce_picture_encoder* pe, const Search& k) {
    if (k.field)
      me_presearch_field_ref(pe, k.ref, k.cells, k.current, k.cur_bottom);
    else
      me_presearch_frame_ref(pe, k.ref, k.cells);
  }

  static void run(void* context, int32_t index) {
    auto* s = static_cast<Searches*>(context);
    run_one(s->pe, s->list[index]);
  }
};

// Makes the array of an entry when it is missing, its search to be run
// with the others. false when memory ran out.
bool ensure(avce_picture_encoder* pe, mb_motion_cell*& cells, int32_t count, Searches& searches,
            const avce_ref_picture* ref, int32_t field, avce_plane_set* current,
            int32_t cur_bottom) {
  if (cells) return true;
  cells = new_cells(count);
  if (!cells) {
    pe->presearch_failed = 1;
    return false;
  }
  const Search k{ref, cells, current, field, cur_bottom};
  // The list holds every search the reference-list caps allow; one past
  // them (should the caps grow) is searched at once rather than written
  // past the list. Each search fills only its own array, so the order does
  // not change the results.
  if (searches.count == int32_t(sizeof(searches.list) / sizeof(searches.list[0])))
    Searches::run_one(pe, k);
  else
    searches.list[searches.count++] = k;
  return true;
}

void clear_block(avce_ref_lists* b) {
  b->ref_count[0] = b->ref_count[1] = 0;
  std::memset(b->ref_list, 0, sizeof(b->ref_list));
  std::memset(b->presearch, 0, sizeof(b->presearch));
}

}  // namespace

void me_presearch_frame_ref(avce_picture_encoder* pe, const avce_ref_picture* ref,
                            mb_motion_cell* cells) {
  avce_plane_set* current = pe->input->frame;
  motion_search_params p = search_params(pe, current, false);
  p.n = ref && ref->descriptor ? me_chain_frames(pe->input, ref->descriptor, p.chain) : 0;
  search_picture_motion(&p, current, cells);
}

void me_presearch_field_ref(avce_picture_encoder* pe, const avce_ref_picture* ref,
                            mb_motion_cell* cells, avce_plane_set* current, int32_t cur_bottom) {
  motion_search_params p = search_params(pe, current, true);
  const int32_t top_first = pe->interlace_order >= 0;
  p.n = ref && ref->descriptor
            ? me_chain_fields(pe->input, cur_bottom, ref->descriptor, top_first, p.chain)
            : 0;
  search_picture_motion(&p, current, cells);
}

void me_presearch_picture(avce_picture_encoder* pe) {
  pe->presearch_failed = 0;
  clear_block(&pe->frame_lists);
  clear_block(&pe->field_lists[0]);
  clear_block(&pe->field_lists[1]);
  reflist_init_active(pe);
  avce_input_picture* in = pe->input;
  if (!in || !in->frame) {
    pe->presearch_failed = 1;
    return;
  }
  // An MBAFF frame's field lists name both fields of every frame.
  if (pe->mbaff)
    for (int32_t l = 0; l < 2; ++l)
      for (int32_t i = 0; i < pe->active_count[l]; ++i) {
        const avce_ref_picture* f = pe->active_list[l][i]->store;
        if (!f->top_store || !f->bottom_store) {
          pe->active_count[l] = i;
          break;
        }
      }
  const int32_t cells = pe->mb_count;
  Searches searches;
  searches.pe = pe;
  searches.count = 0;
  avce_ref_lists& fb = pe->frame_lists;
  for (int32_t l = 0; l < 2; ++l) {
    for (int32_t i = 0; i < pe->active_count[l]; ++i) {
      avce_ref_entry* e = pe->active_list[l][i];
      if (!ensure(pe, e->presearch_frame, cells, searches, e->store, pe->field_pic,
                  pe->bottom_field ? in->bottom : in->top, pe->bottom_field))
        return;
      fb.ref_list[l][i] = e->store;
      fb.presearch[l][i] = e->presearch_frame;
      fb.ref_count[l] = i + 1;
      pe->ref_list[l][i] = e->store;
    }
    pe->ref_count[l] = fb.ref_count[l];
  }
  if (pe->mbaff) {
    avce_plane_set* cur_field[2] = {in->top, in->bottom};
    if (!cur_field[0] || !cur_field[1]) {
      pe->presearch_failed = 1;
      return;
    }
    const int32_t field_cells = pe->mb_count / 2;
    for (int32_t l = 0; l < 2; ++l)
      for (int32_t i = 0; i < pe->active_count[l]; ++i) {
        avce_ref_entry* e = pe->active_list[l][i];
        // Arrays 0 and 1: the current top field against the reference's
        // top and bottom fields; 2 and 3: the current bottom field.
        for (int32_t a = 0; a < 4; ++a) {
          const int32_t cur_bottom = a >> 1;
          avce_ref_picture* r = field_of(e->store, a & 1);
          if (!ensure(pe, e->presearch_field[a], field_cells, searches, r, 1, cur_field[cur_bottom],
                      cur_bottom))
            return;
        }
        // The field of the macroblocks' own parity first.
        for (int32_t p = 0; p < 2; ++p) {
          avce_ref_lists& b = pe->field_lists[p];
          const int32_t other = 1 - p;
          b.ref_list[l][2 * i] = field_of(e->store, p);
          b.presearch[l][2 * i] = e->presearch_field[2 * p + p];
          b.ref_list[l][2 * i + 1] = field_of(e->store, other);
          b.presearch[l][2 * i + 1] = e->presearch_field[2 * p + other];
          b.ref_count[l] = 2 * i + 2;
        }
      }
  }
  avce_run_searches(pe, searches.count, Searches::run, &searches);
  reflist_build_modification(pe);
}

void me_presearch_release(avce_picture_encoder* pe) {
  for (int32_t k = 0; k < pe->ref_table_count; ++k) {
    avce_ref_entry& e = pe->ref_table[k];
    avce_block_free(e.presearch_frame);
    e.presearch_frame = nullptr;
    for (mb_motion_cell*& c : e.presearch_field) {
      avce_block_free(c);
      c = nullptr;
    }
  }
  clear_block(&pe->frame_lists);
  clear_block(&pe->field_lists[0]);
  clear_block(&pe->field_lists[1]);
  reflist_release(pe);
}
