// The edge filters by edge direction, plane and strength. Each resolves the
// thresholds of the current macroblock's offsets at the edge's average QP;
// horizontal edges go through the routine table's kernels.
#include <cstring>

#include "deblock/deblock.h"
#include "deblock/deblock_kernels.h"
#include "support/avce_routines.h"

namespace {

// The thresholds of one edge, resolved before any sample is touched: each filter fills this from
// the edge's average QP and returns if that fails, then hands alpha and beta to a kernel or a line
// function. index_a is kept because the tC tables are indexed by it later, together with the
// strength; indexB has no further use once beta is read.
struct Thresholds {
  int32_t index_a;
  int32_t alpha;
  int32_t beta;
};

// False when indexA or indexB is below 16: the edge stays as it is.
inline bool luma_thresholds(const deblock_context* c, int32_t qp, Thresholds* t) {
  // The standard limits the offsets to -12..12, so a QP of 51 gives at most 63, the last entry of
  // the tables.
  t->index_a = qp + c->offset_a;
  const int32_t index_b = qp + c->offset_b;
  // This test must precede the table reads, since a low QP with a negative offset can give a
  // negative index. Either index is enough to stop: QP 20 with offsets 0 and -6 gives 20 and 14,
  // and the edge stays. On false, alpha and beta are left unset.
  if (t->index_a < 16 || index_b < 16) return false;
  t->alpha = c->t.luma_alpha[t->index_a];
  t->beta = c->t.luma_beta[index_b];
  return true;
}

// The same index arithmetic on the chroma tables, which are separate because luma and chroma each
// have their own bit depth. qp must be the average for the chroma plane being filtered, not the
// luma one.
inline bool chroma_thresholds(const deblock_context* c, int32_t qp, Thresholds* t) {
  t->index_a = qp + c->offset_a;
  const int32_t index_b = qp + c->offset_b;
  if (t->index_a < 16 || index_b < 16) return false;
  t->alpha = c->t.chroma_alpha[t->index_a];
  t->beta = c->t.chroma_beta[index_b];
  return true;
}

// Rows of a vertical edge, row r with strength bs[r * bs_step].
void luma_v_rows(const deblock_context* c, int32_t qp, uint8_t* q, int32_t stride, int rows,
                 int bs_step) {
  Thresholds t;
  if (!luma_thresholds(c, qp, &t)) return;
  for (int r = 0; r < rows; ++r) {
    // Strengths are read from the start of c->bs wherever q points, so the caller must have put
    // those of exactly these rows there.
    const int bs = c->bs[r * bs_step];
    if (bs == 0) continue;
    // Strength 4 has to branch off here: luma_tc0 has columns for 0..3 only. The step of 1 makes
    // the line run along the row, with p0 at s[-1] and q0 at s[0].
    if (bs == 4)
      deblock_luma_line_intra(q + r * stride, 1, t.alpha, t.beta);
    else
      deblock_luma_line(q + r * stride, 1, t.alpha, t.beta, c->t.luma_tc0[t.index_a][bs]);
  }
}

// Chroma counterpart of luma_v_rows; its table already holds tC0 + 1, so the value is passed on
// unchanged.
void chroma_v_rows(const deblock_context* c, int32_t qp, uint8_t* q, int32_t stride, int rows,
                   int bs_step) {
  Thresholds t;
  if (!chroma_thresholds(c, qp, &t)) return;
  for (int r = 0; r < rows; ++r) {
    const int bs = c->bs[r * bs_step];
    if (bs == 0) continue;
    if (bs == 4)
      deblock_chroma_line_intra(q + r * stride, 1, t.alpha, t.beta);
    else
      deblock_chroma_line(q + r * stride, 1, t.alpha, t.beta, c->t.chroma_tc[t.index_a][bs]);
  }
}

}  // namespace

// Strength 4 along all 16 rows; c->bs is not read, so it need not be filled for this call.
void filter_luma_v_bs4(const deblock_context* c, int32_t qp, uint8_t* q, int32_t stride) {
  Thresholds t;
  if (!luma_thresholds(c, qp, &t)) return;
  c->kernels->luma_v_intra(q, stride, t.alpha, t.beta);
}

void filter_chroma_v_bs4(const deblock_context* c, int32_t qp, uint8_t* q, int32_t stride) {
  Thresholds t;
  if (!chroma_thresholds(c, qp, &t)) return;
  // The kernel covers 8 rows: one pass for 4:2:0, and two for 4:2:2, at rows 0 and 8.
  for (int r = 0; r < c->chroma_h; r += 8)
    c->kernels->chroma_v_intra(q + r * stride, stride, t.alpha, t.beta);
}

void filter_luma_v_bs3(const deblock_context* c, int32_t qp, uint8_t* q, int32_t stride) {
  Thresholds t;
  if (!luma_thresholds(c, qp, &t)) return;
  const int8_t tc0 = c->t.luma_tc0[t.index_a][3];
  // The kernel wants a tC0 for each segment, so the single value for strength 3 is repeated four
  // times and c->bs is not consulted.
  const int8_t tc[4] = {tc0, tc0, tc0, tc0};
  c->kernels->luma_v(q, stride, t.alpha, t.beta, tc);
}

void filter_chroma_v_bs3(const deblock_context* c, int32_t qp, uint8_t* q, int32_t stride) {
  Thresholds t;
  if (!chroma_thresholds(c, qp, &t)) return;
  const int8_t tc1 = c->t.chroma_tc[t.index_a][3];
  const int8_t tc[4] = {tc1, tc1, tc1, tc1};
  for (int r = 0; r < c->chroma_h; r += 8)
    c->kernels->chroma_v(q + r * stride, stride, t.alpha, t.beta, tc);
}

void filter_luma_v(const deblock_context* c, int32_t qp, uint8_t* q, int32_t stride) {
  // The strengths of an MB or inner edge are equal within each segment.
  Thresholds t;
  if (!luma_thresholds(c, qp, &t)) return;
  int8_t tc[4];
  // One strength is sampled per segment, at c->bs[0], [4], [8] and [12]. The mask keeps the column
  // within 0..3, so strength 4 must go to filter_luma_v_bs4 instead: 4 & 3 is 0, whose -1 leaves
  // the segment unfiltered.
  for (int s = 0; s < 4; ++s) tc[s] = c->t.luma_tc0[t.index_a][c->bs[4 * s] & 3];
  c->kernels->luma_v(q, stride, t.alpha, t.beta, tc);
}

void filter_chroma_v(const deblock_context* c, int32_t qp, uint8_t* q, int32_t stride) {
  // Strengths are equal within each segment of four luma rows: 4:2:0 rows
  // 2j, 2j + 1 take segment j, 4:2:2 rows 4j .. 4j + 3.
  Thresholds t;
  if (!chroma_thresholds(c, qp, &t)) return;
  const int8_t* tcs = c->t.chroma_tc[t.index_a];
  if (c->chroma_h == 8) {
    const int8_t tc[4] = {tcs[c->bs[0] & 3], tcs[c->bs[4] & 3], tcs[c->bs[8] & 3],
                          tcs[c->bs[12] & 3]};
    c->kernels->chroma_v(q, stride, t.alpha, t.beta, tc);
  } else {
    for (int h = 0; h < 2; ++h) {
      const int8_t a = tcs[c->bs[8 * h] & 3], b = tcs[c->bs[8 * h + 4] & 3];
      // The kernel gives tc[j] to row pair j, while a 4:2:2 segment spans four rows, so each value
      // appears twice. Segment strengths 2, 0, 1, 1 give the first call the entries for 2, 2, 0, 0
      // and the second call those for 1, 1, 1, 1.
      const int8_t tc[4] = {a, a, b, b};
      c->kernels->chroma_v(q + 8 * h * stride, stride, t.alpha, t.beta, tc);
    }
  }
}

// Only describes the edge; samples change when luma_v_mb is given all four descriptions. The early
// return leaves e untouched, so the caller must set kind to 0 beforehand. tc0 is not written, as
// the strong filter takes no tC0.
void luma_v_edge_bs4(const deblock_context* c, int32_t qp, deblock_v_edge* e) {
  Thresholds t;
  if (!luma_thresholds(c, qp, &t)) return;
  e->kind = 2;
  e->alpha = t.alpha;
  e->beta = t.beta;
}

void luma_v_edge_bs3(const deblock_context* c, int32_t qp, deblock_v_edge* e) {
  Thresholds t;
  if (!luma_thresholds(c, qp, &t)) return;
  e->kind = 1;
  e->alpha = t.alpha;
  e->beta = t.beta;
  const int8_t tc0 = c->t.luma_tc0[t.index_a][3];
  for (int s = 0; s < 4; ++s) e->tc0[s] = tc0;
}

void luma_v_edge(const deblock_context* c, int32_t qp, deblock_v_edge* e) {
  // The strengths of an MB or inner edge are equal within each segment.
  Thresholds t;
  if (!luma_thresholds(c, qp, &t)) return;
  e->kind = 1;
  e->alpha = t.alpha;
  e->beta = t.beta;
  // The strengths are turned into tC0 values now, so c->bs can be refilled for the next edge
  // before the macroblock's pass runs.
  for (int s = 0; s < 4; ++s) e->tc0[s] = c->t.luma_tc0[t.index_a][c->bs[4 * s] & 3];
}

void filter_luma_h_bs4(const deblock_context* c, int32_t qp, uint8_t* q, int32_t stride) {
  Thresholds t;
  if (!luma_thresholds(c, qp, &t)) return;
  c->kernels->luma_h_intra(q, stride, t.alpha, t.beta);
}

void filter_chroma_h_bs4(const deblock_context* c, int32_t qp, uint8_t* q, int32_t stride) {
  Thresholds t;
  if (!chroma_thresholds(c, qp, &t)) return;
  // One call is enough for both 4:2:0 and 4:2:2, since chroma is 8 samples wide in each; only the
  // height differs.
  c->kernels->chroma_h_intra(q, stride, t.alpha, t.beta);
}

void filter_luma_h_bs3(const deblock_context* c, int32_t qp, uint8_t* q, int32_t stride) {
  Thresholds t;
  if (!luma_thresholds(c, qp, &t)) return;
  const int8_t tc0 = c->t.luma_tc0[t.index_a][3];
  const int8_t tc[4] = {tc0, tc0, tc0, tc0};
  c->kernels->luma_h(q, stride, t.alpha, t.beta, tc);
}

void filter_chroma_h_bs3(const deblock_context* c, int32_t qp, uint8_t* q, int32_t stride) {
  Thresholds t;
  if (!chroma_thresholds(c, qp, &t)) return;
  const int8_t tc1 = c->t.chroma_tc[t.index_a][3];
  const int8_t tc[4] = {tc1, tc1, tc1, tc1};
  c->kernels->chroma_h(q, stride, t.alpha, t.beta, tc);
}

void filter_luma_h(const deblock_context* c, int32_t qp, uint8_t* q, int32_t stride) {
  Thresholds t;
  if (!luma_thresholds(c, qp, &t)) return;
  int8_t tc[4];
  for (int s = 0; s < 4; ++s) tc[s] = c->t.luma_tc0[t.index_a][c->bs[4 * s] & 3];
  c->kernels->luma_h(q, stride, t.alpha, t.beta, tc);
}

void filter_chroma_h(const deblock_context* c, int32_t qp, uint8_t* q, int32_t stride) {
  Thresholds t;
  if (!chroma_thresholds(c, qp, &t)) return;
  int8_t tc[4];
  // Four luma columns cover two chroma columns in either format, so segment s maps directly to
  // column pair s.
  for (int s = 0; s < 4; ++s) tc[s] = c->t.chroma_tc[t.index_a][c->bs[4 * s] & 3];
  c->kernels->chroma_h(q, stride, t.alpha, t.beta, tc);
}

void filter_luma_v_bs4_rows(const deblock_context* c, int32_t qp, uint8_t* q, int32_t stride) {
  Thresholds t;
  if (!luma_thresholds(c, qp, &t)) return;
  // Goes line by line because the luma_v_intra kernel would filter 16 rows, and this edge piece
  // has only 8 at this QP.
  for (int r = 0; r < 8; ++r) deblock_luma_line_intra(q + r * stride, 1, t.alpha, t.beta);
}

void filter_luma_v_mixed(const deblock_context* c, int32_t qp, uint8_t* q, int32_t stride) {
  luma_v_rows(c, qp, q, stride, 8, 1);
}

void filter_chroma_v_mixed(const deblock_context* c, int32_t qp, uint8_t* q, int32_t stride) {
  // Both cases cover half the macroblock's height, like the eight luma rows of
  // filter_luma_v_mixed. In 4:2:0 the four chroma rows take strengths 0, 2, 4 and 6 of c->bs; in
  // 4:2:2 the eight rows take 0..7 one to one.
  if (c->chroma_h == 8)
    chroma_v_rows(c, qp, q, stride, 4, 2);
  else
    chroma_v_rows(c, qp, q, stride, 8, 1);
}

namespace {

// Both planes' thresholds at their edge QPs, indexA in index_a (-1, alpha
// 0 and tc -1 for a plane that stays); false when neither plane filters.
__attribute__((always_inline)) inline bool chroma2_thresholds(const deblock_context* c,
                                                              int32_t qp_cb, int32_t qp_cr,
                                                              deblock_chroma_edge* e,
                                                              int32_t index_a[2]) {
  const int32_t a0 = qp_cb + c->offset_a, b0 = qp_cb + c->offset_b;
  const int32_t a1 = qp_cr + c->offset_a, b1 = qp_cr + c->offset_b;
  // Both comparisons are evaluated each time, which is harmless because no table is read until a
  // plane is known to be on.
  const bool on0 = (a0 >= 16) & (b0 >= 16), on1 = (a1 >= 16) & (b1 >= 16);
  if (!(on0 | on1)) return false;
  if (on0) {
    e->alpha[0] = c->t.chroma_alpha[a0];
    e->beta[0] = c->t.chroma_beta[b0];
    index_a[0] = a0;
  } else {
    // The kernel processes both planes in one call, so a plane that stays needs neutral values.
    // With zero offsets, QPs of 20 for Cb and 12 for Cr filter Cb at index 20 and give Cr alpha 0.
    e->alpha[0] = e->beta[0] = 0;
    index_a[0] = -1;
    // Bytes of 0xFF read as -1 in int8_t. They must be set here because the tc helpers below skip
    // a plane whose index is -1. For a plane that is on, tc stays unset until one of those helpers
    // runs.
    std::memset(e->tc[0], 0xFF, 4);
  }
  if (on1) {
    e->alpha[1] = c->t.chroma_alpha[a1];
    e->beta[1] = c->t.chroma_beta[b1];
    index_a[1] = a1;
  } else {
    e->alpha[1] = e->beta[1] = 0;
    index_a[1] = -1;
    std::memset(e->tc[1], 0xFF, 4);
  }
  return true;
}

// tc of every pair at one strength.
inline void chroma2_tc_all(const deblock_context* c, const int32_t index_a[2], int bs,
                           deblock_chroma_edge* e) {
  // bs is a table column and must be within 0..3.
  for (int p = 0; p < 2; ++p)
    if (index_a[p] >= 0) std::memset(e->tc[p], c->t.chroma_tc[index_a[p]][bs], 4);
}

// tc of the four pairs from the strengths of segments s0, s1, s2, s3.
__attribute__((always_inline)) inline void chroma2_tc(const deblock_context* c,
                                                      const int32_t index_a[2], int s0, int s1,
                                                      int s2, int s3, deblock_chroma_edge* e) {
  const uint8_t* bs = c->bs;
  const int b0 = bs[s0] & 3, b1 = bs[s1] & 3, b2 = bs[s2] & 3, b3 = bs[s3] & 3;
  for (int p = 0; p < 2; ++p) {
    if (index_a[p] < 0) continue;
    // The copy relies on plane 0 being handled first. index_a[1] is not negative here, so an equal
    // index_a[0] is not either, and e->tc[0] was filled earlier in this same call.
    if (p == 1 && index_a[1] == index_a[0]) {
      // Both planes at one QP (the chroma offsets are mostly equal).
      std::memcpy(e->tc[1], e->tc[0], 4);
      break;
    }
    const int8_t* tcs = c->t.chroma_tc[index_a[p]];
    e->tc[p][0] = tcs[b0];
    e->tc[p][1] = tcs[b1];
    e->tc[p][2] = tcs[b2];
    e->tc[p][3] = tcs[b3];
  }
}

}  // namespace

void filter_chroma2_v_bs4(const deblock_context* c, int32_t qp_cb, int32_t qp_cr, uint8_t* cb,
                          uint8_t* cr, int32_t scb, int32_t scr) {
  deblock_chroma_edge e;
  int32_t ia[2];
  if (!chroma2_thresholds(c, qp_cb, qp_cr, &e, ia)) return;
  // No tc is filled in before the strong kernel. Each plane advances by its own stride.
  for (int r = 0; r < c->chroma_h; r += 8)
    c->kernels->chroma2_v_intra(cb + r * scb, cr + r * scr, scb, scr, &e);
}

void filter_chroma2_v_bs3(const deblock_context* c, int32_t qp_cb, int32_t qp_cr, uint8_t* cb,
                          uint8_t* cr, int32_t scb, int32_t scr) {
  deblock_chroma_edge e;
  int32_t ia[2];
  if (!chroma2_thresholds(c, qp_cb, qp_cr, &e, ia)) return;
  chroma2_tc_all(c, ia, 3, &e);
  for (int r = 0; r < c->chroma_h; r += 8)
    c->kernels->chroma2_v(cb + r * scb, cr + r * scr, scb, scr, &e);
}

void filter_chroma2_v(const deblock_context* c, int32_t qp_cb, int32_t qp_cr, uint8_t* cb,
                      uint8_t* cr, int32_t scb, int32_t scr) {
  // Strengths are equal within each segment of four luma rows: 4:2:0 rows
  // 2j, 2j + 1 take segment j, 4:2:2 rows 4j .. 4j + 3.
  deblock_chroma_edge e;
  int32_t ia[2];
  if (!chroma2_thresholds(c, qp_cb, qp_cr, &e, ia)) return;
  if (c->chroma_h == 8) {
    chroma2_tc(c, ia, 0, 4, 8, 12, &e);
    c->kernels->chroma2_v(cb, cr, scb, scr, &e);
    return;
  }
  // 4:2:2: each segment covers two row pairs, so its index is passed twice. Rows 0..7 use segments
  // 0 and 1, found at c->bs[0] and c->bs[4].
  chroma2_tc(c, ia, 0, 0, 4, 4, &e);
  c->kernels->chroma2_v(cb, cr, scb, scr, &e);
  // Only tc is replaced for rows 8..15; alpha, beta and the indices hold for the whole edge, so
  // the thresholds are not resolved again. The first kernel call must come before this overwrite.
  chroma2_tc(c, ia, 8, 8, 12, 12, &e);
  c->kernels->chroma2_v(cb + 8 * scb, cr + 8 * scr, scb, scr, &e);
}

void filter_chroma2_h_bs4(const deblock_context* c, int32_t qp_cb, int32_t qp_cr, uint8_t* cb,
                          uint8_t* cr, int32_t scb, int32_t scr) {
  deblock_chroma_edge e;
  int32_t ia[2];
  if (!chroma2_thresholds(c, qp_cb, qp_cr, &e, ia)) return;
  c->kernels->chroma2_h_intra(cb, cr, scb, scr, &e);
}

void filter_chroma2_h_bs3(const deblock_context* c, int32_t qp_cb, int32_t qp_cr, uint8_t* cb,
                          uint8_t* cr, int32_t scb, int32_t scr) {
  deblock_chroma_edge e;
  int32_t ia[2];
  if (!chroma2_thresholds(c, qp_cb, qp_cr, &e, ia)) return;
  // Needed before the kernel call, as chroma2_thresholds sets tc only for a plane that stays.
  chroma2_tc_all(c, ia, 3, &e);
  c->kernels->chroma2_h(cb, cr, scb, scr, &e);
}

void filter_chroma2_h(const deblock_context* c, int32_t qp_cb, int32_t qp_cr, uint8_t* cb,
                      uint8_t* cr, int32_t scb, int32_t scr) {
  deblock_chroma_edge e;
  int32_t ia[2];
  if (!chroma2_thresholds(c, qp_cb, qp_cr, &e, ia)) return;
  // No test of the chroma format here, unlike filter_chroma2_v: the edge runs along the width,
  // where each segment is one column pair in both formats.
  chroma2_tc(c, ia, 0, 4, 8, 12, &e);
  c->kernels->chroma2_h(cb, cr, scb, scr, &e);
}
