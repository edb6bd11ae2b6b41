// Chains of the picture-level search over a run of linked input pictures:
// frames and fields, both field orders, forwards and backwards, and a
// reference beyond the chain's room.
#include "motion/presearch_chain.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "input/picture.h"

namespace {

// Frames 0 .. n-1 in display order with their fields; frame i has order
// count 2i, its first field 2i and its second 2i + 1.
struct PictureRun {
  std::vector<std::unique_ptr<avce_input_picture>> pics;
  std::vector<std::unique_ptr<avce_plane_set>> sets;
  PictureRun(int n, bool top_first) {
    for (int i = 0; i < n; ++i) {
      auto p = std::make_unique<avce_input_picture>();
      auto make = [&](int32_t kind, int32_t poc) {
        sets.push_back(std::make_unique<avce_plane_set>());
        sets.back()->kind = kind, sets.back()->poc = poc;
        return sets.back().get();
      };
      p->frame = make(0, 4 * i);
      p->top = make(1, 4 * i + (top_first ? 0 : 1));
      p->bottom = make(2, 4 * i + (top_first ? 1 : 0));
      if (i) p->prev = pics.back().get(), pics.back()->next = p.get();
      pics.push_back(std::move(p));
    }
  }
};

TEST(AvcePresearchChain, Frames) {
  PictureRun r(40, true);
  avce_plane_set* chain[avce_max_chain];
  // A P picture right after its reference: the reference alone.
  ASSERT_EQ(1, me_chain_frames(r.pics[5].get(), r.pics[4]->frame, chain));
  EXPECT_EQ(r.pics[4]->frame, chain[0]);
  // A B picture between anchors three apart: backwards to the first,
  // forwards to the second, through the pictures between.
  ASSERT_EQ(2, me_chain_frames(r.pics[7].get(), r.pics[5]->frame, chain));
  EXPECT_EQ(r.pics[6]->frame, chain[0]);
  EXPECT_EQ(r.pics[5]->frame, chain[1]);
  ASSERT_EQ(1, me_chain_frames(r.pics[7].get(), r.pics[8]->frame, chain));
  EXPECT_EQ(r.pics[8]->frame, chain[0]);
  // 32 frames away still fits; 33 gets no chain, never a longer one.
  EXPECT_EQ(32, me_chain_frames(r.pics[33].get(), r.pics[1]->frame, chain));
  EXPECT_EQ(0, me_chain_frames(r.pics[34].get(), r.pics[1]->frame, chain));
  // A reference not linked from the current picture.
  PictureRun other(2, true);
  EXPECT_EQ(0, me_chain_frames(r.pics[3].get(), other.pics[1]->frame, chain));
}

TEST(AvcePresearchChain, FieldsInCaptureOrder) {
  for (bool tff : {true, false}) {
    SCOPED_TRACE(tff);
    PictureRun r(40, tff);
    auto first = [&](int i) { return tff ? r.pics[size_t(i)]->top : r.pics[size_t(i)]->bottom; };
    auto second = [&](int i) { return tff ? r.pics[size_t(i)]->bottom : r.pics[size_t(i)]->top; };
    const int32_t first_is_bottom = tff ? 0 : 1;
    avce_plane_set* chain[avce_max_chain];
    // The second field against the first of its frame.
    ASSERT_EQ(1, me_chain_fields(r.pics[4].get(), !first_is_bottom, first(4), tff, chain));
    EXPECT_EQ(first(4), chain[0]);
    // The first field backwards to the first field of the frame before.
    ASSERT_EQ(2, me_chain_fields(r.pics[4].get(), first_is_bottom, first(3), tff, chain));
    EXPECT_EQ(second(3), chain[0]);
    EXPECT_EQ(first(3), chain[1]);
    // The first field forwards two frames to a second field.
    ASSERT_EQ(5, me_chain_fields(r.pics[4].get(), first_is_bottom, second(6), tff, chain));
    const avce_plane_set* want[] = {second(4), first(5), second(5), first(6), second(6)};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(want[i], chain[i]);
    // Room for 32 fields: 16 frames back from a second field is 32.
    EXPECT_EQ(32, me_chain_fields(r.pics[20].get(), !first_is_bottom, second(4), tff, chain));
    EXPECT_EQ(0, me_chain_fields(r.pics[20].get(), !first_is_bottom, first(4), tff, chain));
  }
}

}  // namespace
