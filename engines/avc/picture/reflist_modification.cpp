// List modification commands by a model of the decoder's list.
#include "picture/reflist_modification.h"

#include <algorithm>

#include "picture/picture_encoder.h"

void reflist_modification_of(const avce_ref_entry* const* initial, int32_t n,
                             const avce_ref_entry* const* active, int32_t k, int32_t curr_pic_num,
                             int32_t max_pic_num, avce_list_modification* out) {
  out->count = 0;
  k = std::min(k, avce_list_refs);
  // The decoder's list as far as the commands so far have changed it. The
  // whole initial list is modelled: a picture moved up from beyond the
  // active count pushes the others down just as in the decoder's shorter
  // list.
  const avce_ref_picture* m[avce_max_list_model];
  n = std::min(n, avce_max_list_model);
  for (int32_t j = 0; j < n; ++j) m[j] = initial[j]->store;
  int32_t pred = curr_pic_num;
  for (int32_t i = 0; i < k; ++i) {
    bool settled = true;
    for (int32_t j = i; j < k && settled; ++j) settled = j < n && m[j] == active[j]->store;
    if (settled) break;
    const avce_ref_entry* a = active[i];
    if (a->long_term) {
      out->idc[i] = 2;
      out->value[i] = a->pic_num;
    } else {
      const int32_t d = a->pic_num - pred;
      out->idc[i] = d > 0 ? 1 : 0;
      out->value[i] = d > 0 ? d : d == 0 ? max_pic_num : -d;
      pred = a->pic_num;
    }
    out->count = i + 1;
    int32_t at = -1;
    for (int32_t j = n - 1; j > i; --j)
      if (m[j] == a->store) {
        at = j;
        break;
      }
    for (int32_t j = at; j > i; --j) m[j] = m[j - 1];
    m[i] = a->store;
  }
}

void reflist_build_modification(avce_picture_encoder* pe) {
  const int32_t max_frame_num = 1 << pe->sps.log2_max_frame_num;
  const int32_t curr = pe->field_pic ? 2 * pe->frame_num + 1 : pe->frame_num;
  const int32_t max_pic_num = pe->field_pic ? 2 * max_frame_num : max_frame_num;
  for (int32_t l = 0; l < 2; ++l) {
    avce_list_modification m;
    reflist_modification_of(pe->init_list[l], pe->init_count[l], pe->active_list[l],
                            pe->active_count[l], curr, max_pic_num, &m);
    pe->mod_count[l] = m.count;
    for (int32_t i = 0; i < m.count; ++i) {
      pe->mod_idc[l][i] = m.idc[i];
      pe->mod_value[l][i] = m.value[i];
    }
  }
}
