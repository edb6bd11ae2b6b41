// The filter equations on one line of samples across an edge, shared by the
// plain members and the scalar edge filters.
#include <cstdlib>

#include "deblock/deblock_kernels.h"

namespace {

inline int clip3(int lo, int hi, int v) { return v < lo ? lo : (v > hi ? hi : v); }
// Saturates where a bare cast would wrap: 258 becomes 255, not 2.
inline uint8_t clip1(int v) { return uint8_t(clip3(0, 255, v)); }

}  // namespace

// s points at q0, the first sample past the edge, and step is the distance between samples across
// it, so one routine serves both edge directions. It reads three samples on each side and changes
// at most two. tc0 must not be negative; the callers skip such segments.
void deblock_luma_line(uint8_t* s, int32_t step, int32_t alpha, int32_t beta, int32_t tc0) {
  const int p0 = s[-step], p1 = s[-2 * step], p2 = s[-3 * step];
  const int q0 = s[0], q1 = s[step], q2 = s[2 * step];
  // A zero alpha or beta always returns here, since no absolute difference is below zero.
  if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta) return;
  const int ap = std::abs(p2 - p0) < beta, aq = std::abs(q2 - q0) < beta;
  // Each flat side widens the limit by one, so even tc0 = 0 can move p0 and q0. With 60 60 60 | 68
  // 68 68 and tc0 = 1, tc is 3, delta is 28 >> 3 = 3, and the line becomes 60 61 63 | 65 67 68.
  const int tc = tc0 + ap + aq;
  const int delta = clip3(-tc, tc, ((q0 - p0) * 4 + (p1 - q1) + 4) >> 3);
  s[-step] = clip1(p0 + delta);
  s[0] = clip1(q0 - delta);
  // Works from the p0 and q0 loaded at the top, not the values just stored. The move is towards an
  // average of samples and never past it, so no clip to a byte is needed.
  if (ap) s[-2 * step] = uint8_t(p1 + clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - 2 * p1) >> 1));
  if (aq) s[step] = uint8_t(q1 + clip3(-tc0, tc0, (q2 + ((p0 + q0 + 1) >> 1) - 2 * q1) >> 1));
}

// Takes no tc limit: the outputs are weighted averages, which stay within a byte by themselves.
// Reads four samples on each side and changes up to three.
void deblock_luma_line_intra(uint8_t* s, int32_t step, int32_t alpha, int32_t beta) {
  const int p0 = s[-step], p1 = s[-2 * step], p2 = s[-3 * step], p3 = s[-4 * step];
  const int q0 = s[0], q1 = s[step], q2 = s[2 * step], q3 = s[3 * step];
  if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta) return;
  // The long filter needs a step well below alpha: for alpha = 40 it must be under 12.
  const bool strong = std::abs(p0 - q0) < (alpha >> 2) + 2;
  // Each side picks its filter on its own flatness. 60 60 60 60 | 68 68 68 68 with alpha = 40 and
  // beta above 0 becomes 60 61 62 63 | 65 66 67 68.
  if (strong && std::abs(p2 - p0) < beta) {
    s[-step] = uint8_t((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
    s[-2 * step] = uint8_t((p2 + p1 + p0 + q0 + 2) >> 2);
    s[-3 * step] = uint8_t((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
  } else {
    s[-step] = uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
  }
  if (strong && std::abs(q2 - q0) < beta) {
    s[0] = uint8_t((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
    s[step] = uint8_t((p0 + q0 + q1 + q2 + 2) >> 2);
    s[2 * step] = uint8_t((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
  } else {
    s[0] = uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
  }
}

// Uses tc as given, because the threshold table already holds the extra one for chroma. Only p0
// and q0 change.
void deblock_chroma_line(uint8_t* s, int32_t step, int32_t alpha, int32_t beta, int32_t tc) {
  const int p0 = s[-step], p1 = s[-2 * step];
  const int q0 = s[0], q1 = s[step];
  if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta) return;
  const int delta = clip3(-tc, tc, ((q0 - p0) * 4 + (p1 - q1) + 4) >> 3);
  s[-step] = clip1(p0 + delta);
  s[0] = clip1(q0 - delta);
}

void deblock_chroma_line_intra(uint8_t* s, int32_t step, int32_t alpha, int32_t beta) {
  const int p0 = s[-step], p1 = s[-2 * step];
  const int q0 = s[0], q1 = s[step];
  if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta) return;
  s[-step] = uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
  s[0] = uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
}

// Each tc0 entry covers four columns. A negative entry skips them, while zero still filters.
void deblock_luma_h_plain(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta,
                          const int8_t tc0[4]) {
  for (int x = 0; x < 16; ++x)
    if (tc0[x >> 2] >= 0) deblock_luma_line(q + x, stride, alpha, beta, tc0[x >> 2]);
}

void deblock_luma_h_intra_plain(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta) {
  for (int x = 0; x < 16; ++x) deblock_luma_line_intra(q + x, stride, alpha, beta);
}

// Same scheme as luma, but each entry covers two of the eight columns.
void deblock_chroma_h_plain(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta,
                            const int8_t tc[4]) {
  for (int x = 0; x < 8; ++x)
    if (tc[x >> 1] >= 0) deblock_chroma_line(q + x, stride, alpha, beta, tc[x >> 1]);
}

// For a vertical edge the step is 1 and the loop walks down the rows, four to an entry.
void deblock_luma_v_plain(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta,
                          const int8_t tc0[4]) {
  for (int r = 0; r < 16; ++r)
    if (tc0[r >> 2] >= 0) deblock_luma_line(q + r * stride, 1, alpha, beta, tc0[r >> 2]);
}

void deblock_luma_v_intra_plain(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta) {
  for (int r = 0; r < 16; ++r) deblock_luma_line_intra(q + r * stride, 1, alpha, beta);
}

void deblock_chroma_v_plain(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta,
                            const int8_t tc[4]) {
  for (int r = 0; r < 8; ++r)
    if (tc[r >> 1] >= 0) deblock_chroma_line(q + r * stride, 1, alpha, beta, tc[r >> 1]);
}

void deblock_chroma_v_intra_plain(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta) {
  for (int r = 0; r < 8; ++r) deblock_chroma_line_intra(q + r * stride, 1, alpha, beta);
}

void deblock_chroma_h_intra_plain(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta) {
  for (int x = 0; x < 8; ++x) deblock_chroma_line_intra(q + x, stride, alpha, beta);
}

// The edges must run left to right: they lie four samples apart, so each one reads samples that
// the edge before it may have changed. A kind other than 1 or 2 leaves its edge alone.
void deblock_luma_v_mb_plain(uint8_t* q, int32_t stride, const deblock_v_edge e[4]) {
  for (int k = 0; k < 4; ++k) {
    if (e[k].kind == 1)
      deblock_luma_v_plain(q + 4 * k, stride, e[k].alpha, e[k].beta, e[k].tc0);
    else if (e[k].kind == 2)
      deblock_luma_v_intra_plain(q + 4 * k, stride, e[k].alpha, e[k].beta);
  }
}

// Index 0 of the thresholds belongs to Cb and 1 to Cr, as the two planes can have different QPs.
void deblock_chroma2_h_plain(uint8_t* cb, uint8_t* cr, int32_t stride_cb, int32_t stride_cr,
                             const deblock_chroma_edge* e) {
  deblock_chroma_h_plain(cb, stride_cb, e->alpha[0], e->beta[0], e->tc[0]);
  deblock_chroma_h_plain(cr, stride_cr, e->alpha[1], e->beta[1], e->tc[1]);
}

void deblock_chroma2_h_intra_plain(uint8_t* cb, uint8_t* cr, int32_t stride_cb, int32_t stride_cr,
                                   const deblock_chroma_edge* e) {
  deblock_chroma_h_intra_plain(cb, stride_cb, e->alpha[0], e->beta[0]);
  deblock_chroma_h_intra_plain(cr, stride_cr, e->alpha[1], e->beta[1]);
}

void deblock_chroma2_v_plain(uint8_t* cb, uint8_t* cr, int32_t stride_cb, int32_t stride_cr,
                             const deblock_chroma_edge* e) {
  deblock_chroma_v_plain(cb, stride_cb, e->alpha[0], e->beta[0], e->tc[0]);
  deblock_chroma_v_plain(cr, stride_cr, e->alpha[1], e->beta[1], e->tc[1]);
}

// The strong filter has no use for e->tc, so only alpha and beta are passed on.
void deblock_chroma2_v_intra_plain(uint8_t* cb, uint8_t* cr, int32_t stride_cb, int32_t stride_cr,
                                   const deblock_chroma_edge* e) {
  deblock_chroma_v_intra_plain(cb, stride_cb, e->alpha[0], e->beta[0]);
  deblock_chroma_v_intra_plain(cr, stride_cr, e->alpha[1], e->beta[1]);
}
