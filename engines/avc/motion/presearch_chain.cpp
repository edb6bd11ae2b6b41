// Chains of the picture-level search. A reference farther away than the
// chain has room for gets no chain at all rather than a longer one.
#include "motion/presearch_chain.h"

#include "input/picture.h"

int32_t me_chain_frames(const avce_input_picture* cur, const avce_plane_set* ref,
                        avce_plane_set** chain) {
  const bool forward = ref->poc >= cur->frame->poc;
  const avce_input_picture* e = cur;
  for (int32_t n = 0; n < avce_max_chain;) {
    e = forward ? e->next : e->prev;
    if (!e) return 0;
    chain[n++] = e->frame;
    if (e->frame == ref) return n;
  }
  return 0;
}

int32_t me_chain_fields(const avce_input_picture* cur, int32_t cur_bottom,
                        const avce_plane_set* ref, int32_t top_first, avce_plane_set** chain) {
  // Position: a frame and the index of the field in capture order.
  auto field = [top_first](const avce_input_picture* e, int32_t second) {
    return (second != 0) == (top_first != 0) ? e->bottom : e->top;
  };
  const avce_input_picture* e = cur;
  int32_t second = (cur_bottom != 0) == (top_first != 0);
  const bool forward = ref->poc >= field(cur, second)->poc;
  for (int32_t n = 0; n < avce_max_chain;) {
    if (forward) {
      if (second) e = e->next;
      second = !second;
    } else {
      if (!second) e = e->prev;
      second = !second;
    }
    if (!e) return 0;
    avce_plane_set* f = field(e, second);
    chain[n++] = f;
    if (f == ref) return n;
  }
  return 0;
}
