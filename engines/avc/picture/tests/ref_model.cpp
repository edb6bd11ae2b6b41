// The active lists the reference model codes from: the initial lists as
// they are, with no modification commands (the encoder's pre-search chooses
// its own).
#include "ref_model.h"

#include <algorithm>

#include "picture/picture_encoder.h"
#include "picture/ref_store.h"

namespace avce_ref_test {

void reflist_active_from_initial(avce_picture_encoder* pe) {
  const int32_t lists = pe->slice_type == 1 ? 2 : pe->slice_type == 0 ? 1 : 0;
  const int32_t defaults[2] = {pe->pps.num_ref_idx_l0_default_active,
                               pe->pps.num_ref_idx_l1_default_active};
  for (int list = 0; list < 2; ++list) {
    int32_t n = 0;
    if (list < lists) n = std::min({pe->init_count[list], defaults[list], avce_list_refs});
    pe->ref_count[list] = std::max(n, 0);
    for (int32_t k = 0; k < pe->ref_count[list]; ++k)
      pe->ref_list[list][k] = pe->init_list[list][k]->store;
    // The same lists as the block frame macroblocks predict from.
    avce_ref_lists& b = pe->frame_lists;
    b.ref_count[list] = pe->ref_count[list];
    for (int32_t k = 0; k < avce_list_refs; ++k)
      b.ref_list[list][k] = k < pe->ref_count[list] ? pe->ref_list[list][k] : nullptr;
    for (int p = 0; p < 2; ++p) {
      avce_ref_lists& f = pe->field_lists[p];
      f.ref_count[list] = 0;
      if (!pe->mbaff) continue;
      // Twice the frames, but never beyond the eight entries of a block.
      for (int32_t k = 0; k < pe->ref_count[list] && f.ref_count[list] + 2 <= avce_list_refs; ++k) {
        avce_ref_picture* r = pe->ref_list[list][k];
        avce_ref_picture* same = p == 0 ? r->top_store : r->bottom_store;
        avce_ref_picture* other = p == 0 ? r->bottom_store : r->top_store;
        if (!same || !other) break;
        f.ref_list[list][f.ref_count[list]++] = same;
        f.ref_list[list][f.ref_count[list]++] = other;
      }
    }
  }
}

}  // namespace avce_ref_test
