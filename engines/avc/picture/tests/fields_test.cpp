// Frames and fields serving each other: the split of a frame picture into
// its field stores with the identifiers of the fields it referenced, in
// both field orders, and the frame of two coded fields joined on first use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "input/planes.h"
#include "ref_model.h"

namespace {

using avce_ref_test::Model;
using avce_ref_test::Pic;

Pic pic(int type, int display, int structure = 0, bool second = false, bool idr = false) {
  Pic p;
  p.type = type;
  p.display = display;
  p.structure = structure;
  p.second = second;
  p.idr = idr;
  return p;
}

// Every block references list-0 index 0 with a vector that tells its place.
void refer_index0(avce_ref_picture* r) {
  const int32_t blocks = (r->width / 4) * (r->height / 4);
  for (int32_t b = 0; b < blocks; ++b) {
    r->ref_idx[0][b] = 0;
    r->ref_idx[1][b] = -1;
    r->mv[0][b][0] = int16_t(b);
    r->mv[0][b][1] = int16_t(-b);
    r->ref_id[0][b] = -5;  // the coder's value; the split and join derive their own
  }
}

// Luma rows numbered from `base`.
void number_rows(avce_ref_picture* r, int base) {
  for (int32_t y = 0; y < r->height; ++y)
    std::memset(r->planes[0] + y * r->strides[0], base + y, size_t(r->width));
  for (int c = 1; c < 3; ++c)
    for (int32_t y = 0; y < r->chroma_height; ++y)
      std::memset(r->planes[c] + y * r->strides[c], base + 100 + y, size_t(r->chroma_width));
}

struct OrderCase {
  int interlace;          // 1 top field first, -1 bottom field first
  int top_id, bottom_id;  // of frame 0's fields
};

class FieldOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(FieldOrder, SplitFieldsReferenceTheSameParityFieldsOfTheFrame) {
  const OrderCase& c = GetParam();
  Model m(2, c.interlace);
  m.code(pic(2, 0, 0, false, true));
  m.code(
      pic(0, 1),
      [](avce_ref_picture* r) {
        refer_index0(r);
        number_rows(r, 0);
      },
      [] {});
  const avce_dpb_entry& x = m.dpb()->entries[1];
  ASSERT_TRUE(x.top && x.bottom);
  EXPECT_TRUE(x.top->coded_as_frame && x.bottom->coded_as_frame);
  EXPECT_EQ(1, x.top->holds.load());  // the split gave back its extra hold
  for (int32_t y = 0; y < 16; ++y) {
    EXPECT_EQ(2 * y, x.top->planes[0][y * x.top->strides[0] + 5]);
    EXPECT_EQ(2 * y + 1, x.bottom->planes[0][y * x.bottom->strides[0] + 5]);
  }
  EXPECT_EQ(100 + 2, x.top->planes[1][1 * x.top->strides[1]]);
  EXPECT_EQ(100 + 3, x.bottom->planes[2][1 * x.bottom->strides[2]]);
  for (int32_t b = 0; b < 16; ++b) {
    EXPECT_EQ(c.top_id, x.top->ref_id[0][b]) << b;
    EXPECT_EQ(c.bottom_id, x.bottom->ref_id[0][b]) << b;
    EXPECT_EQ(-1, x.top->ref_id[1][b]);
  }
  // Field block (row 1, column 2) samples the frame's block (row 0, column 3).
  EXPECT_EQ(3, x.top->mv[0][1 * 4 + 2][0]);
  // Field block (row 0, column 1) samples the frame's block (row 0, column 0).
  EXPECT_EQ(0, x.bottom->mv[0][1][0]);
  // Field block (row 2, column 0) samples the frame's block (row 6, column 0).
  EXPECT_EQ(24, x.bottom->mv[0][2 * 4][0]);
}

TEST_P(FieldOrder, FieldsJoinIntoAFrameOnFirstUseWithFrameIdentifiers) {
  const OrderCase& c = GetParam();
  Model m(2, c.interlace);
  const int first = c.interlace > 0 ? 1 : 2;
  m.code(pic(2, 0, 0, false, true));
  m.code(
      pic(0, 1, first, false),
      [](avce_ref_picture* r) {
        refer_index0(r);
        number_rows(r, r->structure == 1 ? 0 : 50);
      },
      [] {});
  m.code(
      pic(0, 1, 3 - first, true),
      [](avce_ref_picture* r) {
        refer_index0(r);
        number_rows(r, r->structure == 1 ? 0 : 50);
      },
      [] {});
  const avce_ref_picture* joined = m.dpb()->entries[1].frame;
  ASSERT_TRUE(joined);
  EXPECT_EQ(nullptr, joined->block);  // no planes until it is needed as a frame
  m.code(pic(0, 2));
  ASSERT_TRUE(joined->block);
  for (int32_t y = 0; y < 16; ++y) {
    EXPECT_EQ(y, joined->planes[0][2 * y * joined->strides[0] + 3]);
    EXPECT_EQ(50 + y, joined->planes[0][(2 * y + 1) * joined->strides[0] + 3]);
  }
  // Each field referenced a field of frame 0: the frame's identifier is
  // twice frame 0's order count, whatever the field order.
  const int32_t blocks = 4 * 8;
  for (int32_t b = 0; b < blocks; ++b) {
    EXPECT_EQ(0, joined->ref_id[0][b]) << b;
    EXPECT_EQ(1, joined->block_flags[b]);
  }
  // Each field's macroblock becomes one macroblock of the pair: the bottom
  // field's block (row 1, column 2) lands in frame block row 5.
  EXPECT_EQ(1 * 4 + 2, joined->mv[0][5 * 4 + 2][0]);
  EXPECT_EQ(1 * 4 + 2, joined->mv[0][1 * 4 + 2][0]);
}

INSTANTIATE_TEST_SUITE_P(References, FieldOrder,
                         ::testing::Values(OrderCase{1, 0, 3}, OrderCase{-1, 2, 1}),
                         [](const auto& info) {
                           return std::string(info.param.interlace > 0 ? "TopFirst"
                                                                       : "BottomFirst");
                         });

// Blocks handed out and not yet given back; given-back blocks are kept
// until the scope ends, so that no later block takes their address.
struct KeptBlocks {
  static inline std::set<void*> live;
  static inline std::vector<void*> returned;
  static void* alloc(size_t size) {
    void* p = std::malloc(size);
    if (p) live.insert(p);
    return p;
  }
  static void release(void* p) {
    if (!p) return;
    live.erase(p);
    returned.push_back(p);
  }
  KeptBlocks() {
    static const avce_block_allocator a = {alloc, release};
    avce_set_block_allocator(&a);
  }
  ~KeptBlocks() {
    avce_set_block_allocator(nullptr);
    for (void* p : returned) std::free(p);
    for (void* p : live) std::free(p);
    live.clear();
    returned.clear();
  }
};

// A frame picture lists two frames made of coded fields; its own marking
// drops the older one from the buffer before its body joins that frame's
// fields, so the list must keep the fields as well as the frame.
TEST(References, AListedFrameMadeOfFieldsKeepsItsFieldsUntilTheBodyJoinsThem) {
  KeptBlocks blocks;
  {
    Model m(2, 1);
    auto numbered = [](int display) {
      return [display](avce_ref_picture* r) {
        number_rows(r, 20 * display + (r->structure == 2 ? 10 : 0));
      };
    };
    m.code(pic(2, 0, 1, false, true), numbered(0), [] {});
    m.code(pic(0, 0, 2, true), numbered(0), [] {});
    for (int d : {1, 2}) {
      m.code(pic(0, d, 1), numbered(d), [] {});
      m.code(pic(0, d, 2, true), numbered(d), [] {});
    }
    avce_picture_encoder* pe = m.pe();
    avce_ref_picture* oldest = nullptr;
    m.code(
        pic(0, 3), [](avce_ref_picture*) {},
        [&] {
          ASSERT_EQ(2, pe->init_count[0]);
          for (int k = 0; k < 2; ++k) {
            const avce_ref_picture* r = pe->init_list[0][k]->store;
            ASSERT_TRUE(dpb_made_of_fields(r));
            EXPECT_TRUE(KeptBlocks::live.count(r->top_store)) << k;
            EXPECT_TRUE(KeptBlocks::live.count(r->bottom_store)) << k;
          }
          oldest = pe->init_list[0][1]->store;
          dpb_hold_store(oldest);  // to look at its planes after the body
        });
    // The picture's marking pushed display 1 out; its body still joined it
    // from its own fields.
    EXPECT_EQ((std::vector<int>{4, 6}), m.stored());
    ASSERT_TRUE(oldest && oldest->block);
    for (int32_t y = 0; y < 16; ++y) {
      EXPECT_EQ(20 + y, oldest->planes[0][2 * y * oldest->strides[0] + 5]) << y;
      EXPECT_EQ(30 + y, oldest->planes[0][(2 * y + 1) * oldest->strides[0] + 5]) << y;
    }
    dpb_release_store(oldest);
  }
  EXPECT_TRUE(KeptBlocks::live.empty());
}

std::vector<int> shown;
void record(avce_encoder*, uint8_t* planes[3]) { shown.push_back(planes[0][0]); }

TEST(References, IdrShowsEveryWaitingPictureInOrderCount) {
  shown.clear();
  std::vector<int> before_idr;
  {
    Model m(2);
    m.e()->preset.recon_picture = reinterpret_cast<void*>(&record);
    auto mark = [](int display) {
      return [display](avce_ref_picture* r) { r->planes[0][0] = uint8_t(display); };
    };
    const int order[] = {0, 2, 1, 4, 3};
    for (int d : order) {
      Pic p = pic(d == 0 ? 2 : d % 2 ? 1 : 0, d, 0, false, d == 0);
      p.reference = d % 2 == 0;
      m.code(p, mark(d), [] {});
    }
    Pic idr = pic(2, 5, 0, false, true);
    m.code(idr, mark(5), [&] {
      // The IDR has let go of all five before it, in order count.
      int waiting = m.dpb()->line_count;
      for (int k = 0; k < waiting; ++k) before_idr.push_back(m.dpb()->line[k]->poc / 2);
    });
    m.code(pic(0, 6), mark(6), [] {});
  }
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), before_idr);
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6}), shown);
}

}  // namespace
