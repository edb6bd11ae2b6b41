// Temporal direct scale factors, with the decoder's integer division
// toward zero and its clipping.
#include "decision/direct_scale.h"

#include <algorithm>

#include "picture/dist_scale.h"
#include "picture/ref_store.h"
#include "picture/reflist.h"

void direct_scale_list(avce_ref_lists* lists, int32_t poc) {
  const avce_ref_picture* col = lists->ref_list[1][0];
  const int32_t n = std::min(lists->ref_count[0], avce_list_refs);
  for (int32_t i = 0; i < n; ++i) {
    const avce_ref_picture* r = lists->ref_list[0][i];
    if (!avce_dist_scale_defined(col->poc - r->poc) || r->is_long_term) {
      lists->direct_scale[i] = avce_direct_copy;
      continue;
    }
    lists->direct_scale[i] = avce_dist_scale_factor(poc - r->poc, col->poc - r->poc);
  }
}
