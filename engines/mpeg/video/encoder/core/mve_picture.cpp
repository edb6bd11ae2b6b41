// Coding one picture: the prediction choice of each macroblock, the slice
// and macroblock layers, block quantisation and variable-length codes, and
// the reconstruction of reference pictures.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mve_motion.h"
#include "mve_state.h"
#include "mve_vlc.h"
#include "video/common/vlc_tables.h"

namespace mve {
namespace {

constexpr int kIntra = 0x01, kPattern = 0x02, kBwd = 0x04, kFwd = 0x08, kQuant = 0x10;

// The coded blocks of one macroblock: run-level lists (4-byte records) and
// the bits their codes take.
struct MbCoding {
  int cbp = 0;
  int coeff_bits = 0;
  int dct_type = 0;
  int dc_pred[3] = {};  // DC predictors after the macroblock (intra)
  uint8_t lists[12][66 * 4];
  int list_len[12] = {};
};

struct Pic {
  State* st;
  Slot* s;
  int type;
  const Planes* fwd;
  const Planes* bwd;
  Planes* recon;
  Planes* pred;
  bool reconstruct;
  int fpfd;
  int qst;
  int ivf;
  int alt;
  int fcode[2][2];
  int lp, cp;
  int W, H;
  bool frame = true;  // frame picture (else a field picture)
  int parity = 0;     // field pictures: 0 top, 1 bottom
  int mb_rows = 0;
  mpv_planes src{}, predp{}, recp{};
  // Candidate references per direction and the field_select of each.
  int nref[2] = {0, 0};
  mpv_planes ref[2][2] = {};
  int ref_sel[2][2] = {};
};

inline void put_code(BitWriter& bw, Code c) { bw.put(c.code, c.length); }

int dc_size(int v) {
  v = std::abs(v);
  int n = 0;
  while (v) ++n, v >>= 1;
  return n;
}

// Block positions (mirrors the decoder's block layout).
void block_at(const Pic& p, const mpv_planes& pl, int j, int x, int y, bool field_dct,
              uint8_t** out, int* pitch) {
  const int cf = p.st->chroma_format;
  if (j < 4) {
    if (field_dct) {
      *out = pl.y + (y + ((j >> 1) & 1)) * p.lp + (j & 1) * 8 + x;
      *pitch = 2 * p.lp;
    } else {
      *out = pl.y + (y + (j & 2) * 4) * p.lp + (j & 1) * 8 + x;
      *pitch = p.lp;
    }
    return;
  }
  int cx = cf == 3 ? x : x >> 1;
  int cy = cf == 1 ? y >> 1 : y;
  uint8_t* plane = (j & 1) ? pl.cr : pl.cb;
  if (field_dct && cf != 1) {
    *out = plane + (cy + ((j >> 1) & 1)) * p.cp + cx + (j & 8);
    *pitch = 2 * p.cp;
  } else {
    *out = plane + (cy + (j & 2) * 4) * p.cp + cx + (j & 8);
    *pitch = p.cp;
  }
}

inline void put_record(uint8_t* r, int run, int pos, int level) {
  r[0] = uint8_t(run);
  r[1] = uint8_t(pos);
  r[2] = uint8_t(level & 0xFF);
  r[3] = uint8_t((level >> 8) & 0xFF);
}

// Bits of one AC pair (sign included); first: the first coefficient of a
// non-intra block.
int pair_bits(const State* st, int table, int run, int level, bool first) {
  const int a = std::abs(level);
  if (first && run == 0 && a == 1) return 2;
  if (run < 32 && a <= 40) {
    Code c = vlc().dct[table][run][a];
    if (c.length) return c.length + 1;
  }
  if (st->mpeg2) return 24;
  return a <= 127 ? 20 : 28;
}

void write_pair(const State* st, BitWriter& bw, int table, int run, int level, bool first) {
  const int a = std::abs(level);
  if (first && run == 0 && a == 1) {
    bw.put(level < 0 ? 3u : 2u, 2);
    return;
  }
  if (run < 32 && a <= 40) {
    Code c = vlc().dct[table][run][a];
    if (c.length) {
      bw.put(c.code, c.length);
      bw.put(level < 0 ? 1 : 0, 1);
      return;
    }
  }
  bw.put(1, 6);  // escape 0000 01
  bw.put(uint32_t(run), 6);
  if (st->mpeg2) {
    bw.put(uint32_t(level) & 0xFFF, 12);
  } else if (level >= -127 && level <= 127) {
    bw.put(uint32_t(level) & 0xFF, 8);
  } else if (level > 127) {
    bw.put(0, 8);
    bw.put(uint32_t(level), 8);
  } else {
    bw.put(0x80, 8);
    bw.put(uint32_t(level + 256), 8);
  }
}

int clamp_level(const State* st, int level) {
  const int lim = st->mpeg2 ? 2047 : 255;
  return std::clamp(level, -lim, lim);
}

// Transforms and quantises the blocks of one macroblock. Intra: source
// samples; otherwise source minus the prediction in p.pred.
void code_blocks(const Pic& p, int x, int y, bool intra, bool field_dct, int scale, int limit,
                 const int dc_pred_in[3], MbCoding* mc) {
  State* st = p.st;
  const mve_routines& rt = mve_rt();
  const int a = int(std::lround(16384.0 / scale));
  const uint8_t* scan = scan_t(p.alt);
  alignas(16) int16_t blk[64];
  mc->cbp = 0;
  mc->coeff_bits = 0;
  mc->dct_type = field_dct ? 1 : 0;
  std::memcpy(mc->dc_pred, dc_pred_in, sizeof mc->dc_pred);
  const mpv_planes src = p.src;
  const mpv_planes prd = p.predp;
  const int table = intra && p.ivf ? 1 : 0;
  const int pshift = 7 - st->dc_precision;
  for (int j = 0; j < st->blocks; ++j) {
    uint8_t* sp;
    int pitch;
    block_at(p, src, j, x, y, field_dct, &sp, &pitch);
    uint8_t* rec = mc->lists[j];
    int n = 0;
    if (intra) {
      rt.fetch_intra_block(blk, sp, pitch);
      rt.fdct(blk);
      const int D = blk[0];
      const int dc = (D + (D < 0 ? -1 : 0) + (1 << (pshift - 1))) >> pshift;
      p.st->quant_intra(st->intra_inv_quant, blk, a);
      const int cc = j < 4 ? 0 : (j & 1) ? 2 : 1;
      const int diff = dc - mc->dc_pred[cc];
      mc->dc_pred[cc] = dc;
      const int size = dc_size(diff);
      mc->coeff_bits += (cc ? vlc().dc_chroma[size].length : vlc().dc_luma[size].length) + size;
      put_record(rec, 0, 0, dc);
      n = 1;
      int run = 0;
      for (int i = 1; i < limit; ++i) {
        int level = blk[scan[i]];
        if (!level) {
          ++run;
          continue;
        }
        level = clamp_level(st, level);
        put_record(rec + 4 * n++, run, scan[i], level);
        mc->coeff_bits += pair_bits(st, table, run, level, false);
        run = 0;
      }
      mc->coeff_bits += table ? 4 : 2;
      mc->cbp |= 1 << (st->blocks - 1 - j);
    } else {
      uint8_t* pp;
      int ppitch;
      block_at(p, prd, j, x, y, field_dct, &pp, &ppitch);
      // The prediction and the source share a layout, so the same offset
      // and pitch address both.
      rt.fetch_diff_block(blk, sp, pitch, pp);
      rt.fdct(blk);
      if (rt.block_exceeds(blk, (scale + 1) * 16)) {
        p.st->quant_inter(st->inter_inv_quant, blk, a);
        int run = 0;
        bool first = true;
        for (int i = 0; i < limit; ++i) {
          int level = blk[scan[i]];
          if (!level) {
            ++run;
            continue;
          }
          level = clamp_level(st, level);
          put_record(rec + 4 * n++, run, scan[i], level);
          mc->coeff_bits += pair_bits(st, 0, run, level, first);
          first = false;
          run = 0;
        }
      }
      if (n) {
        mc->coeff_bits += 2;
        mc->cbp |= 1 << (st->blocks - 1 - j);
      }
    }
    put_record(rec + 4 * n, 64, 0, 0);
    mc->list_len[j] = n;
  }
}

void write_blocks(const Pic& p, BitWriter& bw, bool intra, const MbCoding& mc,
                  const int dc_pred_in[3]) {
  const State* st = p.st;
  const int table = intra && p.ivf ? 1 : 0;
  int dcp[3] = {dc_pred_in[0], dc_pred_in[1], dc_pred_in[2]};
  for (int j = 0; j < st->blocks; ++j) {
    if (!(mc.cbp & (1 << (st->blocks - 1 - j)))) continue;
    const uint8_t* r = mc.lists[j];
    int i = 0;
    if (intra) {
      const int cc = j < 4 ? 0 : (j & 1) ? 2 : 1;
      const int dc = int16_t(r[2] | (r[3] << 8));
      const int diff = dc - dcp[cc];
      dcp[cc] = dc;
      const int size = dc_size(diff);
      put_code(bw, cc ? vlc().dc_chroma[size] : vlc().dc_luma[size]);
      if (size) bw.put(uint32_t(diff > 0 ? diff : diff + (1 << size) - 1), size);
      i = 1;
    }
    for (; i < mc.list_len[j]; ++i) {
      const uint8_t* q = r + 4 * i;
      write_pair(st, bw, table, q[0], int16_t(q[2] | (q[3] << 8)), !intra && i == 0);
    }
    if (table)
      bw.put(0x6, 4);
    else
      bw.put(0x2, 2);
  }
}

void reconstruct_mb(const Pic& p, int x, int y, bool intra, const MbCoding& mc, int scale) {
  State* st = p.st;
  alignas(16) int16_t blk[64];
  const mpv_planes rec = p.recp;
  const mpv_planes prd = p.predp;
  // Copy the prediction in first (predicted macroblocks).
  if (!intra) {
    for (int j = 0; j < st->blocks; ++j) {
      uint8_t *d, *s;
      int pitch;
      block_at(p, rec, j, x, y, false, &d, &pitch);
      block_at(p, prd, j, x, y, false, &s, &pitch);
      for (int r = 0; r < 8; ++r) std::memcpy(d + r * pitch, s + r * pitch, 8);
    }
  }
  for (int j = 0; j < st->blocks; ++j) {
    if (!(mc.cbp & (1 << (st->blocks - 1 - j)))) continue;
    uint8_t* d;
    int pitch;
    block_at(p, rec, j, x, y, mc.dct_type != 0, &d, &pitch);
    if (intra) {
      st->dequant_intra(st->intra_quant, blk, mc.lists[j], scale, 3 - st->dc_precision);
      mpv_slots.idct(blk);
      mpv_slots.put_block(d, pitch, blk);
    } else {
      st->dequant_inter(st->inter_quant, blk, mc.lists[j], scale);
      mpv_slots.idct(blk);
      mpv_slots.add_block(d, pitch, blk);
    }
  }
}

int motion_bits_component(int delta, int f) {
  const int r_size = f - 1;
  const int fv = 1 << r_size;
  const int lo = -16 * fv, hi = 16 * fv - 1, range = 32 * fv;
  if (delta < lo) delta += range;
  if (delta > hi) delta -= range;
  if (!delta) return vlc().motion[16].length;
  const int a = std::abs(delta);
  const int code = (a - 1) / fv + 1;
  return vlc().motion[16 + (delta < 0 ? -code : code)].length + r_size;
}

void write_motion_component(BitWriter& bw, int delta, int f) {
  const int r_size = f - 1;
  const int fv = 1 << r_size;
  const int lo = -16 * fv, hi = 16 * fv - 1, range = 32 * fv;
  if (delta < lo) delta += range;
  if (delta > hi) delta -= range;
  if (!delta) {
    put_code(bw, vlc().motion[16]);
    return;
  }
  const int a = std::abs(delta);
  const int code = (a - 1) / fv + 1;
  const int residual = (a - 1) % fv;
  put_code(bw, vlc().motion[16 + (delta < 0 ? -code : code)]);
  if (r_size) bw.put(uint32_t(residual), r_size);
}

// Prediction decision of one macroblock; writes the prediction into p.pred.
struct Decision {
  int flags = 0;  // kIntra, kFwd, kBwd (kFwd with a zero vector = "no MC")
  int mv[2][2] = {};
  int ri[2] = {};  // chosen reference candidate per direction
  // Frame pictures: motion type 2 frame, 1 field; with field motion a
  // vector (vertical in field lines) and a field select per field.
  int mtype = 2;
  int fmv[2][2][2] = {};  // [direction][field][x, y]
  int fsel[2][2] = {};    // [direction][field]
  // Field pictures: 16x8 prediction, a vector for each half (fmv) from the
  // reference candidate fsel (an index into the picture's references).
  bool split = false;
  // Dual prime (P pictures next to their reference): the base vector in
  // mv[0] (field lines) and the differential vector.
  bool dual = false;
  int dmv[2] = {};
};

// The opposite-parity vector of dual prime.
inline void dual_prime_vector(int mvx, int mvy, int m, int e, const int* dmv, int* ox, int* oy) {
  *ox = ((mvx * m + (mvx > 0)) >> 1) + dmv[0];
  *oy = ((mvy * m + (mvy > 0)) >> 1) + e + dmv[1];
}

// Writes the vectors of one direction and updates the predictors
// (pmv[field][direction][component]); counts the bits when bw is null.
int motion_vectors(const Pic& p, BitWriter* bw, const Decision& d, int dir, int pmv[2][2][2]);

double mb_energy(const Pic& p, int x, int y) {
  const uint8_t* s = p.src.y + y * p.lp + x;
  double sum = 0, sq = 0;
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) {
      int v = s[r * p.lp + c];
      sum += v;
      sq += v * v;
    }
  return sq - sum * sum / 256.0;
}

struct MotionField {
  std::vector<Vector> v[2];
};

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
  // The error of vector v of macroblock i against reference candidate r,
  // or -1 when v would leave the reference plane.
  auto error_at = [&](int i, int r, int d, const Vector& v) {
    const int x = (i % st->mb_w) * 16, y = (i / st->mb_w) * 16;
    const int hx = 2 * x + v.x, hy = 2 * y + v.y;
    if (hx < 0 || hy < 0 || hx > 2 * (p.W - 16) || hy > 2 * (p.H - 16)) return -1;
    return rt.sad_halfpel(p.ref[d][r].y, hx, hy, p.src.y + y * p.lp + x, p.lp, 16);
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
  const int tdist[2] = {st->fwd_number >= 0 ? p.s->number - st->fwd_number : 0,
                        st->bwd_number >= 0 ? p.s->number - st->bwd_number : 0};
  // A P picture several pictures from its reference with no earlier
  // vectors at hand: one step of the telescopic chain, the picture just
  // before it (in its group), gives the starting vectors, scaled.
  if (p.frame && p.type == kP && tdist[0] > 1 && !(st->preset.option_bits & mve_opt_no_temporal) &&
      (st->temporal_dist == 0 || int(st->temporal.size()) != count)) {
    const Slot* before = nullptr;
    for (const GroupPic& g : st->group)
      if (g.slot->number == p.s->number - 1) before = g.slot;
    if (before) {
      SearchPlane sp{before->src.y, p.src.y, p.lp, p.W, p.H, rx, ry};
      std::vector<Vector> step(static_cast<size_t>(count));
      for (int my = 0; my < p.mb_rows; ++my)
        for (int mx = 0; mx < st->mb_w; ++mx) {
          const int i = my * st->mb_w + mx;
          Vector cand[2];
          int n = 0;
          if (mx > 0) cand[n++] = step[size_t(i - 1)];
          if (my > 0) cand[n++] = step[size_t(i - st->mb_w)];
          step[size_t(i)] = search_block(sp, mx * 16, my * 16, cand, n, window, stop, false);
        }
      st->temporal = std::move(step);
      st->temporal_dist = 1;
    }
  }
  const bool temporal = p.frame && !(st->preset.option_bits & mve_opt_no_temporal) &&
                        st->temporal_dist > 0 && int(st->temporal.size()) == count;
  for (int my = 0; my < p.mb_rows; ++my) {
    for (int mx = 0; mx < st->mb_w; ++mx) {
      const int i = my * st->mb_w + mx, x = mx * 16, y = my * 16;
      for (int d = 0; d < 2; ++d) {
        if ((d == 0 && !use_fwd) || (d == 1 && !use_bwd)) continue;
        Vector cand[4];
        int n = 0;
        auto& f = mf.v[size_t(d)];
        if (mx > 0) cand[n++] = f[size_t(i - 1)];
        if (my > 0) cand[n++] = f[size_t(i - st->mb_w)];
        if (my > 0 && mx + 1 < st->mb_w) cand[n++] = f[size_t(i - st->mb_w + 1)];
        // The same macroblock's vector in the last picture searched forward,
        // scaled by the picture distance (backward: turned round).
        if (temporal && tdist[d]) {
          const Vector& t = st->temporal[size_t(i)];
          cand[n++] =
              Vector{t.x * tdist[d] / st->temporal_dist, t.y * tdist[d] / st->temporal_dist, 0};
        }
        Vector best;
        for (int r = 0; r < p.nref[d]; ++r) {
          SearchPlane sp{p.ref[d][r].y, p.src.y, p.lp, p.W, p.H, rx, ry};
          Vector v = search_block(sp, x, y, cand, n, window, stop, halfpel);
          if (r == 0 || v.sad < best.sad) best = v, ri_of[d][size_t(i)] = r;
          if (!p.frame && d == 0 && p.ref_sel[0][r] == p.parity) same_par[size_t(i)] = v;
        }
        f[size_t(i)] = best;
      }
    }
    // An extra right-to-left round over the row.
    if (rtl)
      for (int d = 0; d < 2; ++d)
        if ((d == 0 && use_fwd) || (d == 1 && use_bwd))
          for (int mx = st->mb_w - 2; mx >= 0; --mx)
            adopt(d, my * st->mb_w + mx, my * st->mb_w + mx + 1);
  }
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
  for (int my = 0; my < p.mb_rows; ++my)
    for (int mx = 0; mx < st->mb_w; ++mx) {
      const int i = my * st->mb_w + mx, x = mx * 16, y = my * 16;
      Vector best[2] = {mf.v[0][size_t(i)], mf.v[1][size_t(i)]};
      int best_ri[2] = {ri_of[0][size_t(i)], ri_of[1][size_t(i)]};
      Decision& dc = dec[size_t(i)];
      dc.ri[0] = best_ri[0];
      dc.ri[1] = best_ri[1];
      const uint8_t* cur = p.src.y + y * p.lp + x;
      const uint8_t* fy = p.ref[0][best_ri[0]].y;
      const uint8_t* by = p.ref[1][best_ri[1]].y;
      // Field prediction in frame pictures: each field of the macroblock
      // (16x8 in field lines) from the better field of the reference.
      const bool field_modes = p.frame && !p.fpfd && !(st->preset.option_bits & mve_opt_no_16x8);
      Vector fv[2][2];
      int fs[2][2] = {}, ferr[2] = {1 << 29, 1 << 29};
      const int fp2 = 2 * p.lp;
      if (field_modes) {
        for (int d = 0; d < 2; ++d) {
          if ((d == 0 && !use_fwd) || (d == 1 && !use_bwd)) continue;
          ferr[d] = 0;
          for (int r = 0; r < 2; ++r) {
            const Vector seed{best[d].x, best[d].y / 2, 0};
            for (int sel = 0; sel < 2; ++sel) {
              SearchPlane sp{
                  p.ref[d][0].y + sel * p.lp, p.src.y + r * p.lp, fp2, p.W, p.H / 2, rx, ry / 2, 8};
              Vector v =
                  search_block(sp, x, y / 2, &seed, 1, window, st->preset.stop_16x8, halfpel);
              if (sel == 0 || v.sad < fv[d][r].sad) fv[d][r] = v, fs[d][r] = sel;
            }
            ferr[d] += fv[d][r].sad;
          }
        }
      }
      auto field_ref = [&](int d, int r) { return p.ref[d][0].y + fs[d][r] * p.lp; };
      auto use_field = [&](int d) {
        dc.mtype = 1;
        for (int r = 0; r < 2; ++r) {
          dc.fmv[d][r][0] = fv[d][r].x;
          dc.fmv[d][r][1] = fv[d][r].y;
          dc.fsel[d][r] = fs[d][r];
        }
      };
      // 16x8 prediction in field pictures: each half from the better
      // reference field.
      const bool split_modes = !p.frame && !(st->preset.option_bits & mve_opt_no_16x8);
      Vector hv[2][2];
      int hri[2][2] = {}, herr[2] = {1 << 29, 1 << 29};
      if (split_modes) {
        for (int d = 0; d < 2; ++d) {
          if ((d == 0 && !use_fwd) || (d == 1 && !use_bwd)) continue;
          herr[d] = 0;
          for (int r = 0; r < 2; ++r) {
            for (int k = 0; k < p.nref[d]; ++k) {
              SearchPlane sp{p.ref[d][k].y, p.src.y, p.lp, p.W, p.H, rx, ry, 8};
              Vector v = search_block(sp, x, y + 8 * r, &best[d], 1, window, st->preset.stop_16x8,
                                      halfpel);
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
        int chosen = best[0].sad;
        if (field_modes && ferr[0] + 230 < best[0].sad) use_field(0), chosen = ferr[0];
        if (split_modes && herr[0] + 80 < chosen) use_split(0), chosen = herr[0];
        // Dual prime, when the reference is the picture just before.
        if (tdist[0] == 1 && !(st->preset.option_bits & mve_opt_no_16x8)) {
          int dp_err = 1 << 29, dp_mv[2] = {}, dp_dmv[2] = {};
          auto inside = [&](int hx, int hy, int rows, int h) {
            return hx >= 0 && hy >= 0 && hx <= 2 * (p.W - 16) && hy <= 2 * (h - rows);
          };
          if (p.frame && !p.fpfd) {
            // Base vectors: the same-parity field vectors (with option 0x40
            // only the one of the field with the smaller error).
            std::vector<Vector> bases;
            for (int r = 0; r < 2; ++r)
              if (fs[0][r] == r) bases.push_back(fv[0][r]);
            if ((st->preset.option_bits & mve_opt_dp_best_only) && bases.size() == 2)
              bases.erase(bases.begin() + (fv[0][0].sad <= fv[0][1].sad ? 1 : 0));
            for (const Vector& b : bases)
              for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                  const int dm[2] = {dx, dy};
                  int e = 0;
                  bool ok = true;
                  for (int f = 0; f < 2 && ok; ++f) {
                    const int mm = (f == 0) == p.s->tff ? 1 : 3;
                    int ox, oy;
                    dual_prime_vector(b.x, b.y, mm, f == 0 ? -1 : 1, dm, &ox, &oy);
                    ok = inside(2 * x + b.x, y + b.y, 8, p.H / 2) &&
                         inside(2 * x + ox, y + oy, 8, p.H / 2);
                    if (ok)
                      e += rt.sad_bidir_halfpel(p.ref[0][0].y + f * p.lp, 2 * x + b.x, y + b.y,
                                                p.ref[0][0].y + (1 - f) * p.lp, 2 * x + ox, y + oy,
                                                p.src.y + f * p.lp + (y / 2) * fp2 + x, fp2, 8);
                  }
                  if (ok && e < dp_err)
                    dp_err = e, dp_mv[0] = b.x, dp_mv[1] = b.y, dp_dmv[0] = dx, dp_dmv[1] = dy;
                }
          } else if (!p.frame && p.nref[0] == 2) {
            const int same = p.ref_sel[0][0] == p.parity ? 0 : 1;
            const Vector& b = same_par[size_t(i)];
            for (int dy = -1; dy <= 1; ++dy)
              for (int dx = -1; dx <= 1; ++dx) {
                const int dm[2] = {dx, dy};
                int ox, oy;
                dual_prime_vector(b.x, b.y, 1, p.parity ? 1 : -1, dm, &ox, &oy);
                if (!inside(2 * x + b.x, 2 * y + b.y, 16, p.H) ||
                    !inside(2 * x + ox, 2 * y + oy, 16, p.H))
                  continue;
                const int e = rt.sad_bidir_halfpel(p.ref[0][same].y, 2 * x + b.x, 2 * y + b.y,
                                                   p.ref[0][1 - same].y, 2 * x + ox, 2 * y + oy,
                                                   cur, p.lp, 16);
                if (e < dp_err)
                  dp_err = e, dp_mv[0] = b.x, dp_mv[1] = b.y, dp_dmv[0] = dx, dp_dmv[1] = dy;
              }
          }
          if (dp_err < chosen && (p.frame ? dp_err < best[0].sad : true)) {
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
        const int check = !p.frame ? 1000 : p.fpfd ? 420 : dc.mtype == 1 ? 700 : 520;
        // (dual prime is kept without the squared-error checks)
        if (!dc.dual && !(st->preset.option_bits & mve_opt_count_mode) && chosen >= check) {
          double S;
          if (dc.split) {
            S = 0;
            for (int r = 0; r < 2; ++r)
              S += rt.ssd_halfpel(p.ref[0][hri[0][r]].y, 2 * x + hv[0][r].x,
                                  2 * (y + 8 * r) + hv[0][r].y, cur + 8 * r * p.lp, p.lp, 8);
          } else if (dc.mtype == 1) {
            S = 0;
            for (int r = 0; r < 2; ++r)
              S += rt.ssd_halfpel(field_ref(0, r), 2 * x + fv[0][r].x, y + fv[0][r].y,
                                  p.src.y + r * p.lp + (y / 2) * fp2 + x, fp2, 8);
          } else {
            S = rt.ssd_halfpel(fy, 2 * x + best[0].x, 2 * y + best[0].y, cur, p.lp, 16);
          }
          const double E = mb_energy(p, x, y);
          if (E < S && S > 2303) {
            dc.flags = kIntra;
            dc.mtype = 2;
            dc.split = false;
          } else {
            // The zero vector of the frame (or of the same-parity field).
            int zr = -1;
            for (int r = 0; r < p.nref[0]; ++r)
              if (p.frame || p.ref_sel[0][r] == p.parity) zr = r;
            if (zr >= 0) {
              const double Z = rt.ssd_halfpel(p.ref[0][zr].y, 2 * x, 2 * y, cur, p.lp, 16);
              if (5 * S >= 4 * Z || Z < 2304)
                dc.mv[0][0] = dc.mv[0][1] = 0, dc.ri[0] = zr, dc.mtype = 2, dc.split = false;
            }
          }
        }
      } else if (p.frame && !p.fpfd) {
        // Taken in the order bidirectional frame, bidirectional field,
        // forward frame, forward field, backward frame, backward field: a
        // mode wins when its error is below those of all later modes.
        const int big = 1 << 30;
        int e[6] = {big, big, big, big, best[1].sad, field_modes ? ferr[1] + 230 : big};
        if (use_fwd) {
          e[0] = rt.sad_bidir_halfpel(fy, 2 * x + best[0].x, 2 * y + best[0].y, by,
                                      2 * x + best[1].x, 2 * y + best[1].y, cur, p.lp, 16) -
                 16;
          e[2] = best[0].sad;
          if (field_modes) {
            int bif = 0;
            for (int r = 0; r < 2; ++r)
              bif += rt.sad_bidir_halfpel(field_ref(0, r), 2 * x + fv[0][r].x, y + fv[0][r].y,
                                          field_ref(1, r), 2 * x + fv[1][r].x, y + fv[1][r].y,
                                          p.src.y + r * p.lp + (y / 2) * fp2 + x, fp2, 8);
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
      } else if (!p.frame) {
        // B field pictures: 16x16 forward, backward, bidirectional - 16;
        // 16x8 forward and backward + 80 each, bidirectional 16x8 + 64.
        const int big = 1 << 30;
        int e[6] = {big, big, best[1].sad, big, big, split_modes ? herr[1] + 80 : big};
        if (use_fwd) {
          e[0] = rt.sad_bidir_halfpel(fy, 2 * x + best[0].x, 2 * y + best[0].y, by,
                                      2 * x + best[1].x, 2 * y + best[1].y, cur, p.lp, 16) -
                 16;
          e[1] = best[0].sad;
          if (split_modes) {
            int bi8 = 0;
            for (int r = 0; r < 2; ++r)
              bi8 += rt.sad_bidir_halfpel(p.ref[0][hri[0][r]].y, 2 * x + hv[0][r].x,
                                          2 * (y + 8 * r) + hv[0][r].y, p.ref[1][hri[1][r]].y,
                                          2 * x + hv[1][r].x, 2 * (y + 8 * r) + hv[1][r].y,
                                          cur + 8 * r * p.lp, p.lp, 8);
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
      } else {
        if (!use_fwd) {
          dc.flags = kBwd;
        } else {
          const int F = best[0].sad, Bk = best[1].sad;
          const int Bi = rt.sad_bidir_halfpel(fy, 2 * x + best[0].x, 2 * y + best[0].y, by,
                                              2 * x + best[1].x, 2 * y + best[1].y, cur, p.lp, 16) -
                         16;
          if (F < Bi || Bk < Bi)
            dc.flags = Bk < F ? kBwd : kFwd;
          else
            dc.flags = kFwd | kBwd;
        }
        if (dc.flags & kFwd) dc.mv[0][0] = best[0].x, dc.mv[0][1] = best[0].y;
        if (dc.flags & kBwd) dc.mv[1][0] = best[1].x, dc.mv[1][1] = best[1].y;
      }
      for (int d = 0; d < 2; ++d)
        if (dc.flags & (d ? kBwd : kFwd))
          for (int c = 0; c < 2; ++c) {
            if (dc.dual) {
              const int v = dc.mv[d][c] * (c && p.frame ? 2 : 1);
              lo[d][c] = std::min(lo[d][c], v);
              hi[d][c] = std::max(hi[d][c], v);
            } else if (dc.mtype == 1 || dc.split) {
              // Field vertical components in frame pictures count twice.
              for (int r = 0; r < 2; ++r) {
                const int v = dc.fmv[d][r][c] * (c && dc.mtype == 1 ? 2 : 1);
                lo[d][c] = std::min(lo[d][c], v);
                hi[d][c] = std::max(hi[d][c], v);
              }
            } else {
              lo[d][c] = std::min(lo[d][c], dc.mv[d][c]);
              hi[d][c] = std::max(hi[d][c], dc.mv[d][c]);
            }
          }
      // The prediction (intra macroblocks keep whatever is there).
      if (dc.flags & kIntra) continue;
      const mpv_planes f = p.ref[0][dc.ri[0]];
      const mpv_planes b = p.ref[1][dc.ri[1]];
      if (dc.dual) {
        if (p.frame) {
          auto fieldp = [&](const mpv_planes& pl, int par) {
            return mpv_planes{pl.y + par * p.lp, pl.cb + par * p.cp, pl.cr + par * p.cp};
          };
          for (int r = 0; r < 2; ++r) {
            const int mm = (r == 0) == p.s->tff ? 1 : 3;
            int ox, oy;
            dual_prime_vector(dc.mv[0][0], dc.mv[0][1], mm, r == 0 ? -1 : 1, dc.dmv, &ox, &oy);
            const mpv_planes dst = fieldp(pred, r), same = fieldp(p.ref[0][0], r),
                             opp = fieldp(p.ref[0][0], 1 - r);
            st->predict_bi(&dst, &same, dc.mv[0][0], dc.mv[0][1], &opp, ox, oy, 2 * p.lp, 2 * p.cp,
                           16, 8, x, y / 2);
          }
        } else {
          const int same = p.ref_sel[0][0] == p.parity ? 0 : 1;
          int ox, oy;
          dual_prime_vector(dc.mv[0][0], dc.mv[0][1], 1, p.parity ? 1 : -1, dc.dmv, &ox, &oy);
          st->predict_bi(&pred, &p.ref[0][same], dc.mv[0][0], dc.mv[0][1], &p.ref[0][1 - same], ox,
                         oy, p.lp, p.cp, 16, 16, x, y);
        }
        continue;
      }
      if (dc.split) {
        for (int r = 0; r < 2; ++r) {
          const mpv_planes rf = p.ref[0][dc.fsel[0][r]], rb = p.ref[1][dc.fsel[1][r]];
          if ((dc.flags & (kFwd | kBwd)) == (kFwd | kBwd))
            st->predict_bi(&pred, &rf, dc.fmv[0][r][0], dc.fmv[0][r][1], &rb, dc.fmv[1][r][0],
                           dc.fmv[1][r][1], p.lp, p.cp, 16, 8, x, y + 8 * r);
          else if (dc.flags & kFwd)
            st->predict(&pred, &rf, dc.fmv[0][r][0], dc.fmv[0][r][1], p.lp, p.cp, 16, 8, x,
                        y + 8 * r);
          else
            st->predict(&pred, &rb, dc.fmv[1][r][0], dc.fmv[1][r][1], p.lp, p.cp, 16, 8, x,
                        y + 8 * r);
        }
        continue;
      }
      if (dc.mtype == 1) {
        auto fieldp = [&](const mpv_planes& pl, int par) {
          return mpv_planes{pl.y + par * p.lp, pl.cb + par * p.cp, pl.cr + par * p.cp};
        };
        for (int r = 0; r < 2; ++r) {
          const mpv_planes dst = fieldp(pred, r);
          const mpv_planes rf = fieldp(f, dc.fsel[0][r]), rb = fieldp(b, dc.fsel[1][r]);
          if ((dc.flags & (kFwd | kBwd)) == (kFwd | kBwd))
            st->predict_bi(&dst, &rf, dc.fmv[0][r][0], dc.fmv[0][r][1], &rb, dc.fmv[1][r][0],
                           dc.fmv[1][r][1], 2 * p.lp, 2 * p.cp, 16, 8, x, y / 2);
          else if (dc.flags & kFwd)
            st->predict(&dst, &rf, dc.fmv[0][r][0], dc.fmv[0][r][1], 2 * p.lp, 2 * p.cp, 16, 8, x,
                        y / 2);
          else
            st->predict(&dst, &rb, dc.fmv[1][r][0], dc.fmv[1][r][1], 2 * p.lp, 2 * p.cp, 16, 8, x,
                        y / 2);
        }
        continue;
      }
      if ((dc.flags & (kFwd | kBwd)) == (kFwd | kBwd))
        st->predict_bi(&pred, &f, dc.mv[0][0], dc.mv[0][1], &b, dc.mv[1][0], dc.mv[1][1], p.lp,
                       p.cp, 16, 16, x, y);
      else if (dc.flags & kFwd)
        st->predict(&pred, &f, dc.mv[0][0], dc.mv[0][1], p.lp, p.cp, 16, 16, x, y);
      else
        st->predict(&pred, &b, dc.mv[1][0], dc.mv[1][1], p.lp, p.cp, 16, 16, x, y);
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

// Header bits of a coded (not skipped) macroblock besides the address.
int mb_header_bits(const Pic& p, int flags, int cbp, const Decision& dc, const int pmv_in[2][2][2],
                   bool quant_change) {
  const State* st = p.st;
  int type_flags = flags | (cbp ? kPattern : 0) | (quant_change ? kQuant : 0);
  if (p.type == kP && !(type_flags & (kIntra | kPattern | kFwd))) type_flags |= kFwd;
  int bits = vlc().mb_type[p.type][type_flags].length;
  const bool dir = type_flags & (kFwd | kBwd);
  if (dir && !p.fpfd) bits += 2;
  if (p.frame && !p.fpfd && (cbp || (flags & kIntra))) bits += 1;
  if (quant_change) bits += 5;
  int pmv[2][2][2];
  std::memcpy(pmv, pmv_in, sizeof pmv);
  for (int d = 0; d < 2; ++d)
    if (type_flags & (d ? kBwd : kFwd)) bits += motion_vectors(p, nullptr, dc, d, pmv);
  if (cbp && !(flags & kIntra)) {
    bits += vlc().cbp[st->blocks == 6 ? cbp : cbp >> (st->blocks - 6)].length;
    bits += st->blocks - 6;
  }
  (void)st;
  return bits;
}

int motion_vectors(const Pic& p, BitWriter* bw, const Decision& d, int dir, int pmv[2][2][2]) {
  int bits = 0;
  auto component = [&](int delta, int f) {
    if (bw)
      write_motion_component(*bw, delta, f);
    else
      bits += motion_bits_component(delta, f);
  };
  if (p.frame && d.mtype == 1) {
    // Field vectors in a frame picture: the vertical predictor is half the
    // frame-line value, and the stored value twice the field-line vector.
    for (int r = 0; r < 2; ++r) {
      if (bw) bw->put(uint32_t(d.fsel[dir][r]), 1);
      ++bits;
      component(d.fmv[dir][r][0] - pmv[r][dir][0], p.fcode[dir][0]);
      component(d.fmv[dir][r][1] - (pmv[r][dir][1] >> 1), p.fcode[dir][1]);
      pmv[r][dir][0] = d.fmv[dir][r][0];
      pmv[r][dir][1] = d.fmv[dir][r][1] * 2;
    }
    return bits;
  }
  if (d.dual) {
    auto dmv_code = [&](int v) {
      if (bw) {
        if (!v)
          bw->put(0, 1);
        else
          bw->put(v > 0 ? 2u : 3u, 2);
      }
      bits += v ? 2 : 1;
    };
    component(d.mv[dir][0] - pmv[0][dir][0], p.fcode[dir][0]);
    dmv_code(d.dmv[0]);
    component(d.mv[dir][1] - (p.frame ? pmv[0][dir][1] >> 1 : pmv[0][dir][1]), p.fcode[dir][1]);
    dmv_code(d.dmv[1]);
    pmv[0][dir][0] = pmv[1][dir][0] = d.mv[dir][0];
    pmv[0][dir][1] = pmv[1][dir][1] = d.mv[dir][1] * (p.frame ? 2 : 1);
    return bits;
  }
  if (!p.frame && d.split) {
    for (int r = 0; r < 2; ++r) {
      if (bw) bw->put(uint32_t(p.ref_sel[dir][d.fsel[dir][r]]), 1);
      ++bits;
      for (int c = 0; c < 2; ++c) {
        component(d.fmv[dir][r][c] - pmv[r][dir][c], p.fcode[dir][c]);
        pmv[r][dir][c] = d.fmv[dir][r][c];
      }
    }
    return bits;
  }
  if (!p.frame) {
    if (bw) bw->put(uint32_t(p.ref_sel[dir][d.ri[dir]]), 1);
    ++bits;
  }
  for (int c = 0; c < 2; ++c) {
    component(d.mv[dir][c] - pmv[0][dir][c], p.fcode[dir][c]);
    pmv[0][dir][c] = pmv[1][dir][c] = d.mv[dir][c];
  }
  return bits;
}

}  // namespace

int64_t code_picture(State* st, GroupPic* gp, int field, int type, const Planes* fwd,
                     const Planes* bwd, Planes* recon, OutRecord* rec, bool reconstruct) {
  Slot* s = gp->slot;
  Pic p{};
  p.st = st;
  p.s = s;
  p.type = type;
  p.fwd = fwd;
  p.bwd = bwd;
  p.recon = recon;
  p.pred = &st->scratch;
  p.reconstruct = reconstruct;
  const int ls = st->pub.luma_stride, cs = st->pub.chroma_stride;
  p.frame = !s->field_pic;
  // A field-coded frame codes the top field first when top_field_first is 1.
  p.parity = p.frame ? 0 : ((field == 0) == s->tff ? 0 : 1);
  const int structure = p.frame ? 3 : p.parity ? 2 : 1;
  const int k = p.frame ? 1 : 2;
  p.lp = ls * k;
  p.cp = cs * k;
  p.W = ls;
  p.H = st->pub.luma_rows / k;
  p.mb_rows = st->mb_h / k;
  st->pic_mbs = p.mb_rows * st->mb_w;
  auto field_of = [&](const Planes& pl, int par) {
    return mpv_planes{pl.y + par * ls, pl.cb + par * cs, pl.cr + par * cs};
  };
  p.src = field_of(s->src, p.parity);
  p.predp = field_of(st->scratch, p.parity);
  p.recp = field_of(*recon, p.parity);
  if (p.frame) {
    if (fwd) p.nref[0] = 1, p.ref[0][0] = fwd->mpv();
    if (bwd) p.nref[1] = 1, p.ref[1][0] = bwd->mpv();
  } else if (type == kP && field == 1) {
    // Second field: the first field of this frame, and the same-parity
    // field of the previous reference frame when the frame is a P frame.
    int n = 0;
    if (fwd && s->type == kP) p.ref[0][n] = field_of(*fwd, p.parity), p.ref_sel[0][n++] = p.parity;
    p.ref[0][n] = field_of(*recon, 1 - p.parity), p.ref_sel[0][n++] = 1 - p.parity;
    p.nref[0] = n;
  } else {
    for (int d = 0; d < 2; ++d) {
      const Planes* r = d ? bwd : fwd;
      if (!r) continue;
      p.nref[d] = 2;
      for (int par = 0; par < 2; ++par) p.ref[d][par] = field_of(*r, par), p.ref_sel[d][par] = par;
    }
  }
  // frame_pred_frame_dct: the picture's own choice, or the node's value.
  p.fpfd = st->frame_pred_frame_dct >= 0 ? st->frame_pred_frame_dct : s->fpfd;
  if (!p.frame) p.fpfd = 0;
  if (!st->mpeg2) p.fpfd = 1;
  p.alt = s->alternate_scan ? 1 : 0;

  std::vector<Decision> dec;
  if (type == kI) {
    dec.assign(size_t(st->pic_mbs), Decision{kIntra, {}, {}});
    for (auto& r : p.fcode) r[0] = r[1] = 15;
  } else {
    decide_picture(p, dec);
  }

  BitWriter& bw = st->bw;
  const BitWriter::Mark pic_mark = bw.mark();
  const int64_t rec_start_bit = int64_t(rec->start) * 8;
  const uint32_t flags_before = rec->flags;
  const mve_routines& rt = mve_rt();
  MbCoding mc, mc2;
  int64_t bits = 0;
  size_t stuffing_at = 0;
  // intra_vlc_format of an I picture: the node's value, or 1; with option
  // 0x800 (outside forced and output-less passes) the picture is coded both
  // ways on its first try and the smaller wins (0 only when strictly
  // smaller). Other pictures keep the value of the last I picture.
  const bool try_both = type == kI && st->mpeg2 && st->intra_vlc_format < 0 &&
                        (st->preset.option_bits & mve_opt_try_intra_vlc) && !st->forced_pass &&
                        st->output_pass;
  int ivf = type == kI ? (st->intra_vlc_format >= 0 ? st->intra_vlc_format : (st->mpeg2 ? 1 : 0))
                       : st->last_intra_vlc;
  auto code_slices = [&](int intra_vlc) -> int64_t {
    bw.restore(pic_mark);
    rec->flags = flags_before;
    rate_start_picture(st, gp, field, type, s);
    aq_weights(st, s, &st->aq_weight);
    p.qst = st->rc.q_scale_type;
    p.ivf = intra_vlc;
    if (!st->mpeg2) p.ivf = 0, p.qst = 0, p.alt = 0;
    write_picture_header(st, s, type, structure, p.fcode, p.fpfd, p.qst, p.ivf, p.alt, rec);
    bw.align();
    stuffing_at = bw.byte_size();
    int last_scale = 0;
    for (int my = 0; my < p.mb_rows; ++my) {
      const int64_t b = bw.bit_count() - rec_start_bit;
      int slice_scale = rate_mb_quant(st, my * st->mb_w, b, false, nullptr);
      if (st->mpeg2 && st->height > 2800) {
        bw.start_code(0x101 + uint32_t(my % 128));
        bw.put(uint32_t(my / 128), 3);
      } else {
        bw.start_code(0x101 + uint32_t(my));
      }
      bw.put(uint32_t(quant_code(p.qst, slice_scale)), 5);
      bw.put(0, 1);
      last_scale = slice_scale;
      int dc_pred[3] = {0, 0, 0};
      int pmv[2][2][2] = {};
      int skipped = 0;
      int prev_flags = 0, prev_mv[2][2] = {}, prev_ri[2] = {}, prev_mtype = 2;
      bool prev_split = false;
      for (int mx = 0; mx < st->mb_w; ++mx) {
        const int i = my * st->mb_w + mx, x = mx * 16, y = my * 16;
        const int64_t bm = bw.bit_count() - rec_start_bit;
        int used;
        const int scale = rate_mb_quant(st, i, bm, true, &used);
        const int limit = st->rc.coeff_limit;
        Decision d = dec[size_t(i)];
        bool intra = d.flags & kIntra;
        bool field_dct = false;
        const bool dct_choice = p.frame && !p.fpfd;
        uint8_t* sp = p.src.y + y * p.lp + x;
        const bool count_dct = dct_choice && (st->preset.option_bits & mve_opt_count_dct);
        if (intra) {
          if (dct_choice) field_dct = rt.field_dct_test(sp, p.lp) != 0;
          if (count_dct) field_dct = false;
          code_blocks(p, x, y, true, field_dct, scale, limit, dc_pred, &mc);
          if (count_dct) {
            code_blocks(p, x, y, true, true, scale, limit, dc_pred, &mc2);
            if (mc2.coeff_bits < mc.coeff_bits) mc = mc2, field_dct = true;
          }
        } else {
          if (dct_choice)
            field_dct = rt.field_dct_test_diff(sp, p.predp.y + y * p.lp + x, p.lp) != 0;
          if (count_dct) field_dct = false;
          code_blocks(p, x, y, false, field_dct, scale, limit, dc_pred, &mc);
          if (count_dct) {
            code_blocks(p, x, y, false, true, scale, limit, dc_pred, &mc2);
            if (mc2.coeff_bits < mc.coeff_bits) mc = mc2, field_dct = true;
          }
          if ((st->preset.option_bits & mve_opt_count_mode) && type != kI) {
            // Predicted against intra by the bits each takes.
            const int zero_p = type == kP && d.mtype == 2 && !d.split && !d.dual && !d.mv[0][0] &&
                               !d.mv[0][1] && mx > 0 && mx < st->mb_w - 1 &&
                               (p.frame || p.ref_sel[0][d.ri[0]] == p.parity);
            int pred_cost = zero_p ? 1 : 0;
            if (!(zero_p && !mc.cbp))
              pred_cost +=
                  mb_header_bits(p, d.flags, mc.cbp, d, pmv, mc.cbp && scale != last_scale) +
                  mc.coeff_bits;
            bool f2 = false;
            if (dct_choice) f2 = rt.field_dct_test(sp, p.lp) != 0;
            int zero_dc[3] = {0, 0, 0};
            code_blocks(p, x, y, true, f2, scale, limit, zero_dc, &mc2);
            const int intra_cost = mc2.coeff_bits + vlc().mb_type[type][kIntra].length +
                                   (scale != last_scale ? 5 : 0) + (dct_choice ? 1 : 0) - 23;
            if (intra_cost < pred_cost) {
              intra = true;
              d.flags = kIntra;
              field_dct = f2;
              mc = mc2;
            }
          }
          if (intra) {
            // Non-intra macroblocks reset the DC predictors; intra ones
            // start from them, so code again with the running predictors.
            code_blocks(p, x, y, true, field_dct, scale, limit, dc_pred, &mc);
          }
        }
        const int cbp = mc.cbp;
        // Skipping.
        const bool inner = mx > 0 && mx < st->mb_w - 1;
        bool skip = false;
        if (inner && !cbp && !intra && d.mtype == 2 && !d.split && !d.dual) {
          // Field pictures skip to the same-parity field only (P) or with
          // the previous macroblock's field selects (B).
          const bool same_sel = p.frame || (p.ref_sel[0][d.ri[0]] == p.parity);
          if (type == kP)
            skip = (d.flags & kFwd) && !d.mv[0][0] && !d.mv[0][1] && same_sel;
          else if (type == kB)
            skip =
                d.flags == prev_flags && !(prev_flags & kIntra) && prev_mtype == 2 && !prev_split &&
                d.ri[0] == prev_ri[0] && d.ri[1] == prev_ri[1] &&
                (!(d.flags & kFwd) ||
                 (d.mv[0][0] == prev_mv[0][0] && d.mv[0][1] == prev_mv[0][1])) &&
                (!(d.flags & kBwd) || (d.mv[1][0] == prev_mv[1][0] && d.mv[1][1] == prev_mv[1][1]));
        }
        if (skip) {
          ++skipped;
          if (type == kP) std::memset(pmv, 0, sizeof pmv);
          if (reconstruct) reconstruct_mb(p, x, y, false, mc, scale);
          dc_pred[0] = dc_pred[1] = dc_pred[2] = 0;
          continue;
        }
        // P macroblocks with a zero vector and coded blocks go as "no MC".
        int flags = d.flags;
        if (type == kP && (flags & kFwd) && d.mtype == 2 && !d.split && !d.dual && !d.mv[0][0] &&
            !d.mv[0][1] && cbp && (p.frame || p.ref_sel[0][d.ri[0]] == p.parity))
          flags &= ~kFwd;
        const bool qchange = (cbp || intra) && scale != last_scale;
        int tf = flags | (cbp && !intra ? kPattern : 0) | (qchange ? kQuant : 0);
        if (type == kP && !(tf & (kIntra | kPattern | kFwd))) tf |= kFwd;
        int inc = skipped + 1;
        while (inc > 33) {
          bw.put(0x8, 11);
          inc -= 33;
        }
        put_code(bw, vlc().mb_addr[inc]);
        skipped = 0;
        put_code(bw, vlc().mb_type[type][tf]);
        // frame_motion_type (2 frame, 1 field) or field_motion_type 1.
        if ((tf & (kFwd | kBwd)) && !p.fpfd)
          bw.put(d.dual ? 3u : p.frame ? uint32_t(d.mtype) : d.split ? 2u : 1u, 2);
        if (dct_choice && (intra || cbp)) bw.put(field_dct ? 1 : 0, 1);
        if (qchange) {
          bw.put(uint32_t(quant_code(p.qst, scale)), 5);
          last_scale = scale;
        }
        for (int dd = 0; dd < 2; ++dd)
          if (tf & (dd ? kBwd : kFwd)) motion_vectors(p, &bw, d, dd, pmv);
        if (intra || (type == kP && !(tf & kFwd))) std::memset(pmv, 0, sizeof pmv);
        if (cbp && !intra) {
          const int c6 = st->blocks == 6 ? cbp : cbp >> (st->blocks - 6);
          put_code(bw, vlc().cbp[c6]);
          if (st->blocks > 6)
            bw.put(uint32_t(cbp) & ((1u << (st->blocks - 6)) - 1), st->blocks - 6);
        }
        const int dc_in[3] = {dc_pred[0], dc_pred[1], dc_pred[2]};
        write_blocks(p, bw, intra, mc, dc_in);
        if (intra)
          std::memcpy(dc_pred, mc.dc_pred, sizeof dc_pred);
        else
          dc_pred[0] = dc_pred[1] = dc_pred[2] = 0;
        if (reconstruct) reconstruct_mb(p, x, y, intra, mc, scale);
        prev_flags = intra ? kIntra : d.flags;
        std::memcpy(prev_mv, d.mv, sizeof prev_mv);
        prev_ri[0] = d.ri[0];
        prev_ri[1] = d.ri[1];
        prev_mtype = d.mtype;
        prev_split = d.split;
      }
      bw.align();
    }
    return bw.bit_count() - rec_start_bit;
  };
  for (int tries = 0;; ++tries) {
    if (try_both && tries == 0) {
      const int64_t b0 = code_slices(0);
      const int64_t b1 = code_slices(1);
      ivf = b0 < b1 ? 0 : 1;
      bits = ivf ? b1 : code_slices(0);
    } else {
      bits = code_slices(ivf);
    }
    if (type == kI) st->last_intra_vlc = ivf;
    if (rate_end_picture(st, gp, field, type, bits, tries, st->group_pass, st->group_i_only) ||
        tries >= 15)
      break;
  }
  // Stuffing against VBV overflow: user data of filler bytes after the
  // picture's headers, where the syntax allows user data (zero bytes after
  // the last slice would be read as part of that slice by strict readers).
  double min_bits = st->rc.mode == 0 && st->output_pass ? st->rc.pic_min_bits : 0;
  if (st->rc.end_fill && gp == &st->group.back() && (field == 1 || !s->field_pic)) {
    // Exact size: the group's last picture is padded up to the window.
    const double group = double(st->rc.pic_start_bit - st->rc.group_start_bit);
    min_bits = std::max(min_bits, st->rc.window_lo - group);
  }
  if (double(bits) < min_bits) {
    const size_t extra = std::max<size_t>(5, size_t((min_bits - double(bits) + 7) / 8));
    std::vector<uint8_t> fill(extra, 0xFF);
    fill[0] = 0;
    fill[1] = 0;
    fill[2] = 1;
    fill[3] = 0xB2;
    bw.insert(stuffing_at, fill.data(), fill.size());
    st->rc.stuffing += int64_t(extra) * 8;
    bits = bw.bit_count() - rec_start_bit;
  }
  return bits;
}

}  // namespace mve
