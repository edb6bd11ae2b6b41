// Motion search and the picture measures (interlace, scene cut, block
// variances) of the analysis.
#include "mve_motion.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "mve_routines.h"

namespace mve {

int f_code_for(int lo, int hi) {
  for (int f = 1; f <= 9; ++f) {
    const int lim = 16 << (f - 1);
    if (lo >= -lim && hi <= lim - 1) return f;
  }
  return 9;
}

bool frame_field_blocks(const State* st) {
  return st->mpeg2 && !st->m2.progressive_sequence && st->frame_pred_frame_dct != 1 &&
         !(st->preset.option_bits & mve_opt_no_16x8);
}

bool frame_field_blocks(const State* st, const Slot* s) {
  return frame_field_blocks(st) && !s->field_pic && !s->progressive_frame;
}

namespace {

// By a block's mean m (0 to 255): (d^4 + 11111111) / 11111111 in whole
// numbers, d = m - 140, so that dark and bright blocks count as busier.
constexpr std::array<double, 256> kBrightnessWeight = [] {
  std::array<double, 256> t{};
  for (int m = 0; m < 256; ++m) {
    const long long d = m - 140, d4 = d * d * d * d;
    t[size_t(m)] = double((d4 + 11111111) / 11111111);
  }
  return t;
}();

}  // namespace

void measure_interlace(State* st, Slot* s) {
  const mve_routines& rt = mve_rt();
  const int pitch = st->pub.luma_stride;
  int inter = 0;
  int64_t luma[2] = {0, 0};
  // Every sum below is a whole number far below 2^53 (at most 256 samples
  // of 255, squared), so sums taken in integers and made doubles once are
  // the doubles that adding the moments one by one as doubles gives; only
  // the divisions and the weighting are done in doubles.
  auto spread = [](int64_t sum, int64_t sq) {
    return double(sq) - double(sum) * double(sum) / 128.0;
  };
  // Block variances for adaptive quantisation, dark and bright blocks
  // counting as busier. The weight of a block of 64 samples comes from its
  // mean (sum / 64, 0 to 255) by a table made once, which saves the picture
  // a 64-bit division for each of eight blocks in every macroblock.
  auto var = [](int64_t sum, int64_t sq) {
    return double(64 * sq - sum * sum) * kBrightnessWeight[size_t(std::min(int(sum) >> 6, 255))];
  };
  for (int my = 0; my < st->mb_h; ++my)
    for (int mx = 0; mx < st->mb_w; ++mx) {
      const uint8_t* p = s->src.y + my * 16 * pitch + mx * 16;
      mve_parity_moments m[4][2];
      for (int b = 0; b < 4; ++b)
        rt.block_parity_moments(m[b], p + (b >> 1) * 8 * pitch + (b & 1) * 8, pitch);
      // Per block and parity (8x4 samples): the sums and squares, named
      // values rather than arrays and loops, which the compiler left as
      // loops over memory.
      const int64_t s00 = m[0][0].sum, s01 = m[0][1].sum, s10 = m[1][0].sum, s11 = m[1][1].sum;
      const int64_t s20 = m[2][0].sum, s21 = m[2][1].sum, s30 = m[3][0].sum, s31 = m[3][1].sum;
      const int64_t q00 = m[0][0].sumsq, q01 = m[0][1].sumsq, q10 = m[1][0].sumsq;
      const int64_t q11 = m[1][1].sumsq, q20 = m[2][0].sumsq, q21 = m[2][1].sumsq;
      const int64_t q30 = m[3][0].sumsq, q31 = m[3][1].sumsq;
      // Each parity's sums over the four blocks, kept for the prediction
      // choice, which reads a macroblock's spread from them.
      const size_t i = size_t(my * st->mb_w + mx);
      const int64_t se = s00 + s10 + s20 + s30, so = s01 + s11 + s21 + s31;
      const int64_t qe = q00 + q10 + q20 + q30, qo = q01 + q11 + q21 + q31;
      s->mb_moments[i] = MbMoments{{uint32_t(se), uint32_t(so)}, {uint32_t(qe), uint32_t(qo)}};
      // Frame halves (blocks 0, 1 and 2, 3) and fields (each parity of all
      // four blocks), in the order the measure has always added them.
      double fr = spread(s00 + s01 + s10 + s11, q00 + q01 + q10 + q11);
      double fi = spread(se, qe);
      fr += spread(s20 + s21 + s30 + s31, q20 + q21 + q30 + q31);
      fi += spread(so, qo);
      if (fi + 10 < fr) ++inter;
      luma[0] += se;
      luma[1] += so;
      // The smallest of the four frame blocks, and the four field blocks
      // (8 lines of one parity, one column of the macroblock each) kept
      // apart, as the picture's coding decides which of them count.
      double vmin = var(s00 + s01, q00 + q01);
      vmin = std::min(vmin, var(s10 + s11, q10 + q11));
      vmin = std::min(vmin, var(s20 + s21, q20 + q21));
      s->mb_var[i] = std::min(vmin, var(s30 + s31, q30 + q31));
      double* const fv = &s->mb_field_var[4 * i];
      fv[0] = var(s00 + s20, q00 + q20);
      fv[1] = var(s10 + s30, q10 + q30);
      fv[2] = var(s01 + s21, q01 + q21);
      fv[3] = var(s11 + s31, q11 + q31);
    }
  s->interlace = inter * 64 / std::max(1, st->mb_count);
  const int64_t mbs = std::max(1, st->mb_count);
  s->luma_field[0] = int(luma[0] / mbs);
  s->luma_field[1] = int(luma[1] / mbs);
  s->luma = int((luma[0] + luma[1]) / mbs);
}

namespace {

// The mean best match error of a picture (or field) against another; the
// vectors found are kept in field when given. With a chain the coarse
// stages run on the search pictures.
int64_t mean_match_error(State* st, const uint8_t* ref, const uint8_t* cur, int pitch, int rows,
                         std::vector<Vector>* field = nullptr, const CoarseChain* chain = nullptr) {
  SearchPlane sp{ref,
                 cur,
                 pitch,
                 st->pub.luma_stride,
                 rows * 16,
                 (8 << (st->f_code_h - 1)) - 1,
                 (8 << (st->f_code_v - 1)) - 1};
  SearchOpts o;
  o.halfpel = false;
  o.half_radius = st->preset.half_radius;
  // The measure needs no more than a 3x3 full-sample step after the
  // coarse stages.
  o.full_radius = 1;
  o.walk = 16;
  o.chain = chain;
  std::vector<Vector> found(size_t(rows * st->mb_w));
  int64_t total = 0;
  for (int my = 0; my < rows; ++my)
    for (int mx = 0; mx < st->mb_w; ++mx) {
      prefetch_zero_vectors(sp, mx * 16, my * 16);
      const Vector pred = spatial_predictor(found, mx, my, st->mb_w);
      const Vector v = search_block(sp, mx * 16, my * 16, &pred, nullptr, 0, o);
      found[size_t(my * st->mb_w + mx)] = v;
      total += v.sad;
    }
  if (field) *field = found;
  return total / std::max(1, rows * st->mb_w);
}

// The mean over the macroblocks of a frame picture of the smaller of its
// frame error (frame[i].sad, against prev) and the sum over its two fields
// of the best 16x8 field-block error toward either field of prev. The
// field blocks start from the spatial predictor and the macroblock's frame
// vector, through the half- and quarter-size fields.
int64_t mean_best_error(State* st, const Slot* s, const Slot* prev,
                        const std::vector<Vector>& frame) {
  const int ls = st->pub.luma_stride, w = st->mb_w, h = st->mb_h, count = w * h;
  SearchOpts o;
  o.halfpel = false;
  o.half_radius = st->preset.half_radius;
  o.full_radius = 1;
  o.walk = 16;
  // Field lines: the vertical limits halved.
  Range r = s->range;
  r.hi_y = (r.hi_y + 1) / 2;
  r.lo_y = (r.lo_y - 1) / 2;
  std::vector<int> best_of_field[2] = {std::vector<int>(size_t(count), INT32_MAX),
                                       std::vector<int>(size_t(count), INT32_MAX)};
  std::vector<Vector> found(static_cast<size_t>(count));
  for (int par = 0; par < 2; ++par)
    for (int sel = 0; sel < 2; ++sel) {
      CoarseChain chain;
      chain.cur_half = field_rows(s->half, st->hs, par);
      chain.cur_quarter = field_rows(s->quarter, st->qs, par);
      field_geometry(st, &chain);
      chain.nsteps = 1;
      chain.steps[0] = CoarseStep{field_rows(prev->half, st->hs, sel),
                                  field_rows(prev->quarter, st->qs, sel), r};
      o.chain = &chain;
      const SearchPlane sp{prev->src.y + sel * ls,
                           s->src.y + par * ls,
                           2 * ls,
                           ls,
                           st->pub.luma_rows / 2,
                           (8 << (st->f_code_h - 1)) - 1,
                           ((8 << (st->f_code_v - 1)) - 1) / 2,
                           8};
      for (int my = 0; my < h; ++my)
        for (int mx = 0; mx < w; ++mx) {
          const int i = my * w + mx;
          prefetch_zero_vectors(sp, mx * 16, my * 8);
          const Vector& fr = frame[size_t(i)];
          const Vector from_frame{fr.x, fr.y / 2 + par - sel, 0};
          // An exact frame match leaves the fields nothing to improve.
          if (fr.sad == 0) {
            found[size_t(i)] = from_frame;
            continue;
          }
          const Vector pred = spatial_predictor(found, mx, my, w);
          const Vector v = search_block(sp, mx * 16, my * 8, &pred, &from_frame, 1, o);
          found[size_t(i)] = v;
          best_of_field[par][size_t(i)] = std::min(best_of_field[par][size_t(i)], v.sad);
        }
    }
  int64_t total = 0;
  for (int i = 0; i < count; ++i) {
    const int f = frame[size_t(i)].sad;
    total += f == 0 ? 0
                    : std::min<int64_t>(
                          f, int64_t(best_of_field[0][size_t(i)]) + best_of_field[1][size_t(i)]);
  }
  return total / std::max(1, count);
}

}  // namespace

void analyse_range(State* st, Slot* s, const Slot* prev) {
  if (s->have_range || !prev || !prev->half) return;
  estimate_range(st, s, prev, &s->range);
  s->have_range = true;
}

void measure_second_field(State* st, Slot* s) {
  // Only an I frame's second field may be predicted from its first, and
  // not in runs of I pictures only. The search runs through the fields'
  // own likely vectors.
  s->field_measure = 0;
  if (!s->field_pic || st->M == 0) return;
  const int ls = st->pub.luma_stride;
  const uint8_t* first = s->src.y + (s->tff ? 0 : ls);
  const uint8_t* second = s->src.y + (s->tff ? ls : 0);
  estimate_second_field_range(st, s, &s->field_range);
  CoarseChain chain;
  build_second_field_chain(st, s, &chain);
  s->field_measure = int(mean_match_error(st, first, second, 2 * ls, st->mb_h / 2, nullptr,
                                          chain.nsteps ? &chain : nullptr));
}

void pre_analyse(State* st, Slot* s, const Slot* prev) {
  // A field-coded frame: its second field against its first decides
  // whether an I frame's second field can be a P field.
  measure_second_field(st, s);
  s->step.clear();
  if (!prev || st->M == 0) {
    s->cut_measure = 0;
    return;
  }
  analyse_range(st, s, prev);
  const int ls = st->pub.luma_stride;
  if (s->field_pic) {
    // Field-coded pictures: each field against the nearer-matching field of
    // the previous picture; the larger of the two fields' means counts.
    int worst = 0;
    for (int f = 0; f < 2; ++f) {
      int64_t best = INT64_MAX;
      for (int g = 0; g < 2; ++g)
        best = std::min(best, mean_match_error(st, prev->src.y + g * ls, s->src.y + f * ls, 2 * ls,
                                               st->mb_h / 2));
      worst = std::max(worst, int(best));
    }
    s->cut_measure = worst;
    return;
  }
  // The vectors against the previous picture are kept: chained, they start
  // the searches of pictures further from their references.
  CoarseChain chain;
  chain.cur_half = s->half;
  chain.cur_quarter = s->quarter;
  frame_geometry(st, &chain);
  chain.nsteps = 1;
  chain.steps[0] = CoarseStep{prev->half, prev->quarter, s->range};
  const int64_t frame_mean =
      mean_match_error(st, prev->src.y, s->src.y, ls, st->mb_h, &s->step, &chain);
  // With field prediction, a macroblock that matches field by field is no
  // cut: each counts with the smaller of its frame and field errors.
  s->cut_measure =
      int(frame_field_blocks(st, s) ? mean_best_error(st, s, prev, s->step) : frame_mean);
}

}  // namespace mve
