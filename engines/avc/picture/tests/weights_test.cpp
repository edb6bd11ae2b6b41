// Weighted-prediction parameters: explicit weights from luma sums, their
// range limits, implicit weights from order counts, and the table as the
// slice header carries it, with and without chroma.
#include "picture/weights.h"

#include <gtest/gtest.h>

#include <vector>

#include "input/picture.h"
#include "picture/picture_encoder.h"
#include "picture/ref_store.h"

namespace {

// A 16x16 picture of one luma value behind a reference store of its own. The plane view points
// into the object's own vector and the destructor releases the store, so a Flat must not be
// copied: both copies would release the same store.
struct Flat {
  std::vector<uint8_t> luma;
  avce_plane_set set{};
  avce_ref_picture* store = nullptr;
  Flat(uint8_t value, int poc) : luma(16 * 16, value) {
    set.width = set.height = 16;
    set.view = luma.data();
    set.view_pitch = 16;
    set.poc = poc;
    store = dpb_new_store(&set);
  }
  ~Flat() { dpb_release_store(store); }
};

// Just enough encoder state for the weight functions: slice type 0 is P and 1 is B. The lists hold
// bare store pointers, so each Flat passed to refs() has to outlive the calls that use the lists.
struct Slice {
  avce_picture_encoder pe{};
  Flat current;
  Slice(int type, uint8_t luma, int poc) : current(luma, poc) {
    pe.slice_type = type;
    pe.recon = current.store;
    pe.poc = poc;
    pe.chroma_format_idc = 1;
  }
  void refs(int list, std::initializer_list<Flat*> r) {
    // Starting again from zero lets a test replace a list between two weight calculations.
    pe.ref_count[list] = 0;
    for (Flat* f : r) pe.ref_list[list][pe.ref_count[list]++] = f->store;
  }
};

TEST(Weights, ExplicitPWeightsFollowTheLumaSums) {
  auto slice = std::make_unique<Slice>(0, 60, 4);
  Flat twice(120, 0), dark(0, 2), ratio130(16, 1), ratio120(16, 3);
  auto* s = slice.get();
  // Assigning the same 256 samples keeps the vector's buffer, so the view pointer stays valid; a
  // larger size could move it.
  s->current.luma.assign(256, 60);
  s->refs(0, {&twice, &dark, &ratio120});
  wp_explicit_p(&s->pe);
  EXPECT_EQ(5, s->pe.wp.luma_log2_weight_denom);
  EXPECT_EQ(5, s->pe.wp.chroma_log2_weight_denom);
  EXPECT_EQ(16, s->pe.wp.luma_round);
  // 60 x 32 / 120 = 16, where 32 is the weight of 1.0 at denominator 5.
  EXPECT_EQ(16, s->pe.wp.weight[0][0][0]);   // twice as bright
  EXPECT_EQ(32, s->pe.wp.weight[0][1][0]);   // a zero sum
  EXPECT_EQ(120, s->pe.wp.weight[0][2][0]);  // 60 x 32 / 16
  EXPECT_EQ(32, s->pe.wp.weight[0][0][1]);
  EXPECT_EQ(0, s->pe.wp.offset[0][0][0]);
  // 65 x 32 / 16 = 130: outside the range a P weight may take.
  s->current.luma.assign(256, 65);
  s->refs(0, {&ratio130});
  wp_explicit_p(&s->pe);
  EXPECT_EQ(32, s->pe.wp.weight[0][0][0]);
}

TEST(Weights, ExplicitBWeightsFillThePairTable) {
  auto s = std::make_unique<Slice>(1, 65, 2);
  Flat a(16, 0), b(65, 4), c(130, 6);
  s->pe.pps.weighted_bipred_idc = 1;
  s->refs(0, {&a, &c});
  s->refs(1, {&b});
  wp_b(&s->pe);
  EXPECT_EQ(32, s->pe.wp.weight[0][0][0]);  // 130 is replaced in B slices too
  EXPECT_EQ(16, s->pe.wp.weight[0][1][0]);
  EXPECT_EQ(32, s->pe.wp.weight[1][0][0]);
  // The pair table is indexed by list 0 entry, list 1 entry, component and list. Entry 1 of list 0
  // gives 65 x 32 / 130 = 16, and its partner of equal brightness gives 32.
  EXPECT_EQ(16, s->pe.wp.pair[1][0][0][0]);
  EXPECT_EQ(32, s->pe.wp.pair[1][0][0][1]);
  EXPECT_EQ(32, s->pe.wp.pair[1][0][2][0]);
}

TEST(Weights, ImplicitWeightsFromOrderCounts) {
  struct Case {
    // The list 1 weight is about 64 x (cur - p0) / (p1 - p0), and the list 0 weight is 64 minus
    // that. For 2, 0, 8 this gives 16 and 48; for -2, 0, 4 it gives -32 and 96. For 12, 0, 2 the
    // scaled distance is too large, so both fall back to 32.
    int cur, p0, p1, w0, w1;
  } cases[] = {
      {2, 0, 4, 32, 32},    // midway
      {2, 0, 8, 48, 16},    // a quarter of the way
      {2, 2, 2, 32, 32},    // td 0
      {12, 0, 2, 32, 32},   // far outside: the weight leaves its range
      {-2, 0, 4, 96, -32},  // before both: a negative weight is allowed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cur * 100 + c.p1);
    auto s = std::make_unique<Slice>(1, 10, c.cur);
    Flat r0(10, c.p0), r1(10, c.p1);
    s->pe.pps.weighted_bipred_idc = 2;
    s->refs(0, {&r0});
    s->refs(1, {&r1});
    wp_b(&s->pe);
    EXPECT_EQ(c.w0, s->pe.wp.pair[0][0][0][0]);
    EXPECT_EQ(c.w1, s->pe.wp.pair[0][0][0][1]);
    // Component 2 is chroma: implicit weights apply to it as they do to luma.
    EXPECT_EQ(c.w1, s->pe.wp.pair[0][0][2][1]);
    EXPECT_EQ(32, s->pe.wp.weight[0][0][0]);  // nothing is written for implicit weights
  }
}

// Reads back what the writer wrote.
struct Bits {
  const uint8_t* p;
  int pos = 0;
  int bit() {
    const int b = (p[pos / 8] >> (7 - pos % 8)) & 1;
    ++pos;
    return b;
  }
  // Unsigned Exp-Golomb: as many bits follow the first 1 as zeros came before it. 00110 has two
  // zeros, so v goes 1, 3, 6 and the result is 5.
  uint32_t ue() {
    int zeros = 0;
    while (!bit()) ++zeros;
    uint32_t v = 1;
    for (int i = 0; i < zeros; ++i) v = v * 2 + uint32_t(bit());
    return v - 1;
  }
  // Odd codes are positive and even ones negative or zero: 31 gives 16, 2 gives -1.
  int32_t se() {
    const uint32_t k = ue();
    return k & 1 ? int32_t((k + 1) / 2) : -int32_t(k / 2);
  }
};

std::vector<uint8_t> write(const avce_picture_encoder& pe, int* bits) {
  std::vector<uint8_t> buf(256, 0);
  avce_bit_writer w;
  bs_init(&w, buf.data(), int32_t(buf.size()));
  wp_write_table(&pe, &w);
  *bits = bs_bit_pos(&w);
  // Written after the position is taken, so the reported count covers the table alone.
  bs_trailing(&w);
  return buf;
}

TEST(Weights, TableCarriesDenominatorsAndFlagsPerReference) {
  auto s = std::make_unique<Slice>(1, 10, 2);
  Flat a(10, 0), b(10, 4);
  s->refs(0, {&a, &b});
  s->refs(1, {&b});
  wp_defaults(&s->pe);
  int bits = 0;
  std::vector<uint8_t> buf = write(s->pe, &bits);
  // ue(5) twice, then a 0 luma and a 0 chroma flag per reference.
  EXPECT_EQ(5 + 5 + 3 * 2, bits);
  Bits r{buf.data()};
  EXPECT_EQ(5u, r.ue());
  EXPECT_EQ(5u, r.ue());
  for (int k = 0; k < 6; ++k) EXPECT_EQ(0, r.bit());

  s->pe.wp.weight[0][1][0] = 16;
  s->pe.wp.weight[1][0][2] = 40;
  buf = write(s->pe, &bits);
  Bits t{buf.data()};
  t.ue(), t.ue();
  EXPECT_EQ(0, t.bit());
  EXPECT_EQ(0, t.bit());
  // Entry 1 of list 0 carries its luma weight and offset; its chroma flag stays 0.
  EXPECT_EQ(1, t.bit());
  EXPECT_EQ(16, t.se());
  EXPECT_EQ(0, t.se());
  EXPECT_EQ(0, t.bit());
  EXPECT_EQ(0, t.bit());  // list 1, entry 0: luma default
  EXPECT_EQ(1, t.bit());
  // One flag covers both chroma planes, so the first is written out with its default 32 although
  // only the second was changed.
  EXPECT_EQ(32, t.se());
  EXPECT_EQ(0, t.se());
  EXPECT_EQ(40, t.se());
  EXPECT_EQ(0, t.se());
}

TEST(Weights, MonochromeTablesHaveNoChromaSyntax) {
  auto s = std::make_unique<Slice>(0, 10, 2);
  Flat a(20, 0);
  s->pe.chroma_format_idc = 0;
  s->refs(0, {&a});
  wp_explicit_p(&s->pe);
  int bits = 0;
  std::vector<uint8_t> buf = write(s->pe, &bits);
  Bits r{buf.data()};
  EXPECT_EQ(5u, r.ue());
  EXPECT_EQ(1, r.bit());
  EXPECT_EQ(16, r.se());
  EXPECT_EQ(0, r.se());
  // Equal positions show that neither a chroma denominator nor a chroma flag was written.
  EXPECT_EQ(bits, r.pos);
}

TEST(Weights, ListsLongerThanTheTablesWriteDefaultsBeyondEight) {
  auto s = std::make_unique<Slice>(0, 10, 40);
  // Held by pointer so that growth of the vector does not copy a Flat.
  std::vector<std::unique_ptr<Flat>> refs;
  s->pe.ref_count[0] = 0;
  for (int k = 0; k < 12; ++k) {
    refs.push_back(std::make_unique<Flat>(5, 2 * k));
    s->pe.ref_list[0][s->pe.ref_count[0]++] = refs.back()->store;
  }
  wp_explicit_p(&s->pe);  // 10 x 32 / 5 = 64 for every one of them
  for (int k = 0; k < 8; ++k) EXPECT_EQ(64, s->pe.wp.weight[0][k][0]);
  int bits = 0;
  std::vector<uint8_t> buf = write(s->pe, &bits);
  Bits r{buf.data()};
  r.ue(), r.ue();
  for (int k = 0; k < 12; ++k) {
    const int flag = r.bit();
    EXPECT_EQ(k < 8 ? 1 : 0, flag) << k;
    if (flag) {
      EXPECT_EQ(64, r.se());
      EXPECT_EQ(0, r.se());
    }
    EXPECT_EQ(0, r.bit());
  }
  EXPECT_EQ(bits, r.pos);
}

}  // namespace
