// Active lists: the group restriction and the count limits.
#include "picture/reflist_active.h"

#include <algorithm>

#include "avce_encoder.h"
#include "picture/picture_encoder.h"
#include "picture/ref_store.h"

namespace {

// Coding option: references displayed before the group's I picture are
// not used.
constexpr uint8_t kGroupReferencesOnly = 2;

}  // namespace

void reflist_init_active(avce_picture_encoder* pe) {
  const bool restrict_group = (pe->encoder->param.picture_flags & kGroupReferencesOnly) != 0;
  const int32_t lists = pe->slice_type == 1 ? 2 : pe->slice_type == 0 ? 1 : 0;
  int32_t limit[2] = {pe->pps.num_ref_idx_l0_default_active, pe->pps.num_ref_idx_l1_default_active};
  const int32_t per_frame = pe->field_pic + 1;
  const int32_t* words = pe->preset.word1_4;  // preset words 1 to 3
  if (pe->slice_type == 1) {
    if (words[1]) limit[0] = std::min(limit[0], per_frame * words[1]);
    if (words[2]) limit[1] = std::min(limit[1], per_frame * words[2]);
  } else if (words[0]) {
    limit[0] = std::min(limit[0], per_frame * words[0]);
  }
  // The tables hold 8 entries per list, and an MBAFF frame's field lists
  // two per frame: larger defaults are cut here, and the slice header then
  // signals the count.
  const int32_t room = pe->mbaff ? avce_list_refs / 2 : avce_list_refs;
  for (int32_t l = 0; l < 2; ++l) {
    int32_t n = 0;
    if (l < lists) {
      const int32_t cap = std::min(limit[l], room);
      for (int32_t k = 0; k < pe->init_count[l] && n < cap; ++k) {
        avce_ref_entry* e = pe->init_list[l][k];
        if (restrict_group && e->store->poc < pe->gop_intra_poc) continue;
        pe->active_list[l][n++] = e;
      }
    }
    pe->active_count[l] = n;
  }
}
