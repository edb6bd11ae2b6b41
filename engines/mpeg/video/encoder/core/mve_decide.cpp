// The prediction choice of a P or B picture: motion search against the
// references (with temporal starting vectors and smoothing rounds), then
// per macroblock intra, forward, backward or bidirectional prediction with
// frame, field, 16x8 or dual-prime motion, and the f_codes.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "mve_choice_rows.h"
#include "mve_motion.h"
#include "mve_picture_types.h"
#include "mve_recon_rows.h"

namespace mve {
namespace {

// The spread of a macroblock's luma about its mean, from the moments the
// picture's measure kept.
double mb_energy(const Pic& p, int x, int y) {
  return mb_energy(p.st, p.s, p.frame ? -1 : p.parity, x >> 4, y >> 4);
}

struct MotionField {
  std::vector<Vector> v[2];
};

}  // namespace

void decide_picture(Pic& p, std::vector<Decision>& dec) {
  State* st = p.st;
  const mve_routines& rt = mve_rt();
  const int window = std::max(8, st->preset.search_range ? st->preset.search_range : 16);
  const bool halfpel = st->preset.halfpel_radius > 0;
  const int stop = st->preset.stop_16x16;
  const int rx = (8 << (p.st->f_code_h - 1)) - 1, ry = (8 << (p.st->f_code_v - 1)) - 1;
  const bool use_fwd = p.type == kP || (p.type == kB && !p.s->no_forward);
  const bool use_bwd = p.type == kB;
  const int count = p.mb_rows * st->mb_w;
  MotionField mf;
  mf.v[0].assign(size_t(count), Vector{});
  mf.v[1].assign(size_t(count), Vector{});
  dec.assign(size_t(count), Decision{});
  int lo[2][2] = {{0, 0}, {0, 0}}, hi[2][2] = {{0, 0}, {0, 0}};
  const mpv_planes pred = p.predp;
  std::vector<int> ri_of[2] = {std::vector<int>(size_t(count), 0),
                               std::vector<int>(size_t(count), 0)};
  // The error of vector v of the macroblock at (x, y) against reference
  // candidate r, or -1 when v would leave the reference plane.
  auto error_at_xy = [&](int x, int y, int r, int d, const Vector& v) {
    const int hx = 2 * x + v.x, hy = 2 * y + v.y;
    if (hx < 0 || hy < 0 || hx > 2 * (p.W - 16) || hy > 2 * (p.H - 16)) return -1;
    return rt.sad_halfpel(p.ref[d][r].y, hx, hy, p.src.y + y * p.lp + x, p.lp, 16);
  };
  // The same for macroblock i.
  auto error_at = [&](int i, int r, int d, const Vector& v) {
    return error_at_xy((i % st->mb_w) * 16, (i / st->mb_w) * 16, r, d, v);
  };
  // Takes neighbour j's vector for macroblock i when it costs at most 60
  // more than its own.
  auto adopt = [&](int d, int i, int j) {
    Vector& own = mf.v[size_t(d)][size_t(i)];
    const Vector& nb = mf.v[size_t(d)][size_t(j)];
    if (nb.x == own.x && nb.y == own.y && ri_of[d][size_t(j)] == ri_of[d][size_t(i)]) return;
    const int e = error_at(i, ri_of[d][size_t(j)], d, nb);
    if (e >= 0 && e <= own.sad + 60) {
      own = Vector{nb.x, nb.y, e};
      ri_of[d][size_t(i)] = ri_of[d][size_t(j)];
    }
  };
  const bool rtl = st->preset.option_bits & mve_opt_rtl_smooth;
  std::vector<Vector> same_par(static_cast<size_t>(count));
  const int tdist[2] = {p.fwd_number >= 0 ? p.s->number - p.fwd_number : 0,
                        p.bwd_number >= 0 ? p.s->number - p.bwd_number : 0};
  // The telescopic chain: the vectors of each picture against the one
  // before it (from the analysis of the source pictures), summed from the
  // reference to this picture, start the search of each direction.
  std::vector<Vector> chain[2];
  if (p.frame && !(st->preset.option_bits & mve_opt_no_temporal)) {
    auto slot_of = [&](int number) -> const Slot* {
      for (const GroupPic& g : st->group)
        if (g.slot->number == number) return g.slot;
      return nullptr;
    };
    for (int d = 0; d < 2; ++d) {
      if (!tdist[d] || std::abs(tdist[d]) < 2) continue;
      const int cur_n = p.s->number, ref_n = cur_n - tdist[d];
      const int lo = d == 0 ? ref_n + 1 : cur_n + 1, hi = d == 0 ? cur_n : ref_n;
      const int sign = d == 0 ? 1 : -1;
      chain[d].assign(size_t(count), Vector{});
      for (int n = lo; n <= hi && !chain[d].empty(); ++n) {
        const Slot* sl = slot_of(n);
        if (!sl || int(sl->step.size()) != count) {
          chain[d].clear();
          break;
        }
        for (int i = 0; i < count; ++i) {
          chain[d][size_t(i)].x += sign * sl->step[size_t(i)].x;
          chain[d][size_t(i)].y += sign * sl->step[size_t(i)].y;
        }
      }
    }
  }
  const bool temporal = p.frame && !(st->preset.option_bits & mve_opt_no_temporal) &&
                        st->temporal_dist > 0 && int(st->temporal.size()) == count;
  // The chain of search pictures from this picture to each reference, and
  // the likely vectors of each step.
  CoarseChain cc[2];
  bool bright[2] = {false, false};
  // The group's analysis found each direction's vectors on the source
  // pictures: here they are measured against the reconstructed reference
  // and refined.
  bool analysed[2];
  // The field-block vectors of the analysis: of each field toward each
  // field of the reference (frame pictures: 16x8 blocks; field pictures:
  // 16x16 blocks toward the fields of the reference frame).
  bool analysed_fields[2];
  for (int d = 0; d < 2; ++d) {
    const int refn = d ? p.bwd_number : p.fwd_number;
    const bool same_ref = refn >= 0 && p.s->ana_ref[d] == refn;
    analysed[d] = p.frame && same_ref && int(p.s->motion[d].size()) == count;
    analysed_fields[d] = same_ref && int(p.s->field_motion[d].size()) == 4 * count;
  }
  auto analysed_field = [&](int d, int i, int field, int ref_field) {
    return p.s->field_motion[d][size_t(4 * i + 2 * field + ref_field)];
  };
  for (int d = 0; d < 2; ++d)
    if (p.frame && tdist[d] && !analysed[d] && ((d == 0 && use_fwd) || (d == 1 && use_bwd)))
      build_chain(st, p.s, tdist[d], &cc[d], &bright[d]);
  // Field pictures: the chain on the half- and quarter-size fields, for
  // each reference field in another frame.
  // With the brightness option, a reference field whose brightness differs
  // (by 384, or 192 for the other field of the same frame) is searched on
  // the mean-removed fields.
  CoarseChain fchain[2][2];
  const uint8_t* fbright[2][2][2] = {};  // [d][r]: mean-removed reference and current field
  // Field pictures: reference fields of the analysed reference frame (not
  // the first field of this frame) start from the analysis's vectors.
  bool from_analysis[2][2] = {};
  if (!p.frame)
    for (int d = 0; d < 2; ++d)
      for (int r = 0; r < p.nref[d]; ++r) {
        const int own_first = p.lp / 2 * (1 - 2 * p.parity);
        const bool same_frame = p.ref[d][r].y == p.recp.y + own_first;
        from_analysis[d][r] = analysed_fields[d] && !same_frame;
        Slot* rs = same_frame ? p.s
                   : tdist[d] ? slot_numbered(st, p.s->number - tdist[d])
                              : nullptr;
        const int sel = p.ref_sel[d][r];
        bool mr = false;
        if (rs && (st->preset.option_bits & mve_opt_brightness) &&
            std::abs(p.s->luma_field[p.parity] - rs->luma_field[sel]) >= (same_frame ? 192 : 384)) {
          make_mean_removed(st, p.s);
          make_mean_removed(st, rs);
          if (p.s->mr_fy && rs->mr_fy) {
            mr = true;
            fbright[d][r][0] = rs->mr_fy + sel * (p.lp / 2);
            fbright[d][r][1] = p.s->mr_fy + p.parity * (p.lp / 2);
          }
        }
        if (!tdist[d] || same_frame || from_analysis[d][r]) continue;
        build_field_chain(st, p.s, tdist[d], p.parity, sel, &fchain[d][r], mr);
      }
  SearchOpts so;
  so.stop = stop;
  so.halfpel = halfpel;
  so.refine_pred = (st->preset.option_bits & mve_opt_refine_pred) != 0;
  so.half_radius = st->preset.half_radius;
  so.full_radius = st->preset.full_radius;
  so.walk = window;
  // Without smoothing rounds a row's vectors are final when its search
  // ends, and the rows are chosen while the searches go on (below).
  SearchedRows searched;
  const bool choose_early = st->preset.smoothing == 0 && !choice_rows_off && searched.usable();
  // The two directions' searches read and write only their own vector
  // fields (and the forward one alone the same-parity vectors): a B
  // picture searches them side by side, each over the rows in order.
  auto search_direction = [&](int d) {
    // What stays the same over the picture, taken once: the fields and
    // their inputs, and the search planes and options of each reference.
    const int mb_w = st->mb_w, nref = p.nref[d];
    Vector* const f = mf.v[size_t(d)].data();
    int* const ri = ri_of[d].data();
    const Vector* const motion = analysed[d] ? p.s->motion[d].data() : nullptr;
    const Vector* const scaled = temporal && tdist[d] ? st->temporal.data() : nullptr;
    const int td = tdist[d], tdd = st->temporal_dist;
    const Vector* const steps = chain[d].empty() ? nullptr : chain[d].data();
    SearchPlane sps[2];
    for (int r = 0; r < nref; ++r)
      sps[r] = SearchPlane{p.ref[d][r].y, p.src.y, p.lp, p.W, p.H, rx, ry};
    // Field pictures set the chain and the walk for each reference anew.
    SearchOpts o = so;
    o.chain = cc[d].nsteps ? &cc[d] : nullptr;
    if (analysed[d]) o.walk = 0;
    const bool one_plane = p.frame && nref == 1 && !bright[d];
    // A reference still being reconstructed: each row waits for the rows
    // its vectors reach (and ends when the coder drops the try).
    ReconRows* const wait = p.rows && (d ? p.bwd : p.fwd) == p.rows->planes ? p.rows : nullptr;
    // A frame picture's one search plane: the row's zero-vector errors,
    // where every search starts, taken together.
    std::vector<int32_t> zero(one_plane ? size_t(mb_w) : 0);
    for (int my = 0; my < p.mb_rows; ++my) {
      if (wait && !wait->reconstructed(rows_reached(my, ry))) return;
      if (one_plane) zero_vector_errors(sps[0], my * 16, mb_w, zero.data());
      Vector left{};  // the vector just found
      for (int mx = 0; mx < mb_w; ++mx) {
        const int i = my * mb_w + mx, x = mx * 16, y = my * 16;
        if (!(x & 63))
          for (int r = 0; r < nref; ++r) prefetch_zero_vectors(sps[r], x, y);
        const Vector pred = spatial_predictor(f, left, mx, my, mb_w);
        auto make_cand = [&](Vector* cand) {
          int n = 0;
          if (motion) cand[n++] = motion[i];
          // The same macroblock's vector in the last picture searched
          // forward, scaled by the picture distance (backward: turned round).
          if (scaled) {
            const Vector& t = scaled[i];
            cand[n++] = Vector{t.x * td / tdd, t.y * td / tdd, 0};
          }
          if (steps) cand[n++] = steps[i];
          return n;
        };
        if (one_plane) {
          // A frame picture against one reference: its one search, the
          // candidates made only if it goes past the predictor.
          const Vector v = search_block_made(sps[0], x, y, &pred, make_cand, o, zero[size_t(mx)]);
          f[i] = v;
          left = v;
          ri[i] = 0;
          continue;
        }
        Vector cand[kMaxCandidates];
        const int n = make_cand(cand);
        Vector best;
        for (int r = 0; r < nref; ++r) {
          const SearchPlane& sp = sps[r];
          if (bright[d]) {
            // A brightness change: the vector is searched on the mean-removed
            // pictures and then measured against the reference itself.
            const SearchPlane mr{cc[d].ref_mr_y, p.s->mr_y, p.lp, p.W, p.H, rx, ry};
            Vector v = search_block(mr, x, y, &pred, cand, n, o);
            v.sad =
                rt.sad_halfpel(sp.ref, 2 * x + v.x, 2 * y + v.y, p.src.y + y * p.lp + x, p.lp, 16);
            best = v;
            ri[i] = 0;
            continue;
          }
          Vector v;
          if (p.frame) {
            v = search_block(sp, x, y, &pred, cand, n, o);
          } else {
            Vector rcand[4];
            int rn = n;
            std::copy(cand, cand + n, rcand);
            o.chain = fchain[d][r].nsteps ? &fchain[d][r] : nullptr;
            if (from_analysis[d][r]) {
              // Refined around the analysis's vector.
              rcand[rn++] = analysed_field(d, i, p.parity, p.ref_sel[d][r]);
              o.walk = 0;
            } else {
              o.walk = so.walk;
            }
            if (fbright[d][r][0]) {
              const SearchPlane mr{fbright[d][r][0], fbright[d][r][1], p.lp, p.W, p.H, rx, ry};
              v = search_block(mr, x, y, &pred, rcand, rn, o);
              v.sad = rt.sad_halfpel(sp.ref, 2 * x + v.x, 2 * y + v.y, p.src.y + y * p.lp + x, p.lp,
                                     16);
            } else {
              v = search_block(sp, x, y, &pred, rcand, rn, o);
            }
            if (d == 0 && p.ref_sel[0][r] == p.parity) same_par[size_t(i)] = v;
          }
          if (r == 0 || v.sad < best.sad) best = v, ri[i] = r;
        }
        f[i] = best;
        left = best;
      }
      // An extra right-to-left round over the row: each macroblock takes
      // its right neighbour's vector when that costs at most 60 more. The
      // round runs between the row's search and the next one's, which
      // reads its vectors: the corner comes from the column, without the
      // divisions a macroblock number would take.
      if (rtl)
        for (int mx = mb_w - 2; mx >= 0; --mx) {
          const int i = my * mb_w + mx;
          Vector& own = f[i];
          const Vector& nb = f[i + 1];
          if (nb.x == own.x && nb.y == own.y && ri[i + 1] == ri[i]) continue;
          const int e = error_at_xy(mx * 16, my * 16, ri[i + 1], d, nb);
          if (e >= 0 && e <= own.sad + 60) {
            own = Vector{nb.x, nb.y, e};
            ri[i] = ri[i + 1];
          }
        }
      if (choose_early) searched.finished(d, my + 1);
    }
  };
  const int waits = !p.rows ? -1 : p.fwd == p.rows->planes ? 0 : p.bwd == p.rows->planes ? 1 : -1;
  if (choose_early) {
    // Searched below, beside the choice.
  } else if (use_fwd && use_bwd && waits >= 0) {
    // The direction that waits for the coder's rows is searched here when
    // this thread takes an item, so that a lent thread is not held waiting.
    const std::thread::id here = std::this_thread::get_id();
    std::atomic<int> taken{0};
    run_rows(st, 2, [&](int) {
      const int want = std::this_thread::get_id() == here ? waits : 1 - waits;
      search_direction(taken.fetch_or(1 << want) & (1 << want) ? 1 - want : want);
    });
  } else if (use_fwd && use_bwd) {
    run_rows(st, 2, search_direction);
  } else if (use_fwd || use_bwd)
    search_direction(use_fwd ? 0 : 1);
  // What follows reads the references anywhere.
  if (!choose_early && p.rows && !p.rows->reconstructed(p.rows->rows)) return;
  // Smoothing rounds over the whole field: left to right, top to bottom,
  // bottom to top, right to left.
  for (int round = 0; round < st->preset.smoothing; ++round)
    for (int d = 0; d < 2; ++d) {
      if ((d == 0 && !use_fwd) || (d == 1 && !use_bwd)) continue;
      const int W = st->mb_w, H = p.mb_rows;
      for (int my = 0; my < H; ++my)
        for (int mx = 1; mx < W; ++mx) adopt(d, my * W + mx, my * W + mx - 1);
      for (int my = 1; my < H; ++my)
        for (int mx = 0; mx < W; ++mx) adopt(d, my * W + mx, (my - 1) * W + mx);
      for (int my = H - 2; my >= 0; --my)
        for (int mx = 0; mx < W; ++mx) adopt(d, my * W + mx, (my + 1) * W + mx);
      for (int my = 0; my < H; ++my)
        for (int mx = W - 2; mx >= 0; --mx) adopt(d, my * W + mx, my * W + mx + 1);
    }
  // Each macroblock's choice and prediction read only the vector field:
  // the rows are independent. Each keeps its own vector bounds.
  struct Bounds {
    int lo[2][2] = {{0, 0}, {0, 0}}, hi[2][2] = {{0, 0}, {0, 0}};
  };
  std::vector<Bounds> row_bounds(size_t(p.mb_rows));
  auto choose_row = [&](int my) {
    // The picture's geometry and references as locals: the member calls
    // below could write any memory as far as the compiler knows, so values
    // read through the picture record would be loaded again after each.
    const int lp = p.lp, cp = p.cp, pw = p.W, ph = p.H, parity = p.parity, fpfd = p.fpfd;
    const bool frame = p.frame, tff = p.s->tff;
    const uint8_t* const src_y = p.src.y;
    mpv_planes refs[2][2];
    int ref_sel[2][2], nref[2];
    std::copy(&p.ref[0][0], &p.ref[0][0] + 4, &refs[0][0]);
    std::copy(&p.ref_sel[0][0], &p.ref_sel[0][0] + 4, &ref_sel[0][0]);
    std::copy(p.nref, p.nref + 2, nref);
    // The row's bounds stay in locals until its end; the fields and the
    // modes' conditions are read once.
    int lo[2][2] = {{0, 0}, {0, 0}}, hi[2][2] = {{0, 0}, {0, 0}};
    auto widen = [&](int d, int c, int v) {
      lo[d][c] = std::min(lo[d][c], v);
      hi[d][c] = std::max(hi[d][c], v);
    };
    const int mb_w = st->mb_w;
    const Vector* const fwd_v = mf.v[0].data();
    const Vector* const bwd_v = mf.v[1].data();
    const int* const fwd_ri = ri_of[0].data();
    const int* const bwd_ri = ri_of[1].data();
    // Field prediction in frame pictures: each field of the macroblock
    // (16x8 in field lines) from the better field of the reference.
    const bool field_modes = frame && !fpfd && !(st->preset.option_bits & mve_opt_no_16x8);
    // 16x8 prediction in field pictures: each half from the better
    // reference field.
    const bool split_modes = !frame && !(st->preset.option_bits & mve_opt_no_16x8);
    const bool mb420 = st->predict == mpv_predict_420;
    // The field and 16x8 candidates of a macroblock. Each is written before
    // it is read, under the same mode conditions, so they are set up once a
    // row rather than cleared for every macroblock.
    Vector fv[2][2], same_fv[2];  // same_fv: each field toward its own parity (forward)
    int fs[2][2] = {}, ferr[2] = {1 << 29, 1 << 29};
    Vector hv[2][2];
    int hri[2][2] = {}, herr[2] = {1 << 29, 1 << 29};
    for (int mx = 0; mx < mb_w; ++mx) {
      const int i = my * mb_w + mx, x = mx * 16, y = my * 16;
      // The field searches, the measures and the predictions below read
      // the references around the macroblock again, chroma for the first
      // time.
      if (!(x & 63))
        for (int d = 0; d < 2; ++d)
          if ((d == 0 && use_fwd) || (d == 1 && use_bwd))
            for (int r = 0; r < nref[d]; ++r) prefetch_mb_rows(p, refs[d][r], x, y);
      Vector best[2] = {fwd_v[i], bwd_v[i]};
      bool bi_luma = false;  // the bidirectional luma prediction is in place
      int best_ri[2] = {fwd_ri[i], bwd_ri[i]};
      Decision& dc = dec[size_t(i)];
      dc.ri[0] = best_ri[0];
      dc.ri[1] = best_ri[1];
      const uint8_t* cur = src_y + y * lp + x;
      const mpv_mb_place at{lp, cp, x, y};
      const uint8_t* fy = refs[0][best_ri[0]].y;
      const uint8_t* by = refs[1][best_ri[1]].y;
      const int fp2 = 2 * lp;
      if (field_modes) {
        for (int d = 0; d < 2; ++d) {
          if ((d == 0 && !use_fwd) || (d == 1 && !use_bwd)) continue;
          ferr[d] = 0;
          for (int r = 0; r < 2; ++r) {
            const Vector seed{best[d].x, best[d].y / 2, 0};
            for (int sel = 0; sel < 2; ++sel) {
              SearchPlane sp{
                  refs[d][0].y + sel * lp, src_y + r * lp, fp2, pw, ph / 2, rx, ry / 2, 8};
              SearchOpts o = so;
              o.stop = st->preset.stop_16x8;
              Vector v;
              if (analysed_fields[d]) {
                // The analysis's vector, measured against the reference
                // and refined around it (or the frame vector's, if better).
                const Vector a = analysed_field(d, i, r, sel);
                o.walk = 0;
                v = search_block(sp, x, y / 2, &a, &seed, 1, o);
              } else {
                v = search_block(sp, x, y / 2, &seed, nullptr, 0, o);
              }
              if (d == 0 && sel == r) same_fv[r] = v;
              if (sel == 0 || v.sad < fv[d][r].sad) fv[d][r] = v, fs[d][r] = sel;
            }
            ferr[d] += fv[d][r].sad;
          }
        }
      }
      auto field_ref = [&](int d, int r) { return refs[d][0].y + fs[d][r] * lp; };
      auto use_field = [&](int d) {
        dc.mtype = 1;
        for (int r = 0; r < 2; ++r) {
          dc.fmv[d][r][0] = fv[d][r].x;
          dc.fmv[d][r][1] = fv[d][r].y;
          dc.fsel[d][r] = fs[d][r];
        }
      };
      if (split_modes) {
        for (int d = 0; d < 2; ++d) {
          if ((d == 0 && !use_fwd) || (d == 1 && !use_bwd)) continue;
          herr[d] = 0;
          for (int r = 0; r < 2; ++r) {
            for (int k = 0; k < nref[d]; ++k) {
              SearchPlane sp{refs[d][k].y, src_y, lp, pw, ph, rx, ry, 8};
              SearchOpts o = so;
              o.stop = st->preset.stop_16x8;
              Vector v = search_block(sp, x, y + 8 * r, &best[d], nullptr, 0, o);
              if (k == 0 || v.sad < hv[d][r].sad) hv[d][r] = v, hri[d][r] = k;
            }
            herr[d] += hv[d][r].sad;
          }
        }
      }
      auto use_split = [&](int d) {
        dc.split = true;
        for (int r = 0; r < 2; ++r) {
          dc.fmv[d][r][0] = hv[d][r].x;
          dc.fmv[d][r][1] = hv[d][r].y;
          dc.fsel[d][r] = hri[d][r];
        }
      };
      if (p.type == kP) {
        dc.flags = kFwd;
        dc.mv[0][0] = best[0].x;
        dc.mv[0][1] = best[0].y;
        // Errors as compared: field and 16x8 prediction carry their
        // penalties here and in the checks below.
        int chosen = best[0].sad;
        if (field_modes && ferr[0] + 230 < best[0].sad) use_field(0), chosen = ferr[0] + 230;
        if (split_modes && herr[0] + 80 < chosen) use_split(0), chosen = herr[0] + 80;
        // Dual prime, when the reference is the picture just before.
        if (tdist[0] == 1 && !(st->preset.option_bits & mve_opt_no_16x8)) {
          int dp_err = 1 << 29, dp_mv[2] = {}, dp_dmv[2] = {};
          auto inside = [&](int hx, int hy, int rows, int h) {
            return hx >= 0 && hy >= 0 && hx <= 2 * (pw - 16) && hy <= 2 * (h - rows);
          };
          if (frame && !fpfd) {
            // Base vectors: the same-parity field vectors (with option 0x40
            // only the one of the field with the smaller error).
            std::vector<Vector> bases;
            for (int r = 0; r < 2; ++r) bases.push_back(same_fv[r]);
            if (st->preset.option_bits & mve_opt_dp_best_only)
              bases.erase(bases.begin() + (same_fv[0].sad <= same_fv[1].sad ? 1 : 0));
            for (const Vector& b : bases)
              for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                  const int dm[2] = {dx, dy};
                  int e = 0;
                  bool ok = true;
                  for (int f = 0; f < 2 && ok; ++f) {
                    const int mm = (f == 0) == tff ? 1 : 3;
                    int ox, oy;
                    dual_prime_vector(b.x, b.y, mm, f == 0 ? -1 : 1, dm, &ox, &oy);
                    ok = inside(2 * x + b.x, y + b.y, 8, ph / 2) &&
                         inside(2 * x + ox, y + oy, 8, ph / 2);
                    if (ok)
                      e += rt.sad_bidir_halfpel(refs[0][0].y + f * lp, 2 * x + b.x, y + b.y,
                                                refs[0][0].y + (1 - f) * lp, 2 * x + ox, y + oy,
                                                src_y + f * lp + (y / 2) * fp2 + x, fp2, 8);
                  }
                  if (ok && e < dp_err)
                    dp_err = e, dp_mv[0] = b.x, dp_mv[1] = b.y, dp_dmv[0] = dx, dp_dmv[1] = dy;
                }
          } else if (!frame && nref[0] == 2) {
            const int same = ref_sel[0][0] == parity ? 0 : 1;
            const Vector& b = same_par[size_t(i)];
            for (int dy = -1; dy <= 1; ++dy)
              for (int dx = -1; dx <= 1; ++dx) {
                const int dm[2] = {dx, dy};
                int ox, oy;
                dual_prime_vector(b.x, b.y, 1, parity ? 1 : -1, dm, &ox, &oy);
                if (!inside(2 * x + b.x, 2 * y + b.y, 16, ph) ||
                    !inside(2 * x + ox, 2 * y + oy, 16, ph))
                  continue;
                const int e =
                    rt.sad_bidir_halfpel(refs[0][same].y, 2 * x + b.x, 2 * y + b.y,
                                         refs[0][1 - same].y, 2 * x + ox, 2 * y + oy, cur, lp, 16);
                if (e < dp_err)
                  dp_err = e, dp_mv[0] = b.x, dp_mv[1] = b.y, dp_dmv[0] = dx, dp_dmv[1] = dy;
              }
          }
          if (dp_err < chosen && (frame ? dp_err < best[0].sad : true)) {
            dc.dual = true;
            dc.split = false;
            dc.mtype = 3;
            dc.mv[0][0] = dp_mv[0];
            dc.mv[0][1] = dp_mv[1];
            dc.dmv[0] = dp_dmv[0];
            dc.dmv[1] = dp_dmv[1];
            chosen = dp_err;
          }
        }
        // Dual prime in a frame picture predicts field by field: the field
        // threshold.
        const int check = !frame ? 1000 : fpfd ? 420 : (dc.mtype == 1 || dc.dual) ? 700 : 520;
        if (!(st->preset.option_bits & mve_opt_count_mode) && chosen >= check) {
          double S;
          if (dc.dual && frame) {
            // Each field: the average of the same-parity prediction and the
            // opposite-parity one.
            S = 0;
            for (int r = 0; r < 2; ++r) {
              const int mm = (r == 0) == tff ? 1 : 3;
              int ox, oy;
              dual_prime_vector(dc.mv[0][0], dc.mv[0][1], mm, r == 0 ? -1 : 1, dc.dmv, &ox, &oy);
              S += rt.ssd_bidir_halfpel(refs[0][0].y + r * lp, 2 * x + dc.mv[0][0], y + dc.mv[0][1],
                                        refs[0][0].y + (1 - r) * lp, 2 * x + ox, y + oy,
                                        src_y + r * lp + (y / 2) * fp2 + x, fp2, 8);
            }
          } else if (dc.dual) {
            const int same = ref_sel[0][0] == parity ? 0 : 1;
            int ox, oy;
            dual_prime_vector(dc.mv[0][0], dc.mv[0][1], 1, parity ? 1 : -1, dc.dmv, &ox, &oy);
            S = rt.ssd_bidir_halfpel(refs[0][same].y, 2 * x + dc.mv[0][0], 2 * y + dc.mv[0][1],
                                     refs[0][1 - same].y, 2 * x + ox, 2 * y + oy, cur, lp, 16);
          } else if (dc.split) {
            S = 0;
            for (int r = 0; r < 2; ++r)
              S += rt.ssd_halfpel(refs[0][hri[0][r]].y, 2 * x + hv[0][r].x,
                                  2 * (y + 8 * r) + hv[0][r].y, cur + 8 * r * lp, lp, 8);
          } else if (dc.mtype == 1) {
            S = 0;
            for (int r = 0; r < 2; ++r)
              S += rt.ssd_halfpel(field_ref(0, r), 2 * x + fv[0][r].x, y + fv[0][r].y,
                                  src_y + r * lp + (y / 2) * fp2 + x, fp2, 8);
          } else {
            S = rt.ssd_halfpel(fy, 2 * x + best[0].x, 2 * y + best[0].y, cur, lp, 16);
          }
          const double E = mb_energy(p, x, y);
          if (E < S && S > 2303) {
            dc.flags = kIntra;
            dc.mtype = 2;
            dc.split = false;
            dc.dual = false;
          } else {
            // The zero vector of the frame (or of the same-parity field).
            int zr = -1;
            for (int r = 0; r < nref[0]; ++r)
              if (frame || ref_sel[0][r] == parity) zr = r;
            if (zr >= 0) {
              const double Z = rt.ssd_halfpel(refs[0][zr].y, 2 * x, 2 * y, cur, lp, 16);
              if (5 * S >= 4 * Z || Z < 2304)
                dc.mv[0][0] = dc.mv[0][1] = 0, dc.ri[0] = zr, dc.mtype = 2, dc.split = false,
                dc.dual = false;
            }
          }
        }
      } else if (frame && !fpfd) {
        // Taken in the order bidirectional frame, bidirectional field,
        // forward frame, forward field, backward frame, backward field: a
        // mode wins when its error is below those of all later modes.
        const int big = 1 << 30;
        int e[6] = {big, big, big, big, best[1].sad, field_modes ? ferr[1] + 230 : big};
        if (use_fwd) {
          e[0] = rt.sad_bidir_halfpel(fy, 2 * x + best[0].x, 2 * y + best[0].y, by,
                                      2 * x + best[1].x, 2 * y + best[1].y, cur, lp, 16) -
                 16;
          e[2] = best[0].sad;
          if (field_modes) {
            int bif = 0;
            for (int r = 0; r < 2; ++r)
              bif += rt.sad_bidir_halfpel(field_ref(0, r), 2 * x + fv[0][r].x, y + fv[0][r].y,
                                          field_ref(1, r), 2 * x + fv[1][r].x, y + fv[1][r].y,
                                          src_y + r * lp + (y / 2) * fp2 + x, fp2, 8);
            e[1] = bif + 214;
            e[3] = ferr[0] + 230;
          }
        }
        int win = 5;
        for (int m = 0; m < 5; ++m) {
          bool below = true;
          for (int later = m + 1; later < 6; ++later) below &= e[m] < e[later];
          if (below) {
            win = m;
            break;
          }
        }
        static const int kFlags[6] = {kFwd | kBwd, kFwd | kBwd, kFwd, kFwd, kBwd, kBwd};
        dc.flags = kFlags[win];
        if (win & 1) {
          if (dc.flags & kFwd) use_field(0);
          if (dc.flags & kBwd) use_field(1);
        }
        if (dc.flags & kFwd) dc.mv[0][0] = best[0].x, dc.mv[0][1] = best[0].y;
        if (dc.flags & kBwd) dc.mv[1][0] = best[1].x, dc.mv[1][1] = best[1].y;
      } else if (!frame) {
        // B field pictures: 16x16 forward, backward, bidirectional - 16;
        // 16x8 forward and backward + 80 each, bidirectional 16x8 + 64.
        const int big = 1 << 30;
        int e[6] = {big, big, best[1].sad, big, big, split_modes ? herr[1] + 80 : big};
        if (use_fwd) {
          e[0] = rt.sad_bidir_halfpel(fy, 2 * x + best[0].x, 2 * y + best[0].y, by,
                                      2 * x + best[1].x, 2 * y + best[1].y, cur, lp, 16) -
                 16;
          e[1] = best[0].sad;
          if (split_modes) {
            int bi8 = 0;
            for (int r = 0; r < 2; ++r)
              bi8 += rt.sad_bidir_halfpel(refs[0][hri[0][r]].y, 2 * x + hv[0][r].x,
                                          2 * (y + 8 * r) + hv[0][r].y, refs[1][hri[1][r]].y,
                                          2 * x + hv[1][r].x, 2 * (y + 8 * r) + hv[1][r].y,
                                          cur + 8 * r * lp, lp, 8);
            e[3] = bi8 + 64;
            e[4] = herr[0] + 80;
          }
        }
        int win = 0;
        for (int m = 1; m < 6; ++m)
          if (e[m] < e[win]) win = m;
        static const int kFlags[6] = {kFwd | kBwd, kFwd, kBwd, kFwd | kBwd, kFwd, kBwd};
        dc.flags = kFlags[win];
        if (win >= 3) {
          if (dc.flags & kFwd) use_split(0);
          if (dc.flags & kBwd) use_split(1);
        }
        if (dc.flags & kFwd) dc.mv[0][0] = best[0].x, dc.mv[0][1] = best[0].y;
        if (dc.flags & kBwd) dc.mv[1][0] = best[1].x, dc.mv[1][1] = best[1].y;
        // The intra check with the squared error of the bidirectional
        // 16x16 prediction.
        if (use_fwd && !(st->preset.option_bits & mve_opt_count_mode)) {
          const double S = rt.ssd_bidir_halfpel(fy, 2 * x + best[0].x, 2 * y + best[0].y, by,
                                                2 * x + best[1].x, 2 * y + best[1].y, cur, lp, 16);
          if (mb_energy(p, x, y) < S && S > 2303) {
            dc.flags = kIntra;
            dc.split = false;
          }
        }
      } else {
        if (!use_fwd) {
          dc.flags = kBwd;
        } else {
          const int F = best[0].sad, Bk = best[1].sad;
          int Bi;
          if (!(best[0].x & best[0].y & 1) && !(best[1].x & best[1].y & 1)) {
            // With neither vector between four samples, every level's
            // measure rounds as the prediction does: the luma prediction is
            // made in place and measured there, and kept if it is chosen.
            const int mv[4] = {best[0].x, best[0].y, best[1].x, best[1].y};
            Bi = mpv_slots.luma_bi_sad(pred.y, fy, by, mv, cur, &at) - 16;
            bi_luma = true;
          } else {
            Bi = rt.sad_bidir_halfpel(fy, 2 * x + best[0].x, 2 * y + best[0].y, by,
                                      2 * x + best[1].x, 2 * y + best[1].y, cur, lp, 16) -
                 16;
          }
          if (F < Bi || Bk < Bi)
            dc.flags = Bk < F ? kBwd : kFwd;
          else
            dc.flags = kFwd | kBwd;
        }
        if (dc.flags & kFwd) dc.mv[0][0] = best[0].x, dc.mv[0][1] = best[0].y;
        if (dc.flags & kBwd) dc.mv[1][0] = best[1].x, dc.mv[1][1] = best[1].y;
      }
      for (int d = 0; d < 2; ++d) {
        if (!(dc.flags & (d ? kBwd : kFwd))) continue;
        if (dc.dual) {
          widen(d, 0, dc.mv[d][0]);
          widen(d, 1, dc.mv[d][1] * (frame ? 2 : 1));
        } else if (dc.mtype == 1 || dc.split) {
          // Field vertical components in frame pictures count twice.
          const int vy = dc.mtype == 1 ? 2 : 1;
          for (int r = 0; r < 2; ++r) {
            widen(d, 0, dc.fmv[d][r][0]);
            widen(d, 1, dc.fmv[d][r][1] * vy);
          }
        } else {
          widen(d, 0, dc.mv[d][0]);
          widen(d, 1, dc.mv[d][1]);
        }
      }
      // The prediction (intra macroblocks keep whatever is there).
      if (dc.flags & kIntra) continue;
      const mpv_planes f = refs[0][dc.ri[0]];
      const mpv_planes b = refs[1][dc.ri[1]];
      if (dc.dual) {
        if (frame) {
          auto fieldp = [&](const mpv_planes& pl, int par) {
            return mpv_planes{pl.y + par * lp, pl.cb + par * cp, pl.cr + par * cp};
          };
          for (int r = 0; r < 2; ++r) {
            const int mm = (r == 0) == tff ? 1 : 3;
            int ox, oy;
            dual_prime_vector(dc.mv[0][0], dc.mv[0][1], mm, r == 0 ? -1 : 1, dc.dmv, &ox, &oy);
            const mpv_planes dst = fieldp(pred, r), same = fieldp(refs[0][0], r),
                             opp = fieldp(refs[0][0], 1 - r);
            st->predict_bi(&dst, &same, dc.mv[0][0], dc.mv[0][1], &opp, ox, oy, 2 * lp, 2 * cp, 16,
                           8, x, y / 2);
          }
        } else {
          const int same = ref_sel[0][0] == parity ? 0 : 1;
          int ox, oy;
          dual_prime_vector(dc.mv[0][0], dc.mv[0][1], 1, parity ? 1 : -1, dc.dmv, &ox, &oy);
          st->predict_bi(&pred, &refs[0][same], dc.mv[0][0], dc.mv[0][1], &refs[0][1 - same], ox,
                         oy, lp, cp, 16, 16, x, y);
        }
        continue;
      }
      if (dc.split) {
        for (int r = 0; r < 2; ++r) {
          const mpv_planes rf = refs[0][dc.fsel[0][r]], rb = refs[1][dc.fsel[1][r]];
          if ((dc.flags & (kFwd | kBwd)) == (kFwd | kBwd))
            st->predict_bi(&pred, &rf, dc.fmv[0][r][0], dc.fmv[0][r][1], &rb, dc.fmv[1][r][0],
                           dc.fmv[1][r][1], lp, cp, 16, 8, x, y + 8 * r);
          else if (dc.flags & kFwd)
            st->predict(&pred, &rf, dc.fmv[0][r][0], dc.fmv[0][r][1], lp, cp, 16, 8, x, y + 8 * r);
          else
            st->predict(&pred, &rb, dc.fmv[1][r][0], dc.fmv[1][r][1], lp, cp, 16, 8, x, y + 8 * r);
        }
        continue;
      }
      if (dc.mtype == 1) {
        auto fieldp = [&](const mpv_planes& pl, int par) {
          return mpv_planes{pl.y + par * lp, pl.cb + par * cp, pl.cr + par * cp};
        };
        for (int r = 0; r < 2; ++r) {
          const mpv_planes dst = fieldp(pred, r);
          const mpv_planes rf = fieldp(f, dc.fsel[0][r]), rb = fieldp(b, dc.fsel[1][r]);
          if ((dc.flags & (kFwd | kBwd)) == (kFwd | kBwd))
            st->predict_bi(&dst, &rf, dc.fmv[0][r][0], dc.fmv[0][r][1], &rb, dc.fmv[1][r][0],
                           dc.fmv[1][r][1], 2 * lp, 2 * cp, 16, 8, x, y / 2);
          else if (dc.flags & kFwd)
            st->predict(&dst, &rf, dc.fmv[0][r][0], dc.fmv[0][r][1], 2 * lp, 2 * cp, 16, 8, x,
                        y / 2);
          else
            st->predict(&dst, &rb, dc.fmv[1][r][0], dc.fmv[1][r][1], 2 * lp, 2 * cp, 16, 8, x,
                        y / 2);
        }
        continue;
      }
      if (mb420) {
        // 4:2:0 macroblocks: the three planes in one call.
        if ((dc.flags & (kFwd | kBwd)) == (kFwd | kBwd))
          (bi_luma ? mpv_slots.mb_bi_chroma_420 : mpv_slots.mb_bi_420)(&pred, &f, &b, &dc.mv[0][0],
                                                                       &at);
        else if (dc.flags & kFwd)
          mpv_slots.mb_420(&pred, &f, dc.mv[0][0], dc.mv[0][1], &at);
        else
          mpv_slots.mb_420(&pred, &b, dc.mv[1][0], dc.mv[1][1], &at);
      } else if ((dc.flags & (kFwd | kBwd)) == (kFwd | kBwd))
        (bi_luma ? st->predict_bi_chroma : st->predict_bi)(&pred, &f, dc.mv[0][0], dc.mv[0][1], &b,
                                                           dc.mv[1][0], dc.mv[1][1], lp, cp, 16, 16,
                                                           x, y);
      else if (dc.flags & kFwd)
        st->predict(&pred, &f, dc.mv[0][0], dc.mv[0][1], lp, cp, 16, 16, x, y);
      else
        st->predict(&pred, &b, dc.mv[1][0], dc.mv[1][1], lp, cp, 16, 16, x, y);
    }
    std::copy(&lo[0][0], &lo[0][0] + 4, &row_bounds[size_t(my)].lo[0][0]);
    std::copy(&hi[0][0], &hi[0][0] + 4, &row_bounds[size_t(my)].hi[0][0]);
  };
  if (choose_early) {
    // The direction that waits for the coder's rows first. A row's choice
    // reads its vectors' reach in the reference and, for field, 16x8 and
    // dual-prime predictions, up to half as far again, plus margins: it
    // waits until the rows of twice the search range are reconstructed.
    int dirs[2], n = 0;
    if (waits >= 0 && (waits ? use_bwd : use_fwd)) dirs[n++] = waits;
    for (int d = 0; d < 2; ++d)
      if ((d ? use_bwd : use_fwd) && !(n && dirs[0] == d)) dirs[n++] = d;
    ReconRows* const recon = waits >= 0 ? p.rows : nullptr;
    const int reach = 2 * ry + 16;
    auto reads_ready = [&](int my) {
      return !recon || recon->done.load(std::memory_order_acquire) >=
                           std::min(recon->rows, rows_reached(my, reach));
    };
    if (!search_and_choose(st, searched, dirs, n, p.mb_rows, p.rows, search_direction, choose_row,
                           reads_ready))
      return;
  } else {
    run_rows(st, p.mb_rows, choose_row);
  }
  for (const Bounds& b : row_bounds)
    for (int d = 0; d < 2; ++d)
      for (int c = 0; c < 2; ++c) {
        lo[d][c] = std::min(lo[d][c], b.lo[d][c]);
        hi[d][c] = std::max(hi[d][c], b.hi[d][c]);
      }
  if (p.frame && use_fwd && tdist[0] > 0) {
    st->temporal = mf.v[0];
    st->temporal_dist = tdist[0];
  }
  for (int d = 0; d < 2; ++d)
    for (int c = 0; c < 2; ++c) p.fcode[d][c] = 15;
  if (use_fwd || p.type == kP)
    for (int c = 0; c < 2; ++c) p.fcode[0][c] = f_code_for(lo[0][c], hi[0][c]);
  if (use_bwd)
    for (int c = 0; c < 2; ++c) p.fcode[1][c] = f_code_for(lo[1][c], hi[1][c]);
  if (!st->mpeg2)
    for (int d = 0; d < 2; ++d) {
      if (p.fcode[d][0] == 15) continue;
      const int f = std::max(p.fcode[d][0], p.fcode[d][1]);
      p.fcode[d][0] = p.fcode[d][1] = f;
    }
}

}  // namespace mve
