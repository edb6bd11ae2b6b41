// Active lists: the count limits of the picture parameters and the preset,
// doubled for fields, the tables' bound, and the group restriction.
#include "picture/reflist_active.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "avce_encoder.h"
#include "picture/picture_encoder.h"
#include "picture/ref_store.h"

namespace {

struct Case {
  const char* name;
  int32_t slice_type, field_pic, mbaff;
  int32_t defaults[2];
  int32_t words[3];  // preset words 1 to 3
  bool group_only;
  int32_t want[2];
};

TEST(AvceActiveLists, LimitsAndRestriction) {
  const Case cases[] = {
      {"P, PPS default", 0, 0, 0, {3, 1}, {0, 0, 0}, false, {3, 0}},
      {"P, word 1", 0, 0, 0, {3, 1}, {1, 0, 0}, false, {1, 0}},
      {"P field, word 1 doubled", 0, 1, 0, {6, 1}, {1, 0, 0}, false, {2, 0}},
      {"B, words 2 and 3", 1, 0, 0, {4, 4}, {1, 2, 1}, false, {2, 1}},
      {"B field, words doubled", 1, 1, 0, {8, 8}, {0, 2, 1}, false, {4, 2}},
      {"P, default above the tables", 0, 0, 0, {16, 1}, {0, 0, 0}, false, {8, 0}},
      {"MBAFF, two fields per frame", 1, 0, 1, {6, 6}, {0, 0, 0}, false, {4, 4}},
      {"P, before the group's I dropped", 0, 0, 0, {8, 1}, {0, 0, 0}, true, {5, 0}},
      {"B, before the group's I dropped", 1, 0, 0, {2, 2}, {0, 0, 0}, true, {2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto enc = std::make_unique<avce_encoder>();
    enc->param.picture_flags = c.group_only ? 2 : 0;
    auto pe = std::make_unique<avce_picture_encoder>();
    pe->encoder = enc.get();
    pe->slice_type = c.slice_type, pe->field_pic = c.field_pic, pe->mbaff = c.mbaff;
    pe->pps.num_ref_idx_l0_default_active = c.defaults[0];
    pe->pps.num_ref_idx_l1_default_active = c.defaults[1];
    for (int i = 0; i < 3; ++i) pe->preset.word1_4[i] = c.words[i];
    pe->gop_intra_poc = 20;
    // Ten references; the ones with order counts below 20 precede the
    // group's I picture: list 0 (descending) holds five after it, list 1
    // (ascending from the current picture) starts with those after it too.
    std::vector<std::unique_ptr<avce_ref_picture>> stores;
    avce_ref_entry entries[10] = {};
    for (int i = 0; i < 10; ++i) {
      stores.push_back(std::make_unique<avce_ref_picture>());
      stores.back()->poc = 2 * (i + 5);  // 10 .. 28
      entries[i].store = stores.back().get();
    }
    for (int k = 0; k < 10; ++k) {
      pe->init_list[0][k] = &entries[9 - k];
      pe->init_list[1][k] = &entries[(k + 7) % 10];
    }
    pe->init_count[0] = pe->init_count[1] = 10;
    reflist_init_active(pe.get());
    for (int l = 0; l < 2; ++l) {
      ASSERT_EQ(c.want[l], pe->active_count[l]) << "list " << l;
      int k = 0;
      for (int j = 0; j < pe->active_count[l]; ++j) {
        while (c.group_only && pe->init_list[l][k]->store->poc < 20) ++k;
        EXPECT_EQ(pe->init_list[l][k++], pe->active_list[l][j]) << "list " << l << " entry " << j;
      }
    }
  }
}

}  // namespace
