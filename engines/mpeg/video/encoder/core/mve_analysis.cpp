// The motion fields of the group's analysis: for each picture and
// direction, a 16x16 vector per macroblock against the source of its
// reference and the field-block vectors toward each field of it, found
// through the search pictures of the pictures between them, with the
// frame_pred_frame_dct vote of frame pictures. It runs on the worker
// thread when there is one, else on the coder's; the result is the same
// either way.
#include <algorithm>
#include <cstdlib>

#include "mve_motion.h"
#include "mve_routines.h"

namespace mve {

Slot* slot_numbered(State* st, int number) {
  const int n = int(st->slots.size()), q = st->queued;
  for (int k = -1; k < q; ++k) {
    Slot& s = st->slots[size_t(((st->first_queued + k) % n + n) % n)];
    if (s.number == number &&
        (k >= 0 || number == st->slots[size_t(st->first_queued % n)].number - 1))
      return &s;
  }
  return nullptr;
}

namespace {

// The likely vectors of the step of a chain from picture `from` to its
// neighbour `to`, in half samples: where the blocks of `from` lie in `to`.
// Toward the earlier picture they are the ones each picture keeps toward
// the picture before it. Toward the later one (the backward searches of B
// pictures, across their run on to the next reference) they are measured
// in that direction too, once per picture, by whichever thread needs them
// first. False when the pair lacks its search pictures or estimate.
bool step_range(State* st, Slot* from, const Slot* to, Range* r) {
  if (!from->half || !to->half) return false;
  if (to->number < from->number) {
    if (!from->have_range) return false;
    *r = from->range;
    return true;
  }
  sys_lock_enter(st->analysis_lock);
  if (!from->have_next_range) {
    estimate_range(st, from, to, &from->next_range);
    from->have_next_range = true;
  }
  *r = from->next_range;
  sys_lock_leave(st->analysis_lock);
  return true;
}

}  // namespace

// The steps from the current picture to the reference at picture distance
// t (negative: a later reference), each with the likely vectors of its
// pair of pictures in the direction of the step.
// With the brightness option and a large brightness change between the
// picture and the reference the steps use the mean-removed pictures.
void build_chain(State* st, Slot* cur, int t, CoarseChain* c, bool* bright) {
  c->nsteps = 0;
  *bright = false;
  const int steps = std::abs(t), dir = t > 0 ? -1 : 1;
  if (steps > CoarseChain::kMaxSteps) return;
  Slot* ref = slot_numbered(st, cur->number + dir * steps);
  if (!ref) return;
  if ((st->preset.option_bits & mve_opt_brightness) && std::abs(cur->luma - ref->luma) >= 384) {
    make_mean_removed(st, cur);
    make_mean_removed(st, ref);
    *bright = true;
    c->ref_mr_y = ref->mr_y;
  }
  c->cur_half = *bright ? cur->mr_half : cur->half;
  c->cur_quarter = *bright ? cur->mr_quarter : cur->quarter;
  frame_geometry(st, c);
  for (int k = 1; k <= steps; ++k) {
    Slot* from = slot_numbered(st, cur->number + dir * (k - 1));
    Slot* pic = slot_numbered(st, cur->number + dir * k);
    Range r;
    if (!from || !pic || !step_range(st, from, pic, &r)) {
      c->nsteps = 0;
      return;
    }
    if (*bright) make_mean_removed(st, pic);
    c->steps[c->nsteps++] =
        CoarseStep{*bright ? pic->mr_half : pic->half, *bright ? pic->mr_quarter : pic->quarter, r};
  }
}

const uint8_t* field_rows(const uint8_t* pic, int stride, int parity) {
  return pic + (1 + 2 * parity) * stride;
}

void field_geometry(const State* st, CoarseChain* c) {
  c->hpitch = 4 * st->hs;
  c->qpitch = 4 * st->qs;
  c->hw = st->pub.luma_stride / 2;
  c->hh = st->pub.luma_rows / 4;
  c->qw = st->pub.luma_stride / 4;
  c->qh = st->pub.luma_rows / 8;
}

void frame_geometry(const State* st, CoarseChain* c) {
  c->hpitch = 2 * st->hs;
  c->qpitch = 2 * st->qs;
  c->hw = st->pub.luma_stride / 2;
  c->hh = st->pub.luma_rows / 2;
  c->qw = st->pub.luma_stride / 4;
  c->qh = st->pub.luma_rows / 4;
}

void build_second_field_chain(State* st, Slot* s, CoarseChain* c) {
  c->nsteps = 0;
  if (!s->half) return;
  const int first = s->tff ? 0 : 1;
  c->cur_half = field_rows(s->half, st->hs, 1 - first);
  c->cur_quarter = field_rows(s->quarter, st->qs, 1 - first);
  field_geometry(st, c);
  c->steps[c->nsteps++] = CoarseStep{field_rows(s->half, st->hs, first),
                                     field_rows(s->quarter, st->qs, first), s->field_range};
}

void build_field_chain(State* st, Slot* cur, int t, int cur_parity, int ref_parity, CoarseChain* c,
                       bool mean_removed) {
  c->nsteps = 0;
  const int steps = std::abs(t), dir = t > 0 ? -1 : 1;
  if (steps == 0 || steps > CoarseChain::kMaxSteps) return;
  const int hs = st->hs, qs = st->qs;
  auto half_of = [&](Slot* sl) {
    if (mean_removed) make_mean_removed(st, sl);
    return mean_removed ? sl->mr_half : sl->half;
  };
  auto quarter_of = [&](Slot* sl) { return mean_removed ? sl->mr_quarter : sl->quarter; };
  c->cur_half = field_rows(half_of(cur), hs, cur_parity);
  c->cur_quarter = field_rows(quarter_of(cur), qs, cur_parity);
  field_geometry(st, c);
  for (int k = 1; k <= steps; ++k) {
    Slot* from = slot_numbered(st, cur->number + dir * (k - 1));
    Slot* pic = slot_numbered(st, cur->number + dir * k);
    Range r;
    if (!from || !pic || !step_range(st, from, pic, &r)) {
      c->nsteps = 0;
      return;
    }
    // Field lines: the vertical limits halved.
    r.hi_y = (r.hi_y + 1) / 2;
    r.lo_y = (r.lo_y - 1) / 2;
    const int parity = k == steps ? ref_parity : cur_parity;
    c->steps[c->nsteps++] = CoarseStep{field_rows(half_of(pic), hs, parity),
                                       field_rows(quarter_of(pic), qs, parity), r};
  }
}

namespace {

// Takes neighbour j's vector for block i of field f when its error there
// (err, -1 outside the plane) is at most `margin` above i's own.
template <class Err>
void adopt(std::vector<Vector>& f, int i, int j, int margin, const Err& err) {
  Vector& own = f[size_t(i)];
  const Vector& nb = f[size_t(j)];
  if (nb.x == own.x && nb.y == own.y) return;
  const int e = err(i, nb);
  if (e >= 0 && e <= own.sad + margin) own = Vector{nb.x, nb.y, e};
}

// Rounds of smoothing over a field of w x h blocks: left to right, top to
// bottom, bottom to top, right to left.
template <class Err>
void smooth(std::vector<Vector>& f, int w, int h, int rounds, int margin, const Err& err) {
  for (int round = 0; round < rounds; ++round) {
    for (int my = 0; my < h; ++my)
      for (int mx = 1; mx < w; ++mx) adopt(f, my * w + mx, my * w + mx - 1, margin, err);
    for (int my = 1; my < h; ++my)
      for (int mx = 0; mx < w; ++mx) adopt(f, my * w + mx, (my - 1) * w + mx, margin, err);
    for (int my = h - 2; my >= 0; --my)
      for (int mx = 0; mx < w; ++mx) adopt(f, my * w + mx, (my + 1) * w + mx, margin, err);
    for (int my = 0; my < h; ++my)
      for (int mx = w - 2; mx >= 0; --mx) adopt(f, my * w + mx, my * w + mx + 1, margin, err);
  }
}

// A neighbour's 16x8 field-block vector costs at most this much more than
// a block's own to be taken over.
constexpr int kFieldBlockMargin = 50;

// The search options of the analysis for one block size.
SearchOpts analysis_opts(const State* st, int stop) {
  SearchOpts o;
  o.stop = stop;
  o.halfpel = st->preset.halfpel_radius > 0;
  o.refine_pred = (st->preset.option_bits & mve_opt_refine_pred) != 0;
  o.half_radius = st->preset.half_radius;
  o.full_radius = st->preset.full_radius;
  o.walk = std::max(8, st->preset.search_range ? st->preset.search_range : 16);
  return o;
}

// The 16x16 field-block vectors of a field-coded picture: each field of s
// toward each field of ref, through the half- and quarter-size fields of
// the pictures between them (t picture distance, negative: a later
// reference). A field whose brightness differs from the reference field's
// by 384 or more is searched on the mean-removed fields.
std::vector<Vector> field_picture_motion(State* st, Slot* s, Slot* ref, int t) {
  const int ls = st->pub.luma_stride, w = st->mb_w, h = st->mb_h / 2, count = w * h;
  std::vector<Vector> out(size_t(4 * count));
  std::vector<Vector> f(static_cast<size_t>(count));
  for (int par = 0; par < 2; ++par)
    for (int sel = 0; sel < 2; ++sel) {
      bool mr = false;
      if ((st->preset.option_bits & mve_opt_brightness) &&
          std::abs(s->luma_field[par] - ref->luma_field[sel]) >= 384) {
        make_mean_removed(st, s);
        make_mean_removed(st, ref);
        mr = s->mr_fy && ref->mr_fy;
      }
      CoarseChain cc;
      build_field_chain(st, s, t, par, sel, &cc, mr);
      const SearchPlane sp{(mr ? ref->mr_fy : ref->src.y) + sel * ls,
                           (mr ? s->mr_fy : s->src.y) + par * ls,
                           2 * ls,
                           ls,
                           st->pub.luma_rows / 2,
                           (8 << (st->f_code_h - 1)) - 1,
                           (8 << (st->f_code_v - 1)) - 1};
      SearchOpts o = analysis_opts(st, st->preset.stop_16x16);
      o.chain = cc.nsteps ? &cc : nullptr;
      for (int my = 0; my < h; ++my)
        for (int mx = 0; mx < w; ++mx) {
          prefetch_zero_vectors(sp, mx * 16, my * 16);
          const Vector pred = spatial_predictor(f, mx, my, w);
          f[size_t(my * w + mx)] = search_block(sp, mx * 16, my * 16, &pred, nullptr, 0, o);
        }
      for (int i = 0; i < count; ++i) out[size_t(4 * i + 2 * par + sel)] = f[size_t(i)];
    }
  return out;
}

}  // namespace

void motion_field(State* st, Slot* s, int d) {
  std::vector<Vector> out, fields;
  int vote = -1;
  const int refn = s->ana_ref[d];
  Slot* ref = refn >= 0 ? slot_numbered(st, refn) : nullptr;
  if (ref && s->field_pic) {
    fields = field_picture_motion(st, s, ref, s->number - refn);
  } else if (ref && !s->field_pic && !ref->field_pic) {
    const int t = s->number - refn;
    CoarseChain cc;
    bool bright = false;
    build_chain(st, s, t, &cc, &bright);
    const int ls = st->pub.luma_stride;
    const int rx = (8 << (st->f_code_h - 1)) - 1, ry = (8 << (st->f_code_v - 1)) - 1;
    const uint8_t* ref_y = bright ? ref->mr_y : ref->src.y;
    const uint8_t* cur_y = bright ? s->mr_y : s->src.y;
    const SearchPlane sp{ref_y, cur_y, ls, ls, st->pub.luma_rows, rx, ry};
    SearchOpts o = analysis_opts(st, st->preset.stop_16x16);
    o.chain = cc.nsteps ? &cc : nullptr;
    // The vectors between neighbouring pictures, summed along the way to
    // the reference, start each block's search.
    const int count = st->mb_count;
    std::vector<Vector> sum;
    if (!(st->preset.option_bits & mve_opt_no_temporal) && std::abs(t) >= 2) {
      sum.assign(size_t(count), Vector{});
      const int sign = t > 0 ? 1 : -1;
      const int lo = t > 0 ? refn + 1 : s->number + 1, hi = t > 0 ? s->number : refn;
      for (int n = lo; n <= hi && !sum.empty(); ++n) {
        const Slot* sl = slot_numbered(st, n);
        if (!sl || int(sl->step.size()) != count) {
          sum.clear();
          break;
        }
        for (int i = 0; i < count; ++i)
          sum[size_t(i)].x += sign * sl->step[size_t(i)].x,
              sum[size_t(i)].y += sign * sl->step[size_t(i)].y;
      }
    }
    // The field blocks: each field of the macroblock (16x8 in field lines)
    // toward each field of the reference, k = 2 field + reference field,
    // through the half- and quarter-size fields.
    const bool fb = frame_field_blocks(st, s);
    CoarseChain fc[4];
    SearchPlane fsp[4];
    std::vector<Vector> fv[4];
    SearchOpts fo = analysis_opts(st, st->preset.stop_16x8);
    if (fb)
      for (int k = 0; k < 4; ++k) {
        const int par = k >> 1, sel = k & 1;
        build_field_chain(st, s, t, par, sel, &fc[k], bright);
        fsp[k] = SearchPlane{
            ref_y + sel * ls, cur_y + par * ls, 2 * ls, ls, st->pub.luma_rows / 2, rx, ry / 2, 8};
        fv[k].assign(size_t(count), Vector{});
      }
    const mve_routines& rt = mve_rt();
    // The error of field vector v of block i in field k, -1 outside.
    auto field_error = [&](int k) {
      return [&, k](int i, const Vector& v) {
        const int x = (i % st->mb_w) * 16, y = (i / st->mb_w) * 8;
        const int hx = 2 * x + v.x, hy = 2 * y + v.y;
        if (hx < 0 || hy < 0 || hx > 2 * (fsp[k].width - 16) || hy > 2 * (fsp[k].height - 8))
          return -1;
        return rt.sad_halfpel(fsp[k].ref, hx, hy, fsp[k].cur + y * fsp[k].pitch + x, fsp[k].pitch,
                              8);
      };
    };
    const bool rtl = (st->preset.option_bits & mve_opt_rtl_smooth) != 0;
    out.assign(size_t(count), Vector{});
    for (int my = 0; my < st->mb_h; ++my) {
      for (int mx = 0; mx < st->mb_w; ++mx) {
        const int i = my * st->mb_w + mx;
        prefetch_zero_vectors(sp, mx * 16, my * 16);
        const Vector pred = spatial_predictor(out, mx, my, st->mb_w);
        const Vector v =
            search_block(sp, mx * 16, my * 16, &pred, sum.empty() ? nullptr : &sum[size_t(i)],
                         sum.empty() ? 0 : 1, o);
        out[size_t(i)] = v;
        if (!fb) continue;
        for (int k = 0; k < 4; ++k) {
          // The frame vector in field lines: between fields of opposite
          // parity the field lines lie half a line apart.
          const Vector from_frame{v.x, v.y / 2 + (k >> 1) - (k & 1), 0};
          Vector& fk = fv[k][size_t(i)];
          if (v.sad == 0 && !(v.y & 1) && ((v.y >> 1) & 1) == ((k >> 1) ^ (k & 1))) {
            // An exact frame match of whole lines is an exact match of
            // each field in the reference field its lines fall on.
            fk = from_frame;
            continue;
          }
          const Vector fpred = spatial_predictor(fv[k], mx, my, st->mb_w);
          fo.chain = fc[k].nsteps ? &fc[k] : nullptr;
          fk = search_block(fsp[k], mx * 16, my * 8, &fpred, &from_frame, 1, fo);
        }
      }
      // An extra right-to-left round over the row.
      if (fb && rtl)
        for (int k = 0; k < 4; ++k)
          for (int mx = st->mb_w - 2; mx >= 0; --mx)
            adopt(fv[k], my * st->mb_w + mx, my * st->mb_w + mx + 1, kFieldBlockMargin,
                  field_error(k));
    }
    if (fb) {
      for (int k = 0; k < 4; ++k)
        smooth(fv[k], st->mb_w, st->mb_h, st->preset.smoothing, kFieldBlockMargin, field_error(k));
      // The vote: field prediction gains little when the mean best error
      // (per macroblock the frame error or both fields' best field errors)
      // is above 118/128 of the mean frame error.
      int64_t frame_sum = 0, best_sum = 0;
      fields.resize(size_t(4 * count));
      for (int i = 0; i < count; ++i) {
        int field_err = 0;
        for (int par = 0; par < 2; ++par)
          field_err += std::min(fv[2 * par][size_t(i)].sad, fv[2 * par + 1][size_t(i)].sad);
        frame_sum += out[size_t(i)].sad;
        best_sum += std::min(out[size_t(i)].sad, field_err);
        for (int k = 0; k < 4; ++k) fields[size_t(4 * i + k)] = fv[k][size_t(i)];
      }
      vote = 128 * best_sum >= 118 * frame_sum ? 1 : 0;
    }
  }
  s->motion[d] = std::move(out);
  s->field_motion[d] = std::move(fields);
  s->fpfd_vote[d] = vote;
}

}  // namespace mve
