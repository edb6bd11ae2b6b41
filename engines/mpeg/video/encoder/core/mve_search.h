#pragma once
// Motion search of one block against one reference: the zero vector and the
// predictors, the coarse stages on the quarter- and half-size search
// pictures along the chain of pictures to the reference, the full-sample
// refinement and the half-sample refinement.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "mve_motion_types.h"
#include "mve_routines.h"
#include "plat/prefetch.h"

namespace mve {

struct SearchPlane {
  const uint8_t* ref;  // reference luma origin
  const uint8_t* cur;  // current luma origin
  int pitch;
  int width, height;     // plane size in samples (whole macroblocks)
  int range_x, range_y;  // largest full-sample displacement allowed
  int rows = 16;         // block height: 16, or 8 for a field of a macroblock
};

// Every search of a row of blocks starts at the zero vector, whose rows are
// more streams than the hardware follows: at every fourth block (bx a
// multiple of 64) this asks for the reference's and the current picture's
// rows of the four blocks after the next.
inline void prefetch_zero_vectors(const SearchPlane& sp, int bx, int by) {
  if ((bx & 63) || bx + 64 >= sp.width) return;
  const int at = by * sp.pitch + bx + 64;
  plat::prefetch_rows(sp.ref + at, sp.pitch, sp.rows, 64);
  plat::prefetch_rows(sp.cur + at, sp.pitch, sp.rows, 64);
}

// One step of the chain: the search pictures of a picture nearer to the
// reference, and the likely vectors from the previous step's picture to it.
struct CoarseStep {
  const uint8_t* half;     // half-size frame plane
  const uint8_t* quarter;  // quarter-size frame plane
  Range range;
};

// The current picture's search pictures and the steps to the reference,
// the first step next to the current picture, the last the reference.
struct CoarseChain {
  static constexpr int kMaxSteps = 16;
  const uint8_t* cur_half = nullptr;
  const uint8_t* cur_quarter = nullptr;
  int hpitch = 0, qpitch = 0;  // frame plane pitches
  int hw = 0, hh = 0, qw = 0, qh = 0;
  int nsteps = 0;
  CoarseStep steps[kMaxSteps];
  const uint8_t* ref_mr_y = nullptr;  // mean-removed luma of the reference, when used
};

struct SearchOpts {
  int stop = 0;              // stop after the predictors at this error or below
  bool halfpel = true;       // final half-sample refinement
  bool refine_pred = false;  // the spatial predictor gets a 3x3 half-sample refinement
  int half_radius = 0;       // half-size refinement after the quarter stage (0: no quarter stage)
  int full_radius = 0;       // full-sample refinement (0: no coarse stages)
  int walk = 0;              // without a chain: pattern walk within this window
  const CoarseChain* chain = nullptr;
};

// The routine table, made once; held here, a block's search is spared the
// call that asks for it.
inline const mve_routines& search_routines() {
  static const mve_routines& rt = mve_rt();
  return rt;
}

// search_block past its first error: zero_error is the error at the zero
// vector.
Vector search_block_rest(const SearchPlane& sp, int bx, int by, const Vector* pred,
                         const Vector* cand, int ncand, const SearchOpts& o, int zero_error);

// The error of the block at (bx, by) at the zero vector, where every
// search starts.
inline int zero_vector_error(const SearchPlane& sp, int bx, int by) {
  const mve_routines& rt = search_routines();
  const ptrdiff_t at = ptrdiff_t(by) * sp.pitch + bx;
  return sp.rows == 16 ? rt.sad_16x16(sp.ref + at, sp.cur + at, sp.pitch)
                       : rt.sad_16x8(sp.ref + at, sp.cur + at, sp.pitch);
}

// The zero vector's errors of the 16x16 blocks of row by (count of them
// from the plane's left edge) into out.
inline void zero_vector_errors(const SearchPlane& sp, int by, int count, int32_t* out) {
  const ptrdiff_t at = ptrdiff_t(by) * sp.pitch;
  search_routines().sad_16x16_row(sp.ref + at, sp.cur + at, sp.pitch, count, out);
}

// Whether a search ends at the zero vector with its error e: no predictor,
// or one at the zero vector with nothing to refine, and e within the stop
// error. Most searches end so, without the window bounds and the other
// stages' set-up.
inline bool ends_at_zero(int e, const Vector* pred, const SearchOpts& o) {
  return e <= o.stop && (!pred || (!pred->x && !pred->y && !o.refine_pred));
}

// Best vector of the block at (bx, by) (half samples, relative, with its
// error). pred is the spatial predictor; cand are the vectors from earlier
// analyses, tried only when the predictors have not met the stop error.
inline Vector search_block(const SearchPlane& sp, int bx, int by, const Vector* pred,
                           const Vector* cand, int ncand, const SearchOpts& o) {
  const int e = zero_vector_error(sp, bx, by);
  if (ends_at_zero(e, pred, o)) return Vector{0, 0, e};
  return search_block_rest(sp, bx, by, pred, cand, ncand, o, e);
}

// The same with the zero vector's error e already measured (a row's at a
// time: zero_vector_errors) and the candidates made only for a search that
// goes on: make(out) writes them (at most kMaxCandidates) and returns how
// many.
inline constexpr int kMaxCandidates = 4;
template <class Make>
inline Vector search_block_made(const SearchPlane& sp, int bx, int by, const Vector* pred,
                                Make&& make, const SearchOpts& o, int e) {
  if (ends_at_zero(e, pred, o)) return Vector{0, 0, e};
  Vector cand[kMaxCandidates];
  const int n = make(cand);
  return search_block_rest(sp, bx, by, pred, cand, n, o, e);
}

// The component-wise median of three vectors.
inline Vector median3(const Vector& a, const Vector& b, const Vector& c) {
  auto med = [](int p, int q, int r) {
    return std::max(std::min(p, q), std::min(std::max(p, q), r));
  };
  return Vector{med(a.x, b.x, c.x), med(a.y, b.y, c.y), 0};
}

// The spatial predictor of macroblock (mx, my) from the vectors already
// found in field f (raster order), with the left neighbour's vector given
// (unused in the first column): zero for the first macroblock, the left
// neighbour's along the first row and in the last column, the upper one's
// in the first column, else the median of left, upper and upper-right. A
// search that keeps the vector it has just found need not read it back
// from the field, where, the searches being a chain over the blocks, the
// read would wait for the store.
template <class Field>
Vector spatial_predictor(const Field& f, const Vector& left, int mx, int my, int mb_w) {
  const int i = my * mb_w + mx;
  if (mx == 0) return my ? f[size_t(i - mb_w)] : Vector{};
  if (my == 0 || mx == mb_w - 1) return left;
  return median3(left, f[size_t(i - mb_w)], f[size_t(i - mb_w + 1)]);
}

// The same with the left neighbour read from the field.
template <class Field>
Vector spatial_predictor(const Field& f, int mx, int my, int mb_w) {
  return spatial_predictor(f, mx ? Vector(f[size_t(my * mb_w + mx - 1)]) : Vector{}, mx, my, mb_w);
}

// How likely vector limits are drawn from per-block vectors: the blocks
// ranked from 6/128 to `outer`/128 (+1) of the count from each end, their
// mean widened to scale/32 of itself (in half samples at full size, with a
// margin of 2) away from zero.
struct RangeRule {
  int outer;
  int scale;
};
// Between neighbouring pictures (8x8 blocks of the half-size pictures).
inline constexpr RangeRule kPictureRange{10, 48};
// The second field of a frame against its first (8x4 blocks of the
// half-size fields).
inline constexpr RangeRule kSecondFieldRange{12, 96};

// Likely vector limits from per-block vectors (half-size samples), in half
// samples at full size. The limits always hold the ranked blocks' own mean:
// a picture that moves one way throughout gets limits around its motion,
// not beyond it.
Range range_from_vectors(const int* vx, const int* vy, int count, RangeRule rule = kPictureRange);

// Local-mean removal of a plane of w x h samples (w, h multiples of 8):
// each sample less the mean of the 16x16 box around it (clipped at the
// edges, dividing by the samples inside), re-centred on 128.
void mean_remove_plane(uint8_t* dst, const uint8_t* src, int pitch, int w, int h);

}  // namespace mve
