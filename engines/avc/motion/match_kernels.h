#pragma once
// Block-matching kernels of the picture-level motion search: SADs of 2x2 to
// 16x16 blocks at single positions and exhaustive searches of windows, at
// full-sample positions of a plane and at half- and quarter-sample
// positions of a reference's phase planes. Planes carry a border and the
// kernels clip nothing: callers keep every block inside the plane and its
// border. Windows are inclusive; every position is visited row by row and
// the first least SAD wins. An empty window gives cost 65,535 at (x0, y0).
#include <cstdint>

// A search result: the position in the window's units and its SAD.
struct avce_match {
  int16_t x, y;
  int32_t cost;
};
static_assert(sizeof(avce_match) == 8);

// The four planes of a reference: full samples, horizontal, vertical and
// centre half samples, each a pointer to its sample (0, 0), one stride.
struct avce_subpel_planes {
  const uint8_t* plane[4];
  int32_t stride;
};

// The start cost of every search, above any block's SAD.
constexpr int32_t avce_no_match = 65535;

typedef int32_t (*avce_sad_fn)(const uint8_t* a, int32_t a_stride, const uint8_t* b,
                               int32_t b_stride);
typedef int32_t (*avce_sad_at_fn)(const uint8_t* ref, int32_t ref_stride, int32_t x, int32_t y,
                                  const uint8_t* cur, int32_t cur_stride);
typedef avce_match (*avce_search_fn)(const uint8_t* ref, int32_t ref_stride, int32_t x0, int32_t y0,
                                     int32_t x1, int32_t y1, const uint8_t* cur,
                                     int32_t cur_stride);
typedef avce_match (*avce_search9_fn)(const uint8_t* ref, int32_t ref_stride, int32_t x, int32_t y,
                                      const uint8_t* cur, int32_t cur_stride);
typedef int32_t (*avce_sad_avg_fn)(const uint8_t* a, int32_t a_stride, const uint8_t* b,
                                   int32_t b_stride, const uint8_t* cur, int32_t cur_stride);
// The two costs of avce_sad_avg_8x8_pair.
struct avce_sad_pair {
  int32_t left, right;
};
// The SADs of two 8x8 blocks side by side in the current picture (the left
// at cur, the right at cur + 8) against the means of their own pairs of
// blocks, all four with one stride: two neighbouring blocks tested at once.
typedef avce_sad_pair (*avce_sad_avg_pair_fn)(const uint8_t* a0, const uint8_t* b0,
                                              const uint8_t* a1, const uint8_t* b1, int32_t stride,
                                              const uint8_t* cur, int32_t cur_stride);
// The SADs of two 8x8 blocks side by side (the left at cur, the right at
// cur + 8) against the means of one position's pair of 16-sample-wide
// blocks, a and b (the right block's pair at a + 8 and b + 8), one stride:
// a macroblock's two neighbouring blocks tested at the same motion.
typedef avce_sad_pair (*avce_sad_avg_twin_fn)(const uint8_t* a, const uint8_t* b, int32_t stride,
                                              const uint8_t* cur, int32_t cur_stride);
// The same for two 8x8 blocks one above the other (the upper at cur, its
// cost in left; the lower at cur + 8 rows, in right) against the means of
// one position's pair of 16-row blocks, a and b.
typedef avce_sad_pair (*avce_sad_avg_stacked_fn)(const uint8_t* a, const uint8_t* b, int32_t stride,
                                                 const uint8_t* cur, int32_t cur_stride);
// The plain SADs of two 8x8 blocks one above the other (the upper at cur,
// its cost in left; the lower at cur + 8 rows, in right) against one
// 16-row block at a: the stacked pair where a position's two blocks are
// one (half-sample positions).
typedef avce_sad_pair (*avce_sad_stacked_fn)(const uint8_t* a, int32_t stride, const uint8_t* cur,
                                             int32_t cur_stride);
// The same for two 8x8 blocks side by side (the left at cur, the right at
// cur + 8) against one 16-sample-wide block at a.
typedef avce_sad_pair (*avce_sad_twin_fn)(const uint8_t* a, int32_t stride, const uint8_t* cur,
                                          int32_t cur_stride);
// The plain SADs of two macroblocks side by side (the left at cur, the
// right at cur + 16) against one 32-sample-wide block at a: neighbouring
// macroblocks tested at one half-sample motion.
typedef avce_sad_pair (*avce_sad_twin16_fn)(const uint8_t* a, int32_t stride, const uint8_t* cur,
                                            int32_t cur_stride);
// The same against the means of one position's pair of 32-sample-wide
// blocks, a and b: neighbouring macroblocks at one quarter-sample motion.
typedef avce_sad_pair (*avce_sad_avg_twin16_fn)(const uint8_t* a, const uint8_t* b,
                                                int32_t stride, const uint8_t* cur,
                                                int32_t cur_stride);
// The plain SADs of two 8x8 blocks side by side (the left at cur, the right
// at cur + 8) against blocks of their own, a0 and a1, one stride: the pair
// tested at two half-sample positions.
typedef avce_sad_pair (*avce_sad_pair_fn)(const uint8_t* a0, const uint8_t* a1, int32_t stride,
                                          const uint8_t* cur, int32_t cur_stride);
// The four costs of avce_sad_avg_8x8_quad.
struct avce_sad_quad {
  int32_t top_left, top_right, bottom_left, bottom_right;
};
// The SADs of a macroblock's four 8x8 blocks (at cur, cur + 8, eight rows
// down and both) against the means of one position's pair of 16x16 blocks,
// a and b, one stride: the four blocks tested at the same motion.
typedef avce_sad_quad (*avce_sad_avg_quad_fn)(const uint8_t* a, const uint8_t* b, int32_t stride,
                                              const uint8_t* cur, int32_t cur_stride);
// The same with plain SADs against one 16x16 block at a.
typedef avce_sad_quad (*avce_sad_quad_fn)(const uint8_t* a, int32_t stride, const uint8_t* cur,
                                          int32_t cur_stride);
typedef int32_t (*avce_sad_qpel_fn)(const avce_subpel_planes* planes, int32_t qx, int32_t qy,
                                    const uint8_t* cur, int32_t cur_stride);
typedef avce_match (*avce_subpel_search_fn)(const avce_subpel_planes* planes, int32_t x0,
                                            int32_t y0, int32_t x1, int32_t y1, const uint8_t* cur,
                                            int32_t cur_stride);
// The 3x3 window from (x, y) around the centre (x + 1, y + 1), whose SAD
// the caller already has.
typedef avce_match (*avce_subpel_refine_fn)(const avce_subpel_planes* planes, int32_t x, int32_t y,
                                            const uint8_t* cur, int32_t cur_stride,
                                            int32_t centre_cost);
// The same for the part of that 3x3 window a search's limits leave: only
// the positions whose bits are set in `visit` (bit 3 * row + column, row
// and column 0..2 from (x, y); the centre's bit 4 always set) are matched
// or read, in raster order.
typedef avce_match (*avce_subpel_refine_part_fn)(const avce_subpel_planes* planes, int32_t x,
                                                 int32_t y, const uint8_t* cur, int32_t cur_stride,
                                                 int32_t centre_cost, uint32_t visit);

// The 16x16 members take the current block on a 16-byte boundary with a
// stride that is a multiple of 16 (sad_16x16 takes it first).
struct avce_match_kernels {
  avce_sad_fn sad_8x8, sad_16x16;
  avce_sad_at_fn sad_8x8_at, sad_16x16_at;
  avce_search_fn sad_search_2x2, sad_search_4x4, sad_search_8x8, sad_search_16x16;
  avce_search9_fn sad_search9_8x8, sad_search9_16x16;
  avce_sad_avg_fn sad_avg_8x8, sad_avg_16x16;
  avce_sad_qpel_fn sad_qpel_8x8, sad_qpel_16x16;
  avce_subpel_search_fn sad_hpel_search_8x8, sad_hpel_search_16x16;
  avce_subpel_refine_fn sad_hpel_refine_8x8, sad_hpel_refine_16x16;
  avce_subpel_search_fn sad_qpel_search_8x8, sad_qpel_search_16x16;
  avce_subpel_refine_fn sad_qpel_refine_8x8, sad_qpel_refine_16x16;
  avce_subpel_refine_part_fn sad_hpel_refine_part_8x8, sad_hpel_refine_part_16x16;
  avce_subpel_refine_part_fn sad_qpel_refine_part_8x8, sad_qpel_refine_part_16x16;
  avce_sad_avg_pair_fn sad_avg_8x8_pair;
  avce_sad_avg_twin_fn sad_avg_8x8_twin;
  avce_sad_avg_stacked_fn sad_avg_8x8_stacked;
  avce_sad_stacked_fn sad_8x8_stacked;
  avce_sad_twin_fn sad_8x8_twin;
  avce_sad_pair_fn sad_8x8_pair;
  avce_sad_quad_fn sad_8x8_quad;
  avce_sad_avg_quad_fn sad_avg_8x8_quad;
  avce_sad_twin16_fn sad_16x16_twin;
  avce_sad_avg_twin16_fn sad_avg_16x16_twin;
};

// The members of one level, each over the level below: plain fills every
// slot, SSE2 all but the 2x2 searches, AVX2 the 16x16 members, the
// window searches, the 8x8 quarter-sample SAD, the side-by-side and
// stacked pairs and the four blocks at one motion (means and plain), the
// plain side-by-side pair at two positions and the macroblock pairs (means
// and plain).
void avce_match_kernels_plain(avce_match_kernels* k);
void avce_match_kernels_sse2(avce_match_kernels* k);
void avce_match_kernels_avx2(avce_match_kernels* k);
