// The neighbour loading against the test-side neighbour derivation: small
// pictures of random records and maps, frame and MBAFF, CAVLC and CABAC,
// constrained intra prediction on and off; every loaded entry compared.
#include "decision/neighbours.h"

#include <gtest/gtest.h>

#include <cstring>

#include "decision/tests/neighbour_model.h"

namespace {

using avce_test::NbBlock;
using avce_test::NeighbourModel;

constexpr uint8_t kMissingHead[8] = {0, 0, 1, 0, 0, 1, 0, 0};

// lists is the number of reference lists loaded; at 0 the motion entries are not compared.
struct Case {
  bool mbaff;
  int chroma_format;
  bool cabac;
  bool cip;
  int lists;
  int structure = 0;  // picture structure: 0 frame, 1 top field, 2 bottom field
};

// Loads the neighbours of the macroblock chosen by prepare() and derives the expected entries
// again through m.locate(). Intra modes and motion come first, then coefficient counts or CABAC
// data depending on k.cabac. Where the loading leaves a CABAC entry alone, the 0x5B fill must
// still be there.
void check_macroblock(NeighbourModel& m, const Case& k) {
  avce_picture_encoder* pe = m.pe();
  avce_macroblock& mb = pe->mb;
  // Leftovers of a previous macroblock must not survive where the loading
  // defines the value.
  std::memset(&mb, 0x5B, avce_mb_trial_bytes);
  mb.field = uint8_t(m.mbaff && m.mbs[m.cur].field);
  md_load_neighbours(pe, k.lists);
  const avce_mb_info& cur = m.mbs[m.cur];
  // Constrained intra prediction hides inter neighbours from intra prediction; motion and counts
  // below test addr alone.
  auto usable = [&](const NbBlock& n) {
    return n.addr >= 0 && (!k.cip || (m.mbs[n.addr].mb_type & 0xC0));
  };
  auto info = [&](const NbBlock& n) { return n.addr >= 0 ? &m.mbs[n.addr] : nullptr; };
  const NbBlock a = m.locate(-1, 0, false), b = m.locate(0, -1, false);
  const NbBlock c = m.locate(16, -1, false), d = m.locate(-1, -1, false);
  EXPECT_EQ(info(a), mb.nb_info[0]);
  EXPECT_EQ(info(b), mb.nb_info[1]);
  EXPECT_EQ(info(c), mb.nb_info[2]);
  EXPECT_EQ(info(d), mb.nb_info[3]);
  EXPECT_EQ(0, std::memcmp(a.addr >= 0 ? static_cast<const void*>(&m.mbs[a.addr]) : kMissingHead,
                           mb.nb_a_head, 8));
  EXPECT_EQ(0, std::memcmp(b.addr >= 0 ? static_cast<const void*>(&m.mbs[b.addr]) : kMissingHead,
                           mb.nb_b_head, 8));

  // Intra availability and modes.
  uint8_t avail[8] = {0x1E, 0x1E, 0x1E, 0x1E, 0, 0x1E, 0x1E, 0x1E};
  // Entries 0 to 3 carry in bit 0 the left samples of a row, entries 5 to 7 the above-left sample
  // of rows 1 to 3. Entry 4 describes the top edge: bit 0 above-left, bits 1 to 4 above, bit 5
  // above-right.
  for (int r = 0; r < 4; ++r) {
    const NbBlock n = m.locate(-1, 4 * r, false);
    bool samples = true;
    // One block's four sample rows can lie in two macroblocks, so testing the first is not enough.
    for (int k = 0; k < 4; ++k) samples = samples && usable(m.locate(-1, 4 * r + k, false));
    if (samples) avail[r] |= 1;
    // The mode comes from the right column of the block row holding the sample: yw = 10 gives
    // index 4 * 2 + 3 = 11.
    const int8_t mode = usable(n) ? m.mbs[n.addr].intra_modes[4 * (n.yw / 4) + 3] : -1;
    EXPECT_EQ(mode, mb.intra4x4_mode_cache[6 + 6 * r]) << "left mode " << r;
    if (r > 0 && usable(m.locate(-1, 4 * r - 1, false))) avail[4 + r] |= 1;
  }
  for (int x = 0; x < 4; ++x) {
    const NbBlock n = m.locate(4 * x, -1, false);
    if (usable(n)) avail[4] |= uint8_t(2 << x);
    const int8_t mode = usable(n) ? m.mbs[n.addr].intra_modes[4 * (n.yw / 4) + x] : -1;
    EXPECT_EQ(mode, mb.intra4x4_mode_cache[1 + x]) << "top mode " << x;
  }
  if (usable(c)) avail[4] |= 0x20;
  if (usable(d)) avail[4] |= 0x01;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(avail[i], mb.intra_avail[i]) << "intra_avail " << i;

  // Motion.
  if (k.lists > 0) {
    struct Loc {
      int entry, xn, yn;
    };
    // Entry 0 is above-left, 1 to 4 above, 5 above-right, and 6, 12, 18, 24 the left column of the
    // six-wide cache.
    std::vector<Loc> locs = {{0, -1, -1}, {5, 16, -1}};
    for (int i = 0; i < 4; ++i) locs.push_back({1 + i, 4 * i, -1});
    for (int i = 0; i < 4; ++i) locs.push_back({6 + 6 * i, -1, 4 * i});
    for (int l = 0; l < 2; ++l) {
      for (const Loc& q : locs) {
        int r, x, y;
        if (l < k.lists) {
          m.motion(m.locate(q.xn, q.yn, false), l, &r, &x, &y);
        } else {
          // A list that is not loaded must read as empty, although the maps hold random motion for
          // it.
          r = -1, x = 0, y = 0;
        }
        EXPECT_EQ(r, mb.ref_idx_cache[l][q.entry]) << "list " << l << " entry " << q.entry;
        EXPECT_EQ(x, mb.mv_cache[l][q.entry][0]) << "list " << l << " entry " << q.entry;
        EXPECT_EQ(y, mb.mv_cache[l][q.entry][1]) << "list " << l << " entry " << q.entry;
        // The two corners are left out, since the CABAC context for mvd uses the left and top
        // neighbours alone.
        if (k.cabac && q.entry != 0 && q.entry != 5) {
          const NbBlock n = m.locate(q.xn, q.yn, false);
          int dx = 0, dy = 0;
          if (n.addr >= 0 && l < k.lists) {
            const int i = m.map_index(n, false);
            dx = m.mvd[l][i][0], dy = m.mvd[l][i][1];
            const bool cf = m.mbaff && cur.field, nf = m.mbaff && m.mbs[n.addr].field;
            if (cf && !nf) dy /= 2;
            if (!cf && nf) dy *= 2;
          }
          EXPECT_EQ(dx, mb.mvd_cache[l][q.entry][0]) << "mvd entry " << q.entry;
          EXPECT_EQ(dy, mb.mvd_cache[l][q.entry][1]) << "mvd entry " << q.entry;
        }
      }
      // The above-left sample of row r lies in row 4 * r - 1 of the left side. In MBAFF frames
      // that can be another macroblock than the one behind the left entry of row r - 1, so these
      // values are kept apart from the cache; row 0 uses entry 0.
      for (int r = 1; r < 4; ++r) {
        int rr = -1, x = 0, y = 0;
        if (l < k.lists) m.motion(m.locate(-1, 4 * r - 1, false), l, &rr, &x, &y);
        EXPECT_EQ(rr, mb.left_d_ref[l][r]) << "left_d " << r;
        EXPECT_EQ(x, mb.left_d_mv[l][r][0]);
        EXPECT_EQ(y, mb.left_d_mv[l][r][1]);
      }
    }
  }

  const int planes = k.chroma_format ? 3 : 1;
  if (!k.cabac) {
    for (int p = 0; p < planes; ++p) {
      const bool ch = p > 0;
      // Chroma has two columns by two rows in 4:2:0 and two by four in 4:2:2; count entries beyond
      // them must read 0xFF like missing neighbours.
      const int cols = ch ? m.wc / 4 : 4, rows = ch ? m.hc / 4 : 4;
      for (int x = 0; x < 4; ++x) {
        const NbBlock n = m.locate(4 * x, -1, ch);
        const uint8_t v = x < cols && n.addr >= 0 ? m.nnz[p][m.map_index(n, ch)] : 0xFF;
        EXPECT_EQ(v, mb.nnz_cache[p][1 + x]) << "nnz top plane " << p << " col " << x;
      }
      for (int r = 0; r < 4; ++r) {
        const NbBlock left = m.locate(-1, 4 * r, ch);
        uint8_t v = 0xFF;
        if (r < rows && left.addr >= 0) v = m.nnz[p][m.map_index(left, ch)];
        EXPECT_EQ(v, mb.nnz_cache[p][6 + 6 * r]) << "nnz left plane " << p << " row " << r;
      }
    }
  } else {
    // Entries 0 and 2 take sub_mb_code from the left at rows 0 and 8, 1 and 3 from above at
    // columns 0 and 8. Entry 4 takes two cbp bits from above, 5 and 6 one each from the left. The
    // values here are for missing neighbours; with no lists the first four keep the fill instead.
    uint8_t nb[7] = {0, 0, 0, 0, 6, 1, 1};
    if (k.lists == 0) std::memset(nb, 0x5B, 4);
    const NbBlock a8 = m.locate(-1, 8, false);
    if (a.addr >= 0) {
      // Picks quadrant 1 or 3, the right column. For a bottom frame macroblock beside a field
      // pair, row 0 maps to (0 + 16) >> 1 = 8 and row 8 to 12, so both come from quadrant 3.
      const int q0 = a.yw >= 8 ? 3 : 1, q2 = a8.yw >= 8 ? 3 : 1;
      nb[0] = m.mbs[a.addr].sub_mb_code[q0];
      nb[2] = m.mbs[a8.addr].sub_mb_code[q2];
      nb[5] = (m.mbs[a.addr].cbp >> q0) & 1;
      nb[6] = (m.mbs[a8.addr].cbp >> q2) & 1;
    }
    if (b.addr >= 0) {
      const NbBlock b8 = m.locate(8, -1, false);
      nb[1] = m.mbs[b.addr].sub_mb_code[b.yw >= 8 ? 2 : 0];
      nb[3] = m.mbs[b8.addr].sub_mb_code[b8.yw >= 8 ? 3 : 1];
      // The bits of the two lower quadrants, 2 and 3, move to bits 1 and 2: a cbp of 0x0C gives 6.
      nb[4] = (m.mbs[b.addr].cbp >> 1) & 6;
    }
    for (int i = 0; i < 7; ++i) EXPECT_EQ(nb[i], mb.cabac_nb[i]) << "cabac_nb " << i;
    for (int p = 0; p < planes; ++p) {
      const bool ch = p > 0;
      const int cols = ch ? m.wc / 4 : 4, rows = ch ? m.hc / 4 : 4;
      const NbBlock t = m.locate(0, -1, ch);
      // The four flags of the block row go to bits 1 to 4: mask 0xA000 at yw = 15 gives 10 << 1 =
      // 0x14.
      const uint8_t top =
          t.addr >= 0 ? uint8_t(((m.mbs[t.addr].cbf_mask[p] >> (4 * (t.yw / 4))) & 15) << 1) : 0x5B;
      EXPECT_EQ(top, mb.cbf_cache[p][0]) << "cbf top plane " << p;
      for (int r = 0; r < 4; ++r) {
        const NbBlock n = m.locate(-1, 4 * r, ch);
        // The loading replaces bit 0 of the fill with the flag of the row's last column; in 4:2:0
        // chroma, block row 1 reads mask bit 4 + 2 - 1 = 5.
        uint8_t v = 0x5B;
        if (n.addr >= 0 && r < rows)
          v = uint8_t(0x5A | ((m.mbs[n.addr].cbf_mask[p] >> (4 * (n.yw / 4) + cols - 1)) & 1));
        EXPECT_EQ(v, mb.cbf_cache[p][1 + r]) << "cbf left plane " << p << " row " << r;
      }
    }
  }
}

TEST(AvceNeighbours, LoadingFollowsTheNeighbourDerivation) {
  std::mt19937 rng(71);
  const Case cases[] = {
      {false, 1, false, false, 1},   {false, 1, false, true, 2},     {false, 2, true, false, 2},
      {false, 1, true, true, 0},     {true, 1, false, false, 2},     {true, 1, false, true, 1},
      {true, 2, true, false, 2},     {true, 1, true, true, 1},       {true, 2, false, true, 0},
      {false, 0, false, false, 1},   {false, 1, false, false, 2, 1}, {false, 1, true, true, 2, 2},
      {false, 2, false, true, 1, 2}, {false, 1, true, false, 2, 1}};
  for (const Case& k : cases) {
    for (int trial = 0; trial < 40; ++trial) {
      NeighbourModel m(3, 4, k.mbaff, k.chroma_format, rng);
      m.structure = k.structure;
      m.randomise(k.cabac, k.cip, false);
      for (int addr = 0; addr < 12; ++addr) {
        SCOPED_TRACE(testing::Message()
                     << "mbaff " << k.mbaff << " structure " << k.structure << " cabac " << k.cabac
                     << " cip " << k.cip << " lists " << k.lists << " mb " << addr);
        m.prepare(addr);
        check_macroblock(m, k);
        if (HasFailure()) return;
      }
    }
  }
}

}  // namespace

namespace {

// The edge cases by hand: one picture of 2 x 2 macroblocks (pairs in the
// MBAFF rows), all inter with reference 1 unless changed.
struct AvceNeighbourEdges : testing::Test {
  std::mt19937 rng{5};
  // One slice makes the earlier neighbours available. randomise() clears the picture flags here,
  // so tests set theirs after make().
  void make(NeighbourModel& m) {
    m.randomise(false, false, false);
    for (auto& r : m.mbs) r.mb_type = 0x04, r.slice_num = 0, r.field = 0;
    for (int l = 0; l < 2; ++l)
      for (int i = 0; i < m.stride * 4 * m.h; ++i) m.ref[l][i] = 1;
  }
};

TEST_F(AvceNeighbourEdges, LeftEdgeKeepsTheDefaults) {
  NeighbourModel m(2, 2, false, 1, rng);
  make(m);
  m.prepare(2);  // first of the second row
  md_load_neighbours(m.pe(), 1);
  const avce_macroblock& mb = m.pe()->mb;
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(-1, mb.ref_idx_cache[0][6 + 6 * r]);
    EXPECT_EQ(0, mb.mv_cache[0][6 + 6 * r][0]);
    EXPECT_EQ(0xFF, mb.nnz_cache[0][6 + 6 * r]);
    EXPECT_EQ(-1, mb.intra4x4_mode_cache[6 + 6 * r]);
    // The four bits for the blocks above stay set; bit 0, the left samples, is clear.
    EXPECT_EQ(0x1E, mb.intra_avail[r]);
  }
}

TEST_F(AvceNeighbourEdges, ConstrainedIntraHidesAnInterLeftButLoadsItsMotion) {
  NeighbourModel m(2, 2, false, 1, rng);
  make(m);
  m.pe()->pps.constrained_intra_pred_flag = 1;
  m.prepare(1);
  md_load_neighbours(m.pe(), 1);
  const avce_macroblock& mb = m.pe()->mb;
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(-1, mb.intra4x4_mode_cache[6 + 6 * r]);
    EXPECT_EQ(0, mb.intra_avail[r] & 1);
    EXPECT_EQ(1, mb.ref_idx_cache[0][6 + 6 * r]);
  }
}

TEST_F(AvceNeighbourEdges, FrameNeighbourOfAFieldMacroblockScalesMinusOneToMinusTwo) {
  // A 2 x 2 MBAFF picture is two pairs side by side, addresses 0-1 and 2-3.
  NeighbourModel m(2, 2, true, 1, rng);
  make(m);
  m.mbs[2].field = m.mbs[3].field = 1;                          // the right pair is a field pair
  for (int y = 0; y < 8; ++y) m.ref[0][y * m.stride + 3] = -1;  // left pair's right column
  m.prepare(2);
  md_load_neighbours(m.pe(), 1);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(-2, m.pe()->mb.ref_idx_cache[0][6 + 6 * r]);
}

TEST_F(AvceNeighbourEdges, TopRowHasNoTopRight) {
  NeighbourModel m(2, 2, false, 1, rng);
  make(m);
  m.prepare(0);
  md_load_neighbours(m.pe(), 2);
  EXPECT_EQ(-1, m.pe()->mb.ref_idx_cache[0][5]);
  EXPECT_EQ(-1, m.pe()->mb.ref_idx_cache[1][5]);
  EXPECT_EQ(nullptr, m.pe()->mb.nb_info[2]);
}

}  // namespace

namespace {

TEST_F(AvceNeighbourEdges, CabacCorrectionsFillMissingNeighbours) {
  NeighbourModel m(2, 2, false, 1, rng);
  make(m);
  m.pe()->pps.entropy_coding_mode_flag = 1;
  m.prepare(0);  // neither left nor top
  md_load_neighbours(m.pe(), 1);
  avce_macroblock& mb = m.pe()->mb;
  // A known fill shows which bits change. The inter correction clears the top flags and bit 0 of
  // the left entries (0x5A); the intra one sets them (0x1E and 0x5B), so it can follow the inter
  // one on the same cache.
  for (auto& p : mb.cbf_cache) std::memset(p, 0x5B, 8);
  md_correct_neighbours_inter(m.pe());
  for (auto& p : mb.cbf_cache) {
    EXPECT_EQ(0, p[0]);
    for (int r = 1; r <= 4; ++r) EXPECT_EQ(0x5A, p[r]);
  }
  md_correct_neighbours_intra(m.pe());
  for (auto& p : mb.cbf_cache) {
    EXPECT_EQ(0x1E, p[0]);
    for (int r = 1; r <= 4; ++r) EXPECT_EQ(0x5B, p[r]);
  }
  m.prepare(3);  // both present: nothing changes
  md_load_neighbours(m.pe(), 1);
  uint8_t before[3][8];
  std::memcpy(before, mb.cbf_cache, sizeof(before));
  md_correct_neighbours_intra(m.pe());
  EXPECT_EQ(0, std::memcmp(before, mb.cbf_cache, sizeof(before)));
}

// Partitioned CAVLC slices with constrained intra prediction: the counts of
// inter neighbours read 0 for the intra trials; beside a frame pair a field
// macroblock takes rows 0-1 (chroma row 0) from the pair's top macroblock.
TEST_F(AvceNeighbourEdges, PartitionedCavlcZeroesInterCounts) {
  NeighbourModel m(2, 2, true, 1, rng);
  make(m);
  // Replaces what make() set, so the slices, field flags and the left pair's types are set again
  // below.
  m.randomise(false, true, true);
  for (auto& r : m.mbs) r.slice_num = 0, r.field = 0;
  m.mbs[0].mb_type = 0x04;  // left pair: inter on top, intra below
  m.mbs[1].mb_type = 0x80;
  m.mbs[2].field = m.mbs[3].field = 1;
  for (int p = 0; p < 3; ++p)
    for (int i = 0; i < m.stride * 8; ++i) m.nnz[p][i] = 5;
  m.prepare(2);
  md_load_neighbours(m.pe(), 1);
  md_correct_neighbours_intra(m.pe());
  const avce_macroblock& mb = m.pe()->mb;
  // Rows 2 and 3 start at samples 8 and 12, which map to the intra bottom macroblock, so they keep
  // their 5.
  for (int r = 0; r < 4; ++r) EXPECT_EQ(r < 2 ? 0 : 5, mb.nnz_cache[0][6 + 6 * r]) << r;
  EXPECT_EQ(0, mb.nnz_cache[1][6]);
  // Chroma row 1 starts at sample 4, half of the height of 8, and so comes from the intra
  // macroblock.
  EXPECT_EQ(5, mb.nnz_cache[1][12]);
  EXPECT_EQ(0xFF, mb.nnz_cache[0][1]);  // no pair above
}

}  // namespace

namespace {

// Beside a field pair a frame macroblock's left samples alternate between
// the pair's two macroblocks: with constrained intra prediction an inter
// macroblock among them makes the left side unavailable, although the
// intra mode of the left block comes from the intra one.
TEST_F(AvceNeighbourEdges, LeftSamplesOfAFieldPairNeedBothMacroblocks) {
  NeighbourModel m(2, 2, true, 1, rng);
  make(m);
  m.pe()->pps.constrained_intra_pred_flag = 1;
  m.mbs[0].field = m.mbs[1].field = 1;
  m.mbs[0].mb_type = 0x80;  // top field macroblock intra, bottom inter
  m.mbs[1].mb_type = 0x04;
  for (auto& v : m.mbs[0].intra_modes) v = 2;
  m.prepare(2);
  md_load_neighbours(m.pe(), 0);
  const avce_macroblock& mb = m.pe()->mb;
  // The rows start at samples 0, 4, 8 and 12, even and so in the intra top field, hence mode 2;
  // the odd samples between them are inter.
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(0, mb.intra_avail[r] & 1) << r;
    EXPECT_EQ(2, mb.intra4x4_mode_cache[6 + 6 * r]) << r;
  }
  // Sample 4 * r - 1 is odd, so it belongs to the inter bottom field.
  for (int r = 1; r < 4; ++r) EXPECT_EQ(0, mb.intra_avail[4 + r] & 1) << r;
  m.mbs[1].mb_type = 0x80;  // both intra: available
  // No new prepare() is needed: the encoder points at the records just edited in place.
  md_load_neighbours(m.pe(), 0);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(1, mb.intra_avail[r] & 1) << r;
}

}  // namespace
