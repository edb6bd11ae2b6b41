// Direct prediction against a model written from the standard's direct
// clauses (co-located block and its motion, spatial reference indices and
// predictors with the zero-motion rule, temporal scaling), over drawn
// neighbours and co-located motion in frames and field pictures, with
// and without direct 8x8 inference; and the refusals as a table.
#include "decision/direct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "avce_encoder.h"
#include "decision/direct_scale.h"
#include "picture/picture_encoder.h"
#include "picture/ref_store.h"

namespace {

constexpr int32_t kCols = 8, kRows = 8;  // 4x4 blocks of a 32x32 picture

struct Store {
  std::unique_ptr<avce_ref_picture> r = std::make_unique<avce_ref_picture>();
  std::vector<int8_t> idx[2];
  std::vector<int16_t> mv[2];
  std::vector<int32_t> id[2];
  Store(int32_t poc, int32_t structure) {
    r->poc = poc;
    r->structure = structure;
    r->field_poc[0] = r->field_poc[1] = poc;
    r->width = 4 * kCols;
    r->height = 4 * kRows;
    for (int l = 0; l < 2; ++l) {
      idx[l].assign(kCols * kRows, -1);
      mv[l].assign(2 * kCols * kRows, 0);
      id[l].assign(kCols * kRows, -1);
      r->ref_idx[l] = idx[l].data();
      r->mv[l] = reinterpret_cast<int16_t(*)[2]>(mv[l].data());
      r->ref_id[l] = id[l].data();
    }
  }
};

struct Nb {
  bool avail;
  int32_t ref[2];
  int32_t mv[2][2];
};

struct World {
  std::unique_ptr<avce_encoder> enc = std::make_unique<avce_encoder>();
  std::unique_ptr<avce_picture_encoder> pe = std::make_unique<avce_picture_encoder>();
  std::vector<std::unique_ptr<Store>> stores;  // list 0 candidates, the co-located, others
  Store* col = nullptr;
  // What each co-located block's index referenced.
  const avce_ref_picture* col_target[2][kCols * kRows] = {};
  Nb nb[4] = {};  // A, B, C, D
  avce_mb_info info{};
};

// The model's view of the co-located block of 4x4 block (x, y): the
// standard picks list 0's motion unless list 0 is unused there.
struct ModelCol {
  bool intra;
  int32_t ref;
  int32_t mv[2];
  const avce_ref_picture* target;
};

ModelCol model_col(const World& w, int32_t x, int32_t y) {
  const avce_picture_encoder& pe = *w.pe;
  const bool inf = pe.sps.direct_8x8_inference_flag;
  const int32_t xc = inf ? (x < 2 ? 0 : 3) : x, yc = inf ? (y < 2 ? 0 : 3) : y;
  const int32_t b = (4 * pe.mb_y + yc) * kCols + 4 * pe.mb_x + xc;
  const Store& s = *w.col;
  for (int l = 0; l < 2; ++l)
    if (s.idx[l][b] >= 0)
      return {false, s.idx[l][b], {s.mv[l][2 * b], s.mv[l][2 * b + 1]}, w.col_target[l][b]};
  return {true, -1, {0, 0}, nullptr};
}

int32_t min_positive(int32_t a, int32_t b) {
  return a >= 0 && b >= 0 ? std::min(a, b) : std::max(a, b);
}
int32_t median(int32_t a, int32_t b, int32_t c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// The 16x16 predictor of list l for reference index r.
void model_mvp(const World& w, int32_t l, int32_t r, int32_t out[2]) {
  Nb a = w.nb[0], b = w.nb[1], c = w.nb[2].avail ? w.nb[2] : w.nb[3];
  auto blank = [](Nb& n) {
    if (!n.avail) n = {false, {-1, -1}, {{0, 0}, {0, 0}}};
  };
  blank(a), blank(b), blank(c);
  if (!b.avail && !c.avail && a.avail) b = c = a;
  const int m = (a.ref[l] == r) + (b.ref[l] == r) + (c.ref[l] == r);
  if (m == 1) {
    const Nb& n = a.ref[l] == r ? a : b.ref[l] == r ? b : c;
    out[0] = n.mv[l][0], out[1] = n.mv[l][1];
    return;
  }
  for (int i = 0; i < 2; ++i) out[i] = median(a.mv[l][i], b.mv[l][i], c.mv[l][i]);
}

bool weights_fail(const World& w, int32_t r0, int32_t r1) {
  const avce_picture_encoder& pe = *w.pe;
  if (pe.pps.weighted_bipred_idc != 1) return false;
  for (int c = 0; c < 3; ++c) {
    const int32_t s = pe.wp.weight[0][r0][c] + pe.wp.weight[1][r1][c];
    if (s < -128 || s > 127) return true;
  }
  return false;
}

struct Motion {
  int32_t dir;  // -1 not usable
  int32_t ref[2];
  int32_t mv[2][2];
};

Motion model(const World& w, int32_t x, int32_t y) {
  const avce_picture_encoder& pe = *w.pe;
  const avce_ref_lists& L = pe.frame_lists;
  const ModelCol c = model_col(w, x, y);
  Motion m{2, {0, 0}, {{0, 0}, {0, 0}}};
  if (pe.direct_spatial) {
    for (int l = 0; l < 2; ++l) {
      const Nb& cc = w.nb[2].avail ? w.nb[2] : w.nb[3];
      m.ref[l] = min_positive(
          w.nb[0].avail ? w.nb[0].ref[l] : -1,
          min_positive(w.nb[1].avail ? w.nb[1].ref[l] : -1, cc.avail ? cc.ref[l] : -1));
    }
    if (m.ref[0] < 0 && m.ref[1] < 0) {
      m.ref[0] = m.ref[1] = 0;
      if (weights_fail(w, 0, 0)) m.dir = -1;
      return m;
    }
    m.dir = m.ref[0] >= 0 && m.ref[1] >= 0 ? 2 : m.ref[0] >= 0 ? 0 : 1;
    if (m.dir == 2 && weights_fail(w, m.ref[0], m.ref[1])) m.dir = -1;
    const bool col_zero = !L.ref_list[1][0]->is_long_term && !c.intra && c.ref == 0 &&
                          std::abs(c.mv[0]) <= 1 && std::abs(c.mv[1]) <= 1;
    for (int l = 0; l < 2; ++l) {
      if (m.ref[l] < 0) continue;
      if (m.ref[l] == 0 && col_zero) continue;
      model_mvp(w, l, m.ref[l], m.mv[l]);
    }
    return m;
  }
  if (c.intra) {
    if (weights_fail(w, 0, 0)) m.dir = -1;
    return m;
  }
  m.ref[0] = -1;
  for (int32_t i = 0; i < L.ref_count[0] && m.ref[0] < 0; ++i)
    if (L.ref_list[0][i] == c.target) m.ref[0] = i;
  if (m.ref[0] < 0) return {-1, {-1, -1}, {{0, 0}, {0, 0}}};
  const avce_ref_picture* p0 = L.ref_list[0][m.ref[0]];
  const int32_t tb = std::clamp(pe.poc - p0->poc, -128, 127);
  const int32_t td = std::clamp(L.ref_list[1][0]->poc - p0->poc, -128, 127);
  for (int i = 0; i < 2; ++i) {
    if (td == 0 || p0->is_long_term) {
      m.mv[0][i] = c.mv[i];
      m.mv[1][i] = 0;
    } else {
      const int32_t tx = (16384 + std::abs(td / 2)) / td;
      const int32_t dsf = std::clamp((tb * tx + 32) >> 6, -1024, 1023);
      m.mv[0][i] = (dsf * c.mv[i] + 128) >> 8;
      m.mv[1][i] = m.mv[0][i] - c.mv[i];
    }
  }
  for (int l = 0; l < 2; ++l)
    if (m.mv[l][0] < -8192 || m.mv[l][0] > 8191 || m.mv[l][1] < pe.mv_min_y ||
        m.mv[l][1] > pe.mv_max_y)
      m.dir = -1;
  if (weights_fail(w, m.ref[0], 0)) m.dir = -1;
  return m;
}

// Neighbour caches and records from w.nb.
void load(World& w) {
  avce_macroblock& mb = w.pe->mb;
  const int entries[4] = {6, 1, 5, 0};
  for (int k = 0; k < 4; ++k) {
    mb.nb_info[k] = w.nb[k].avail ? &w.info : nullptr;
    for (int l = 0; l < 2; ++l) {
      mb.ref_idx_cache[l][entries[k]] = int8_t(w.nb[k].avail ? w.nb[k].ref[l] : -1);
      for (int i = 0; i < 2; ++i)
        mb.mv_cache[l][entries[k]][i] = int16_t(w.nb[k].avail ? w.nb[k].mv[l][i] : 0);
    }
  }
}

// A current picture at order count 4 between references at 0, 2 (list 0)
// and the co-located picture at 8, with a store outside the lists.
World make_world(bool field, bool spatial, bool inference) {
  World w;
  avce_picture_encoder& pe = *w.pe;
  pe.encoder = w.enc.get();
  const int32_t structure = field ? 1 : 0;
  for (int32_t poc : {2, 0, 8, -2}) w.stores.push_back(std::make_unique<Store>(poc, structure));
  w.col = w.stores[2].get();
  pe.sps.frame_mbs_only_flag = field ? 0 : 1;
  pe.sps.direct_8x8_inference_flag = inference || field;
  pe.field_pic = field;
  pe.picture_structure = structure;
  pe.slice_type = 1;
  pe.poc = 4;
  pe.direct_spatial = spatial;
  pe.mb_x = pe.mb_y = 1;
  pe.mv_min_y = -512, pe.mv_max_y = 511;
  pe.chroma_format_idc = 1;
  avce_ref_lists& L = pe.frame_lists;
  L.ref_count[0] = 3;
  L.ref_list[0][0] = w.stores[0]->r.get();
  L.ref_list[0][1] = w.stores[1]->r.get();
  L.ref_list[0][2] = w.col->r.get();
  L.ref_count[1] = 1;
  L.ref_list[1][0] = w.col->r.get();
  pe.ref_lists = &L;
  pe.mb_ref_count[0] = 3;
  pe.mb_ref_count[1] = 1;
  pe.slice.colocated = w.col->r.get();
  direct_scale_list(&L, pe.poc);
  return w;
}

void set_col_block(World& w, int32_t b, int32_t l, int32_t ref, const avce_ref_picture* target,
                   int32_t mx, int32_t my) {
  w.col->idx[l][b] = int8_t(ref);
  w.col->mv[l][2 * b] = int16_t(mx);
  w.col->mv[l][2 * b + 1] = int16_t(my);
  w.col->id[l][b] = ref < 0 ? -1 : dpb_store_id(target);
  w.col_target[l][b] = ref < 0 ? nullptr : target;
}

void expect_matches_model(World& w) {
  avce_picture_encoder& pe = *w.pe;
  load(w);
  direct_derive(&pe);
  for (int32_t b8 = 0; b8 < 4; ++b8) {
    const int32_t first = 8 * (b8 >> 1) + 2 * (b8 & 1);
    bool usable = true;
    Motion m[4];
    const int32_t ks[4] = {first, first + 1, first + 4, first + 5};
    for (int i = 0; i < 4; ++i) {
      m[i] = model(w, ks[i] & 3, ks[i] >> 2);
      usable = usable && m[i].dir >= 0;
    }
    ASSERT_EQ(usable, pe.direct_dir[first] >= 0) << "8x8 block " << b8;
    if (!usable) continue;
    for (int i = 0; i < 4; ++i) {
      const int32_t k = ks[i];
      SCOPED_TRACE(testing::Message() << "4x4 block " << k);
      ASSERT_EQ(m[i].dir, pe.direct_dir[k]);
      for (int l = 0; l < 2; ++l) {
        const bool used = m[i].dir == 2 || m[i].dir == l;
        ASSERT_EQ(used ? m[i].ref[l] : -1, pe.direct_ref[l][k]) << "list " << l;
        ASSERT_EQ(used ? m[i].mv[l][0] : 0, pe.direct_mv[l][k][0]) << "list " << l;
        ASSERT_EQ(used ? m[i].mv[l][1] : 0, pe.direct_mv[l][k][1]) << "list " << l;
      }
    }
  }
}

TEST(AvceDirect, DrawnMotionMatchesTheModel) {
  std::mt19937 rng(11);
  auto in = [&](int32_t lo, int32_t hi) { return lo + int32_t(rng() % uint32_t(hi - lo + 1)); };
  for (int32_t round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    const bool field = round % 3 == 2, spatial = round % 2, inference = (round / 2) % 2;
    World w = make_world(field, spatial, inference);
    avce_picture_encoder& pe = *w.pe;
    if (in(0, 9) == 0) w.col->r->is_long_term = 1;
    if (in(0, 6) == 0) {
      pe.pps.weighted_bipred_idc = 1;
      for (int l = 0; l < 2; ++l)
        for (int i = 0; i < 3; ++i)
          for (int c = 0; c < 3; ++c) pe.wp.weight[l][i][c] = in(-128, 127);
    }
    // Co-located motion per 4x4 block, references per 8x8 block.
    const avce_ref_picture* targets[4] = {w.stores[0]->r.get(), w.stores[1]->r.get(),
                                          w.stores[3]->r.get(), w.col->r.get()};
    for (int32_t by = 0; by < kRows; ++by)
      for (int32_t bx = 0; bx < kCols; ++bx) {
        const int32_t b = by * kCols + bx;
        // One draw per co-located 8x8 block for its indices.
        std::mt19937 part(uint32_t(round * 131 + (by / 2) * 17 + bx / 2));
        const int32_t r0 = int32_t(part() % 4) - 1, r1 = int32_t(part() % 3) - 1;
        const int32_t t0 = int32_t(part() % 4), t1 = int32_t(part() % 4);
        const bool small = in(0, 1);
        const int32_t s = in(0, 20) == 0 ? 6000 : small ? 2 : 300;
        set_col_block(w, b, 0, r0, targets[t0], in(-s, s), in(-s, s));
        set_col_block(w, b, 1, r1, targets[t1], in(-s, s), in(-s, s));
      }
    for (Nb& n : w.nb) {
      n.avail = in(0, 9) < 7;
      for (int l = 0; l < 2; ++l) {
        n.ref[l] = in(-1, l ? 0 : 2);
        n.mv[l][0] = n.ref[l] < 0 ? 0 : in(-40, 40);
        n.mv[l][1] = n.ref[l] < 0 ? 0 : in(-40, 40);
      }
    }
    expect_matches_model(w);
  }
}

// The refusals and the edge rows, one macroblock each.
TEST(AvceDirect, EdgeCases) {
  // Spatial without neighbours: bi-predicted from references 0, 0 at zero.
  {
    World w = make_world(false, true, true);
    load(w);
    ASSERT_EQ(1, direct_load_mb(w.pe.get()));
    EXPECT_EQ(avce_shape_direct, w.pe->mb.mb_shape);
    for (int32_t b = 0; b < 4; ++b) {
      EXPECT_EQ(2, w.pe->mb.pred_dir[b]);
      EXPECT_EQ(0x94, w.pe->mb.sub_mb_code[b]);
    }
    for (int l = 0; l < 2; ++l)
      for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) {
          EXPECT_EQ(0, w.pe->mb.ref_idx_cache[l][avce_grid(x, y)]);
          EXPECT_EQ(0, w.pe->mb.mv_cache[l][avce_grid(x, y)][0]);
        }
  }
  // Temporal: an intra co-located block is bi-predicted at zero; one whose
  // reference is not in list 0 refuses its 8x8 block and the macroblock,
  // the other blocks stay usable; a vertical vector reaching V refuses.
  {
    World w = make_world(false, false, true);
    for (int32_t b = 0; b < kCols * kRows; ++b) {
      set_col_block(w, b, 0, -1, nullptr, 0, 0);
      set_col_block(w, b, 1, -1, nullptr, 0, 0);
    }
    const int32_t base = 4 * kCols + 4;                            // the macroblock at (1, 1)
    set_col_block(w, base + 3, 0, 0, w.stores[3]->r.get(), 4, 4);  // block 1: outside list 0
    // Block 2's corner (0, 3): a co-located vertical 1024 scaled by 4/8
    // gives 512 in list 0, one past the level's limit of 511.
    set_col_block(w, base + 3 * kCols, 0, 0, w.stores[1]->r.get(), 0, 1024);
    load(w);
    EXPECT_EQ(0, direct_load_mb(w.pe.get()));
    EXPECT_EQ(1, direct_load_8x8(w.pe.get(), 0));
    EXPECT_EQ(0, direct_load_8x8(w.pe.get(), 1));
    EXPECT_EQ(0, direct_load_8x8(w.pe.get(), 2));
    EXPECT_EQ(1, direct_load_8x8(w.pe.get(), 3));
    EXPECT_EQ(2, w.pe->mb.pred_dir[3]);
    EXPECT_EQ(0, w.pe->mb.ref_idx_cache[0][avce_grid(3, 3)]);
    EXPECT_EQ(0, w.pe->mb.mv_cache[0][avce_grid(3, 3)][1]);
  }
  // Temporal with td 0 copies the co-located vector: the list-0 picture
  // at the co-located one's order count.
  {
    World w = make_world(false, false, false);
    const int32_t base = 4 * kCols + 4;
    for (int32_t k = 0; k < 16; ++k)
      set_col_block(w, base + (k / 4) * kCols + k % 4, 0, 0, w.col->r.get(), 7, -3);
    load(w);
    ASSERT_EQ(1, direct_load_mb(w.pe.get()));
    EXPECT_EQ(2, w.pe->direct_ref[0][0]);
    EXPECT_EQ(7, w.pe->direct_mv[0][5][0]);
    EXPECT_EQ(-3, w.pe->direct_mv[0][5][1]);
    EXPECT_EQ(0, w.pe->direct_mv[1][5][0]);
    EXPECT_EQ(0x80, w.pe->mb.sub_mb_code[0]);  // no inference
  }
  // Spatial with explicit weights whose pair sums above 127: refused.
  {
    World w = make_world(false, true, true);
    w.pe->pps.weighted_bipred_idc = 1;
    w.pe->wp.weight[0][0][0] = 100;
    w.pe->wp.weight[1][0][0] = 28;
    load(w);
    EXPECT_EQ(0, direct_load_mb(w.pe.get()));
    w.pe->wp.weight[1][0][0] = 27;
    EXPECT_EQ(1, direct_load_mb(w.pe.get()));
  }
}

}  // namespace
