// The motion fields of the group's analysis: for each picture and
// direction, a 16x16 vector per macroblock against the source of its
// reference, found through the search pictures of the pictures between
// them. It runs on the worker thread when there is one, else on the
// coder's; the result is the same either way.
#include <cstdlib>

#include "mve_motion.h"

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
  const int ls = st->pub.luma_stride;
  c->hpitch = 2 * st->hs;
  c->qpitch = 2 * st->qs;
  c->hw = ls / 2;
  c->hh = st->pub.luma_rows / 2;
  c->qw = ls / 4;
  c->qh = st->pub.luma_rows / 4;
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

namespace {

// Rows 1, 5, 9 ... of the interleaved search pictures hold the top field,
// rows 3, 7, 11 ... the bottom field.
const uint8_t* field_rows(const uint8_t* pic, int stride, int parity) {
  return pic + (1 + 2 * parity) * stride;
}

// The pitches and sizes of the half- and quarter-size fields.
void field_geometry(const State* st, CoarseChain* c) {
  c->hpitch = 4 * st->hs;
  c->qpitch = 4 * st->qs;
  c->hw = st->pub.luma_stride / 2;
  c->hh = st->pub.luma_rows / 4;
  c->qw = st->pub.luma_stride / 4;
  c->qh = st->pub.luma_rows / 8;
}

}  // namespace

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

void motion_field(State* st, Slot* s, int d) {
  std::vector<Vector> out;
  const int refn = s->ana_ref[d];
  Slot* ref = refn >= 0 ? slot_numbered(st, refn) : nullptr;
  if (ref && !s->field_pic && !ref->field_pic) {
    const int t = s->number - refn;
    CoarseChain cc;
    bool bright = false;
    build_chain(st, s, t, &cc, &bright);
    const int ls = st->pub.luma_stride;
    const SearchPlane sp{
        bright ? ref->mr_y : ref->src.y, bright ? s->mr_y : s->src.y,  ls, ls, st->pub.luma_rows,
        (8 << (st->f_code_h - 1)) - 1,   (8 << (st->f_code_v - 1)) - 1};
    SearchOpts o;
    o.stop = st->preset.stop_16x16;
    o.halfpel = st->preset.halfpel_radius > 0;
    o.refine_pred = (st->preset.option_bits & mve_opt_refine_pred) != 0;
    o.half_radius = st->preset.half_radius;
    o.full_radius = st->preset.full_radius;
    o.walk = std::max(8, st->preset.search_range ? st->preset.search_range : 16);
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
    out.assign(size_t(count), Vector{});
    for (int my = 0; my < st->mb_h; ++my)
      for (int mx = 0; mx < st->mb_w; ++mx) {
        const int i = my * st->mb_w + mx;
        const Vector pred = spatial_predictor(out, mx, my, st->mb_w);
        out[size_t(i)] =
            search_block(sp, mx * 16, my * 16, &pred, sum.empty() ? nullptr : &sum[size_t(i)],
                         sum.empty() ? 0 : 1, o);
      }
  }
  s->motion[d] = std::move(out);
}

}  // namespace mve
