// Motion search and the picture measures (interlace, scene cut, block
// variances) of the analysis.
#include "mve_motion.h"

#include <algorithm>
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

Vector search_block(const SearchPlane& sp, int bx, int by, const Vector* cand, int ncand,
                    int window, int stop, bool halfpel) {
  const mve_routines& rt = mve_rt();
  const uint8_t* cur = sp.cur + by * sp.pitch + bx;
  // Full-sample window: inside the plane and the vector range.
  const int wx0 = std::max(0, bx - sp.range_x), wx1 = std::min(sp.width - 16, bx + sp.range_x);
  const int bh = sp.rows;
  const int wy0 = std::max(0, by - sp.range_y), wy1 = std::min(sp.height - bh, by + sp.range_y);
  auto sad_at = [&](int x, int y) {
    const uint8_t* r = sp.ref + y * sp.pitch + x;
    return bh == 16 ? rt.sad_16x16(r, cur, sp.pitch) : rt.sad_16x8(r, cur, sp.pitch);
  };
  int best_x = bx, best_y = by;
  int best = sad_at(bx, by);
  for (int i = 0; i < ncand; ++i) {
    int x = bx + (cand[i].x >> 1), y = by + (cand[i].y >> 1);
    x = std::clamp(x, wx0, wx1);
    y = std::clamp(y, wy0, wy1);
    if (x == best_x && y == best_y) continue;
    int s = sad_at(x, y);
    if (s < best) best = s, best_x = x, best_y = y;
  }
  if (best > stop) {
    // Walk a 3x3 pattern (then a step-2 one) while it improves, within the
    // window around the starting point.
    const int lx0 = std::max(wx0, best_x - window), lx1 = std::min(wx1, best_x + window);
    const int ly0 = std::max(wy0, best_y - window), ly1 = std::min(wy1, best_y + window);
    for (int step = 4; step >= 1; step /= 2) {
      for (int it = 0; it < 32; ++it) {
        int nx = best_x, ny = best_y, nb = best;
        for (int dy = -step; dy <= step; dy += step)
          for (int dx = -step; dx <= step; dx += step) {
            if (!dx && !dy) continue;
            int x = best_x + dx, y = best_y + dy;
            if (x < lx0 || x > lx1 || y < ly0 || y > ly1) continue;
            int s = sad_at(x, y);
            if (s < nb) nb = s, nx = x, ny = y;
          }
        if (nx == best_x && ny == best_y) break;
        best_x = nx, best_y = ny, best = nb;
      }
    }
  }
  int32_t v[2] = {2 * best_x, 2 * best_y};
  if (halfpel) {
    const int hx0 = std::max(0, v[0] - 1), hx1 = std::min(2 * (sp.width - 16), v[0] + 1);
    const int hy0 = std::max(0, v[1] - 1), hy1 = std::min(2 * (sp.height - bh), v[1] + 1);
    const int rx = (sp.range_x * 2), ry = (sp.range_y * 2);
    const int cx0 = std::max(hx0, 2 * bx - rx), cx1 = std::min(hx1, 2 * bx + rx - 1);
    const int cy0 = std::max(hy0, 2 * by - ry), cy1 = std::min(hy1, 2 * by + ry - 1);
    if (cx0 == v[0] - 1 && cx1 == v[0] + 1 && cy0 == v[1] - 1 && cy1 == v[1] + 1)
      best = rt.search_halfpel_3x3(sp.ref, cur, cx0, cy0, cx1, cy1, sp.pitch, bh, v, best);
    else if (cx0 <= cx1 && cy0 <= cy1)
      best = rt.search_halfpel(sp.ref, cur, cx0, cy0, cx1, cy1, sp.pitch, bh, v, best);
  }
  Vector out;
  out.x = v[0] - 2 * bx;
  out.y = v[1] - 2 * by;
  out.sad = best;
  return out;
}

void measure_interlace(State* st, Slot* s) {
  const mve_routines& rt = mve_rt();
  const int pitch = st->pub.luma_stride;
  int inter = 0;
  for (int my = 0; my < st->mb_h; ++my)
    for (int mx = 0; mx < st->mb_w; ++mx) {
      const uint8_t* p = s->src.y + my * 16 * pitch + mx * 16;
      mve_parity_moments m[4][2];
      for (int b = 0; b < 4; ++b)
        rt.block_parity_moments(m[b], p + (b >> 1) * 8 * pitch + (b & 1) * 8, pitch);
      auto spread = [](double sum, double sq) { return sq - sum * sum / 128.0; };
      double fr = 0, fi = 0;
      for (int half = 0; half < 2; ++half) {
        double sum = 0, sq = 0;
        for (int b = 2 * half; b < 2 * half + 2; ++b)
          for (int par = 0; par < 2; ++par) sum += m[b][par].sum, sq += m[b][par].sumsq;
        fr += spread(sum, sq);
        double fsum = 0, fsq = 0;
        for (int b = 0; b < 4; ++b) fsum += m[b][half].sum, fsq += m[b][half].sumsq;
        fi += spread(fsum, fsq);
      }
      if (fi + 10 < fr) ++inter;
      // Block variances for adaptive quantisation.
      double vmin = 1e300;
      auto var = [](double sum, double sq) {
        double v = 64.0 * sq - sum * sum;
        long long d = (long long)(sum / 64.0) - 140;
        long long d4 = d * d * d * d;
        return v * double((d4 + 11111111) / 11111111);
      };
      for (int b = 0; b < 4; ++b)
        vmin =
            std::min(vmin, var(m[b][0].sum + m[b][1].sum, double(m[b][0].sumsq) + m[b][1].sumsq));
      if (!st->m2.progressive_sequence && st->frame_pred_frame_dct != 1) {
        for (int c = 0; c < 2; ++c)
          for (int par = 0; par < 2; ++par)
            vmin = std::min(vmin, var(m[c][par].sum + m[c + 2][par].sum,
                                      double(m[c][par].sumsq) + m[c + 2][par].sumsq));
      }
      s->mb_var[size_t(my * st->mb_w + mx)] = vmin;
    }
  s->interlace = inter * 64 / std::max(1, st->mb_count);
}

namespace {

// The mean best match error of a picture (or field) against another; the
// vectors found are kept in field when given.
int64_t mean_match_error(State* st, const uint8_t* ref, const uint8_t* cur, int pitch, int rows,
                         std::vector<Vector>* field = nullptr) {
  SearchPlane sp{ref,
                 cur,
                 pitch,
                 st->pub.luma_stride,
                 rows * 16,
                 (8 << (st->f_code_h - 1)) - 1,
                 (8 << (st->f_code_v - 1)) - 1};
  std::vector<Vector> row(size_t(st->mb_w));
  int64_t total = 0;
  for (int my = 0; my < rows; ++my)
    for (int mx = 0; mx < st->mb_w; ++mx) {
      Vector cand[2];
      int n = 0;
      if (mx > 0) cand[n++] = row[size_t(mx - 1)];
      if (my > 0) cand[n++] = row[size_t(mx)];
      Vector v = search_block(sp, mx * 16, my * 16, cand, n, 16, 0, false);
      row[size_t(mx)] = v;
      if (field) (*field)[size_t(my * st->mb_w + mx)] = v;
      total += v.sad;
    }
  return total / std::max(1, rows * st->mb_w);
}

}  // namespace

void pre_analyse(State* st, Slot* s, const Slot* prev) {
  // A field-coded frame: its second field against its first decides
  // whether an I frame's second field can be a P field.
  if (s->field_pic) {
    const int ls = st->pub.luma_stride;
    const uint8_t* first = s->src.y + (s->tff ? 0 : ls);
    const uint8_t* second = s->src.y + (s->tff ? ls : 0);
    s->field_measure = int(mean_match_error(st, first, second, 2 * ls, st->mb_h / 2));
  }
  s->step.clear();
  if (!prev || st->M == 0) {
    s->cut_measure = 0;
    return;
  }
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
  s->step.assign(size_t(st->mb_count), Vector{});
  s->cut_measure = int(mean_match_error(st, prev->src.y, s->src.y, ls, st->mb_h, &s->step));
}

}  // namespace mve
