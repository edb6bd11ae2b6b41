// The buffer model's marking and the initial reference lists against the
// cases a decoder's rules fix: sliding window, picture numbers across the
// frame_num wrap, B lists on both and on one side, field lists by
// alternating parity, and frames and fields serving each other.
#include <gtest/gtest.h>

#include "ref_model.h"

namespace {

using avce_ref_test::Listed;
using avce_ref_test::Model;
using avce_ref_test::Pic;

constexpr int kFrame = 0, kTop = 1, kBottom = 2;

Pic frame(int type, int display, bool reference = true, bool idr = false) {
  Pic p;
  p.type = type;
  p.display = display;
  p.reference = reference;
  p.idr = idr;
  return p;
}

Pic field(int type, int display, int structure, bool second, bool reference = true,
          bool idr = false) {
  Pic p = frame(type, display, reference, idr);
  p.structure = structure;
  p.second = second;
  return p;
}

TEST(References, SlidingWindowKeepsTwoReferencesAndNeverStoresB) {
  // I0 P2 B1 P4 B3 P6 B5 in coding order, two references.
  Model m(2);
  m.code(frame(2, 0, true, true));
  m.code(frame(0, 2));
  EXPECT_EQ((std::vector<int>{0, 4}), m.short_term());
  m.code(frame(1, 1, false));
  EXPECT_EQ((std::vector<int>{0, 4}), m.stored());
  m.code(frame(0, 4));
  EXPECT_EQ((std::vector<int>{4, 8}), m.short_term());  // I0 pushed out
  m.code(frame(1, 3, false));
  m.code(frame(0, 6));
  EXPECT_EQ((std::vector<int>{8, 12}), m.short_term());
  m.code(frame(1, 5, false));
  EXPECT_EQ((std::vector<int>{8, 12}), m.stored());
}

TEST(References, PFrameListDescendsByFrameNum) {
  Model m(3);
  m.code(frame(2, 0, true, true));
  m.code(frame(0, 1));
  m.code(frame(0, 2));
  m.code(frame(0, 3));  // frame_num 3
  EXPECT_EQ((Listed{{4, kFrame}, {2, kFrame}, {0, kFrame}}), m.l0);
  EXPECT_TRUE(m.l1.empty());
  avce_picture_encoder* pe = m.pe();
  ASSERT_EQ(3, pe->init_count[0]);
  EXPECT_EQ(2, pe->init_list[0][0]->pic_num);
  EXPECT_EQ(0, pe->init_list[0][2]->pic_num);
}

TEST(References, FrameNumWrapPutsTheOldReferenceLast) {
  Model m(2);
  m.code(frame(2, 0, true, true));
  for (int d = 1; d <= 16; ++d) m.code(frame(0, d));  // frame_num 1 .. 15, 0
  int32_t wrap = 0;
  // frame_num 1; the stores are looked at while the picture holds them.
  m.code(
      frame(0, 17), [](avce_ref_picture*) {},
      [&] { wrap = m.pe()->init_list[0][1]->store->frame_num_wrap; });
  // References: frame_num 15 (display 15) and 0 (display 16).
  EXPECT_EQ((Listed{{32, kFrame}, {30, kFrame}}), m.l0);
  EXPECT_EQ(0, m.pe()->init_list[0][0]->pic_num);
  EXPECT_EQ(-1, m.pe()->init_list[0][1]->pic_num);
  EXPECT_EQ(-1, wrap);
}

TEST(References, BBetweenTwoPHasTheEarlierFirstInList0AndTheLaterInList1) {
  Model m(2);
  m.code(frame(2, 0, true, true));
  m.code(frame(0, 2));
  m.code(frame(1, 1, false));
  EXPECT_EQ((Listed{{0, kFrame}, {4, kFrame}}), m.l0);
  EXPECT_EQ((Listed{{4, kFrame}, {0, kFrame}}), m.l1);
  // One table entry per store, list 1 pointing at list 0's.
  EXPECT_EQ(2, m.pe()->ref_table_count);
  EXPECT_EQ(m.pe()->init_list[0][0], m.pe()->init_list[1][1]);
}

TEST(References, OneSidedBSwapsTheFirstTwoOfList1) {
  Model m(3);
  m.code(frame(2, 0, true, true));
  m.code(frame(0, 1));
  m.code(frame(0, 2));
  m.code(frame(1, 3, false));  // every reference lies before it
  EXPECT_EQ((Listed{{4, kFrame}, {2, kFrame}, {0, kFrame}}), m.l0);
  EXPECT_EQ((Listed{{2, kFrame}, {4, kFrame}, {0, kFrame}}), m.l1);
}

TEST(References, OneReferenceBHasNoSwap) {
  Model m(1);
  m.code(frame(2, 0, true, true));
  m.code(frame(1, 1, false));
  EXPECT_EQ((Listed{{0, kFrame}}), m.l0);
  EXPECT_EQ((Listed{{0, kFrame}}), m.l1);
}

TEST(References, FieldListsAlternateParityFromTheCurrentOne) {
  // Top field first: I top, P bottom (refers to the top), then a P field
  // pair.
  Model m(2, 1);
  m.code(field(2, 0, kTop, false, true, true));
  m.code(field(0, 0, kBottom, true));
  EXPECT_EQ((Listed{{0, kTop}}), m.l0);
  m.code(field(0, 1, kTop, false));
  EXPECT_EQ((Listed{{0, kTop}, {1, kBottom}}), m.l0);
  m.code(field(0, 1, kBottom, true));
  // Newest frame first, same parity first: frame 1 has no bottom field
  // yet, so frame 0's bottom leads, then frame 1's top, then frame 0's top.
  EXPECT_EQ((Listed{{1, kBottom}, {2, kTop}, {0, kTop}}), m.l0);
  EXPECT_EQ(2 * 0 + 1, m.pe()->init_list[0][0]->pic_num);  // same parity: 2 x wrap + 1
  EXPECT_EQ(2 * 1, m.pe()->init_list[0][1]->pic_num);      // other parity: 2 x wrap
}

TEST(References, FramesServeFieldsAndFieldsServeFrames) {
  Model m(2, 1);
  m.code(frame(2, 0, true, true));  // a frame picture
  avce_picture_encoder* pe = m.pe();
  m.code(
      field(0, 1, kBottom, false), [](avce_ref_picture*) {},
      [&] {
        for (const auto& e : {pe->init_list[0][0], pe->init_list[0][1]})
          EXPECT_TRUE(e->store->coded_as_frame);
      });  // fields of the frame serve a field
  EXPECT_EQ((Listed{{1, kBottom}, {0, kTop}}), m.l0);
  m.code(field(0, 1, kTop, true));
  m.code(
      frame(0, 2), [](avce_ref_picture*) {},
      [&] {
        const avce_ref_picture* joined = pe->init_list[0][0]->store;
        EXPECT_FALSE(joined->coded_as_frame);
        EXPECT_EQ(2, joined->top_store->poc);
        EXPECT_EQ(3, joined->bottom_store->poc);
      });  // two fields serve a frame
  EXPECT_EQ((Listed{{2, kFrame}, {0, kFrame}}), m.l0);
}

TEST(References, BFieldListsOrderEntriesByOrderCount) {
  Model m(2, 1);
  m.code(frame(2, 0, true, true));
  m.code(frame(0, 2));
  m.code(field(1, 1, kTop, false, false));
  EXPECT_EQ((Listed{{0, kTop}, {1, kBottom}, {4, kTop}, {5, kBottom}}), m.l0);
  EXPECT_EQ((Listed{{4, kTop}, {5, kBottom}, {0, kTop}, {1, kBottom}}), m.l1);
  m.code(field(1, 1, kBottom, true, false));
  EXPECT_EQ((Listed{{1, kBottom}, {0, kTop}, {5, kBottom}, {4, kTop}}), m.l0);
}

TEST(References, IntraOnlyStreamsPassThroughOneEntry) {
  // No references at all: every picture is an IDR, and the model (one
  // entry) shows each before the next.
  Model m(0, 0, 0);
  ASSERT_EQ(1, m.dpb()->size);
  for (int d = 0; d < 5; ++d) m.code(frame(2, d, true, true));
  EXPECT_EQ((std::vector<int>{8}), m.stored());
}

TEST(References, NonReferencePicturesAndAFullBufferEndTheBumping) {
  // A buffer of one entry whose only entry has been shown and is still a
  // reference: a non-reference picture must leave at once, not loop.
  Model m(1);
  m.code(frame(2, 0, true, true));
  m.code(frame(0, 2));
  m.code(frame(0, 4));
  m.code(frame(1, 3, false));
  m.code(frame(1, 5, false));
  EXPECT_EQ((std::vector<int>{8}), m.stored());
}

TEST(References, HoldsKeepListedPicturesUntilReleased) {
  Model m(1);
  m.code(frame(2, 0, true, true));
  avce_picture_encoder* pe = m.pe();
  // P2 lists I0, then its own marking pushes I0 out of the buffer: the
  // list's hold and the source's hold keep both alive for the body.
  avce_ref_picture* listed = nullptr;
  int32_t holds = 0, source_holds = 0;
  m.code(
      frame(0, 2), [](avce_ref_picture*) {},
      [&] {
        listed = pe->init_list[0][0]->store;
        holds = listed->holds.load();
        source_holds = pe->ref_source_count;
      });
  EXPECT_EQ((std::vector<int>{4}), m.stored());
  EXPECT_EQ(1, holds);  // the list's alone
  EXPECT_EQ(1, source_holds);
  EXPECT_EQ(0, pe->held_ref_count);
  EXPECT_EQ(0, pe->ref_source_count);
}

}  // namespace
