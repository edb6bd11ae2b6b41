/*
 * Builds a family of block-matching functions from one policy class, Sad, and stores their
 * addresses in an avce_match_kernels table. Single-block functions forward straight to Sad. The
 * paired and four-block ones call it per block and return the sums separately, and the searches
 * keep the cheapest position of a window. Whole-sample searches step a pointer through the
 * reference, while sub-sample ones ask avce_subpel for the block or the two blocks to average. The
 * fill functions write separate sets of entries, so a level can take only some of them and then
 * replace single entries, as avce_match_kernels_sse2 does.
 */
#pragma once
// The block-matching family built on one SAD block of each level: every
// member visits positions in the same order (row by row, left to right, a
// position replacing the best only when strictly cheaper) and reads the
// same samples, so the levels differ only in how a block's SAD is summed.
// Sad provides block<N>(a, a_stride, b, b_stride) for N = 4, 8, 16 (and 2
// for fill_2x2) and
// avg<N>(a, a_stride, b, b_stride, cur, cur_stride), the SAD of the
// rounded-up mean of a and b, for N = 8, 16; and Held<N>, the current block
// read once for the members that match it at many positions, with
// block(a, a_stride) and avg(a, a_stride, b, b_stride) equal to the two
// above (N = 4, 8, 16 and 8, 16).
#include <cstddef>

#include "motion/match_kernels.h"
#include "motion/subpel_sources.h"

// Every member is static, so its address fits a plain function pointer. Members of a class
// template are instantiated only when used: a Sad without a Held<2> still works as long as
// fill_2x2 is not called for it.
template <class Sad>
struct avce_match_members {
  // The inclusive window (x0, y0) .. (x1, y1); an empty one gives
  // avce_no_match at (x0, y0).
  template <class Cost>
  static avce_match scan(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Cost cost) {
    // The starting cost is a sentinel: a position is recorded only if its cost is below
    // avce_no_match. Coordinates are narrowed to int16_t, so the window has to lie within -32768
    // to 32767.
    avce_match best{int16_t(x0), int16_t(y0), avce_no_match};
    for (int32_t y = y0; y <= y1; ++y)
      for (int32_t x = x0; x <= x1; ++x) {
        const int32_t s = cost(x, y);
        // On a tie the earlier position stays: costs 40, 32, 32 at x = 0, 1, 2 return x = 1. The
        // 3x3 loops below use the same test, so changing one alone would make the searches
        // disagree.
        if (s < best.cost) best = {int16_t(x), int16_t(y), s};
      }
    return best;
  }

  static int32_t sad_8x8(const uint8_t* a, int32_t a_stride, const uint8_t* b, int32_t b_stride) {
    return Sad::template block<8>(a, a_stride, b, b_stride);
  }
  static int32_t sad_16x16(const uint8_t* cur, int32_t cur_stride, const uint8_t* ref,
                           int32_t ref_stride) {
    return Sad::template block<16>(cur, cur_stride, ref, ref_stride);
  }

  // ref is the sample at position (0, 0); negative x or y reach samples before it, which must be
  // readable. Widening y before the multiplication forms the row offset at pointer width instead
  // of in 32 bits.
  template <int N>
  static int32_t sad_at(const uint8_t* ref, int32_t ref_stride, int32_t x, int32_t y,
                        const uint8_t* cur, int32_t cur_stride) {
    return Sad::template block<N>(ref + ptrdiff_t(y) * ref_stride + x, ref_stride, cur, cur_stride);
  }

  template <int N>
  using Held = typename Sad::template Held<N>;

  template <int N>
  static avce_match search(const uint8_t* ref, int32_t ref_stride, int32_t x0, int32_t y0,
                           int32_t x1, int32_t y1, const uint8_t* cur, int32_t cur_stride) {
    // Built once, outside the loop, so the current block is not read again at each position. The
    // lambda may hold it by reference because scan finishes before this function returns.
    const Held<N> held(cur, cur_stride);
    return scan(x0, y0, x1, y1, [&](int32_t x, int32_t y) {
      return held.block(ref + ptrdiff_t(y) * ref_stride + x, ref_stride);
    });
  }

  // The 3x3 window from (x, y).
  template <int N>
  static avce_match search9(const uint8_t* ref, int32_t ref_stride, int32_t x, int32_t y,
                            const uint8_t* cur, int32_t cur_stride) {
    // (x, y) is the top-left corner of the window, not its centre. The order and result match
    // search over (x, y) to (x + 2, y + 2).
    const Held<N> held(cur, cur_stride);
    avce_match best{int16_t(x), int16_t(y), avce_no_match};
    for (int k = 0; k < 9; ++k) {
      // k counts in raster order: k = 5 gives column 2, row 1, so (x + 2, y + 1).
      const int32_t px = x + k % 3, py = y + k / 3;
      const int32_t s = held.block(ref + ptrdiff_t(py) * ref_stride + px, ref_stride);
      if (s < best.cost) best = {int16_t(px), int16_t(py), s};
    }
    return best;
  }

  template <int N>
  static int32_t sad_avg(const uint8_t* a, int32_t a_stride, const uint8_t* b, int32_t b_stride,
                         const uint8_t* cur, int32_t cur_stride) {
    return Sad::template avg<N>(a, a_stride, b, b_stride, cur, cur_stride);
  }

  // The two halves have their own sources, so they can lie at unrelated motions; only the current
  // blocks must be side by side, 8 samples apart.
  static avce_sad_pair sad_avg_pair(const uint8_t* a0, const uint8_t* b0, const uint8_t* a1,
                                    const uint8_t* b1, int32_t stride, const uint8_t* cur,
                                    int32_t cur_stride) {
    return {Sad::template avg<8>(a0, stride, b0, stride, cur, cur_stride),
            Sad::template avg<8>(a1, stride, b1, stride, cur + 8, cur_stride)};
  }

  // One motion for both halves: the same result as sad_avg_pair with a1 = a + 8 and b1 = b + 8.
  static avce_sad_pair sad_avg_twin(const uint8_t* a, const uint8_t* b, int32_t stride,
                                    const uint8_t* cur, int32_t cur_stride) {
    return {Sad::template avg<8>(a, stride, b, stride, cur, cur_stride),
            Sad::template avg<8>(a + 8, stride, b + 8, stride, cur + 8, cur_stride)};
  }

  // The first sum is the upper block and the second the lower one, 8 rows down; with a stride of
  // 32 that is 256 bytes on.
  static avce_sad_pair sad_avg_stacked(const uint8_t* a, const uint8_t* b, int32_t stride,
                                       const uint8_t* cur, int32_t cur_stride) {
    const ptrdiff_t below = ptrdiff_t(8) * stride;
    return {Sad::template avg<8>(a, stride, b, stride, cur, cur_stride),
            Sad::template avg<8>(a + below, stride, b + below, stride,
                                 cur + ptrdiff_t(8) * cur_stride, cur_stride)};
  }

  static avce_sad_pair sad_stacked(const uint8_t* a, int32_t stride, const uint8_t* cur,
                                   int32_t cur_stride) {
    return {Sad::template block<8>(a, stride, cur, cur_stride),
            Sad::template block<8>(a + ptrdiff_t(8) * stride, stride,
                                   cur + ptrdiff_t(8) * cur_stride, cur_stride)};
  }

  static avce_sad_pair sad_twin(const uint8_t* a, int32_t stride, const uint8_t* cur,
                                int32_t cur_stride) {
    return {Sad::template block<8>(a, stride, cur, cur_stride),
            Sad::template block<8>(a + 8, stride, cur + 8, cur_stride)};
  }

  static avce_sad_pair sad_pair(const uint8_t* a0, const uint8_t* a1, int32_t stride,
                                const uint8_t* cur, int32_t cur_stride) {
    return {Sad::template block<8>(a0, stride, cur, cur_stride),
            Sad::template block<8>(a1, stride, cur + 8, cur_stride)};
  }

  static avce_sad_pair sad_twin16(const uint8_t* a, int32_t stride, const uint8_t* cur,
                                  int32_t cur_stride) {
    // The current block goes first here, unlike in the 8x8 members. The sum is the same either
    // way, since absolute differences do not depend on the order of the operands.
    return {Sad::template block<16>(cur, cur_stride, a, stride),
            Sad::template block<16>(cur + 16, cur_stride, a + 16, stride)};
  }

  static avce_sad_pair sad_avg_twin16(const uint8_t* a, const uint8_t* b, int32_t stride,
                                      const uint8_t* cur, int32_t cur_stride) {
    return {Sad::template avg<16>(a, stride, b, stride, cur, cur_stride),
            Sad::template avg<16>(a + 16, stride, b + 16, stride, cur + 16, cur_stride)};
  }

  // Sums come in the order top left, top right, bottom left, bottom right, and together they add
  // up to the SAD of the whole 16x16 block.
  static avce_sad_quad sad_quad(const uint8_t* a, int32_t stride, const uint8_t* cur,
                                int32_t cur_stride) {
    const avce_sad_pair top = sad_twin(a, stride, cur, cur_stride);
    const avce_sad_pair bottom =
        sad_twin(a + ptrdiff_t(8) * stride, stride, cur + ptrdiff_t(8) * cur_stride, cur_stride);
    return {top.left, top.right, bottom.left, bottom.right};
  }

  static avce_sad_quad sad_avg_quad(const uint8_t* a, const uint8_t* b, int32_t stride,
                                    const uint8_t* cur, int32_t cur_stride) {
    // Source and current block have separate strides, so each needs its own step of 8 rows:
    // strides of 32 and 16 give 256 and 128 bytes.
    const ptrdiff_t below = ptrdiff_t(8) * stride, cur_below = ptrdiff_t(8) * cur_stride;
    return {Sad::template avg<8>(a, stride, b, stride, cur, cur_stride),
            Sad::template avg<8>(a + 8, stride, b + 8, stride, cur + 8, cur_stride),
            Sad::template avg<8>(a + below, stride, b + below, stride, cur + cur_below, cur_stride),
            Sad::template avg<8>(a + below + 8, stride, b + below + 8, stride, cur + cur_below + 8,
                                 cur_stride)};
  }

  template <int N>
  static int32_t sad_qpel(const avce_subpel_planes* p, int32_t qx, int32_t qy, const uint8_t* cur,
                          int32_t cur_stride) {
    const uint8_t *a, *b;
    // Both sources share the stride of the planes. If the two pointers name the same block, the
    // rounded-up mean is the block itself, (7 + 7 + 1) >> 1 = 7, so that needs no case of its own.
    avce_subpel::quarter_sources(p, qx, qy, &a, &b);
    return Sad::template avg<N>(a, p->stride, b, p->stride, cur, cur_stride);
  }

  // Half-sample positions (Quarter false) or quarter-sample ones.
  template <int N, bool Quarter>
  static int32_t sad_sub(const avce_subpel_planes* p, int32_t x, int32_t y, const Held<N>& held) {
    // A plain if on a constant: one branch runs, but both are compiled. N must therefore be a size
    // for which Held has avg, even when only half-sample positions are wanted.
    if (Quarter) {
      const uint8_t *a, *b;
      avce_subpel::quarter_sources(p, x, y, &a, &b);
      return held.avg(a, p->stride, b, p->stride);
    }
    return held.block(avce_subpel::half_sample(p, x, y), p->stride);
  }

  // The window and the returned position are in half-sample or quarter-sample steps, depending on
  // Quarter, not in whole samples.
  template <int N, bool Quarter>
  static avce_match subpel_search(const avce_subpel_planes* p, int32_t x0, int32_t y0, int32_t x1,
                                  int32_t y1, const uint8_t* cur, int32_t cur_stride) {
    const Held<N> held(cur, cur_stride);
    return scan(x0, y0, x1, y1,
                [&](int32_t x, int32_t y) { return sad_sub<N, Quarter>(p, x, y, held); });
  }

  // The eight neighbours of the centre (x + 1, y + 1) and the centre's
  // known cost, in raster order.
  template <int N, bool Quarter>
  static avce_match refine(const avce_subpel_planes* p, int32_t x, int32_t y, const uint8_t* cur,
                           int32_t cur_stride, int32_t centre_cost) {
    const Held<N> held(cur, cur_stride);
    avce_match best{int16_t(x), int16_t(y), avce_no_match};
    for (int k = 0; k < 9; ++k) {
      const int32_t px = x + k % 3, py = y + k / 3;
      // k = 4 is the centre, whose cost is taken from the caller instead of being summed again. It
      // must come from the same current block and the same measure, or the comparison means
      // nothing. On a tie the centre loses to positions 0 to 3 and wins over 5 to 8.
      const int32_t s = k == 4 ? centre_cost : sad_sub<N, Quarter>(p, px, py, held);
      if (s < best.cost) best = {int16_t(px), int16_t(py), s};
    }
    return best;
  }

  // The positions of that window set in `visit` alone (bit k for position
  // k in raster order).
  template <int N, bool Quarter>
  static avce_match refine_part(const avce_subpel_planes* p, int32_t x, int32_t y,
                                const uint8_t* cur, int32_t cur_stride, int32_t centre_cost,
                                uint32_t visit) {
    const Held<N> held(cur, cur_stride);
    // With no bit of 0 to 8 set in visit, this is returned as it stands: avce_no_match at the
    // corner (x, y).
    avce_match best{int16_t(x), int16_t(y), avce_no_match};
    for (int k = 0; k < 9; ++k) {
      // A visit of 0xBA has bits 1, 3, 4, 5 and 7 set: the centre and its four direct neighbours.
      // With bit 4 clear, centre_cost is ignored, so the result can be dearer than the centre and
      // the caller has to compare them itself.
      if (!(visit >> k & 1)) continue;
      const int32_t px = x + k % 3, py = y + k / 3;
      const int32_t s = k == 4 ? centre_cost : sad_sub<N, Quarter>(p, px, py, held);
      if (s < best.cost) best = {int16_t(px), int16_t(py), s};
    }
    return best;
  }

  static void fill_full(avce_match_kernels* k) {
    k->sad_8x8 = sad_8x8;
    k->sad_16x16 = sad_16x16;
    k->sad_8x8_at = sad_at<8>;
    k->sad_16x16_at = sad_at<16>;
    k->sad_search_4x4 = search<4>;
    k->sad_search_8x8 = search<8>;
    k->sad_search_16x16 = search<16>;
    k->sad_search9_8x8 = search9<8>;
    k->sad_search9_16x16 = search9<16>;
    k->sad_8x8_stacked = sad_stacked;
    k->sad_8x8_twin = sad_twin;
    k->sad_8x8_pair = sad_pair;
    k->sad_8x8_quad = sad_quad;
    k->sad_16x16_twin = sad_twin16;
  }

  // Kept apart from fill_full so that a level can leave this entry alone; the table then keeps the
  // sad_search_2x2 it already had.
  static void fill_2x2(avce_match_kernels* k) { k->sad_search_2x2 = search<2>; }

  // Overwrites all of its entries, so a level's own versions of any of them must be assigned after
  // this call, or they are lost.
  static void fill_subpel(avce_match_kernels* k) {
    k->sad_avg_8x8 = sad_avg<8>;
    k->sad_avg_16x16 = sad_avg<16>;
    k->sad_avg_8x8_pair = sad_avg_pair;
    k->sad_avg_8x8_twin = sad_avg_twin;
    k->sad_avg_8x8_stacked = sad_avg_stacked;
    k->sad_avg_8x8_quad = sad_avg_quad;
    k->sad_avg_16x16_twin = sad_avg_twin16;
    k->sad_qpel_8x8 = sad_qpel<8>;
    k->sad_qpel_16x16 = sad_qpel<16>;
    // The second template argument picks the grid: false for the hpel entries, true for the qpel
    // ones.
    k->sad_hpel_search_8x8 = subpel_search<8, false>;
    k->sad_hpel_search_16x16 = subpel_search<16, false>;
    k->sad_hpel_refine_8x8 = refine<8, false>;
    k->sad_hpel_refine_16x16 = refine<16, false>;
    k->sad_qpel_search_8x8 = subpel_search<8, true>;
    k->sad_qpel_search_16x16 = subpel_search<16, true>;
    k->sad_qpel_refine_8x8 = refine<8, true>;
    k->sad_qpel_refine_16x16 = refine<16, true>;
    k->sad_hpel_refine_part_8x8 = refine_part<8, false>;
    k->sad_hpel_refine_part_16x16 = refine_part<16, false>;
    k->sad_qpel_refine_part_8x8 = refine_part<8, true>;
    k->sad_qpel_refine_part_16x16 = refine_part<16, true>;
  }
};
