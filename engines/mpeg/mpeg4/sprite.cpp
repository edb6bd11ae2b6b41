// Static sprites: the initial sprite and the warp of S-VOPs from it, up to
// the perspective warp of four points.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "mpeg4/v4d_sprite.h"
#include "mpeg4/v4d_warp.h"
#include "support/dbg.h"

namespace {

// The VOL's picture size, swapped for the sprite's while the sprite is
// decoded as a picture of its own size.
struct sprite_size_scope {
  v4d_state* st;
  int width, height;
  explicit sprite_size_scope(v4d_state* s) : st(s), width(s->vol.width), height(s->vol.height) {
    st->vol.width = st->vol.sprite_width;
    st->vol.height = st->vol.sprite_height;
  }
  ~sprite_size_scope() {
    st->vol.width = width;
    st->vol.height = height;
  }
  sprite_size_scope(const sprite_size_scope&) = delete;
  sprite_size_scope& operator=(const sprite_size_scope&) = delete;
};

// Nearest integer of a quotient, halves away from zero, bounded so that it
// converts safely.
int64_t round_quotient(double n, double d) {
  const double q = n / d;
  const double r = q >= 0 ? std::floor(q + 0.5) : -std::floor(-q + 0.5);
  return int64_t(r < -1e15 ? -1e15 : r > 1e15 ? 1e15 : r);
}

}  // namespace

void v4d_decode_initial_sprite(v4d_state* st) {
  v4c_picture* sprite = v4c_new(st);
  st->sprite = sprite;
  sprite->width = st->vol.sprite_width;
  sprite->height = st->vol.sprite_height;
  if (st->vol.low_latency_sprite) {
    // Zero until pieces arrive in the S-VOP headers.
    st->sprite_transmit = 1;
    sprite_size_scope size(st);
    v4d_init_grid(st, sprite);
    v4c_alloc_planes(st, sprite);
    return;
  }
  // The sprite's own VOP follows the VOL.
  for (;;) {
    const uint32_t code = v4d_peek(st, 32);
    if (code == 0x1B6) break;
    if ((code >> 8) == 1 && code != 0x1B2 && code != 0x1B3) return;  // no sprite VOP
    v4d_skip(st, 8);
  }
  sprite_size_scope size(st);
  v4d_read_vop(st, sprite);
  sprite->width = st->vol.sprite_width;
  sprite->height = st->vol.sprite_height;
  sprite->horizontal_ref = sprite->vertical_ref = 0;
  v4d_init_grid(st, sprite);
  v4c_alloc_planes(st, sprite);
  st->sprite_transmit = 0;
  if (sprite->coded && sprite->coding_type == 0 && sprite->y) v4d_decode_vop(st, sprite);
  if (v4d_valid_stuffing(st)) v4d_skip_stuffing(st);
}

namespace {

// One piece (mode 1, intra) or update (mode 2, the residual over zero) of
// the sprite. It is decoded into a picture of its own size, so that a
// piece reaching outside the sprite keeps the stream in step, and the part
// inside the sprite is copied there.
void decode_piece(v4d_state* st, const v4c_picture* vop, int mode) {
  const int quant = int(v4d_read(st, 5));
  const int pw = int(v4d_read(st, 9)), ph = int(v4d_read(st, 9));
  v4d_skip(st, 1);  // marker
  const int px = int(v4d_read(st, 9)), py = int(v4d_read(st, 9));
  v4c_picture* piece = v4c_new(st);
  std::unique_ptr<v4c_picture, void (*)(v4c_picture*)> own(piece, v4c_release);
  v4c_picture* zero = nullptr;
  std::unique_ptr<v4c_picture, void (*)(v4c_picture*)> own_zero(nullptr, v4c_release);
  {
    struct size_scope {
      v4d_state* st;
      int w, h;
      ~size_scope() { st->vol.width = w, st->vol.height = h; }
    } scope{st, st->vol.width, st->vol.height};
    st->vol.width = pw * 16, st->vol.height = ph * 16;
    piece->coding_type = uint8_t(mode == 1 ? 0 : 1);
    piece->coded = 1;
    piece->quant = uint8_t(quant ? quant : 1);
    piece->intra_dc_vlc_thr = vop->intra_dc_vlc_thr;
    piece->fcode_forward = 1;
    v4d_init_grid(st, piece);
    v4c_alloc_planes(st, piece);
    if (mode == 2) {
      zero = v4c_new(st);
      own_zero.reset(zero);
      v4d_init_grid(st, zero);
      v4c_alloc_planes(st, zero);
    }
  }
  if (!piece->y) return;
  // An update predicts from zero: the past reference is the zeroed picture
  // for its decoding.
  v4c_picture* past = st->past;
  struct past_scope {
    v4d_state* st;
    v4c_picture* past;
    ~past_scope() { st->past = past; }
  } restore{st, past};
  if (zero) st->past = zero;
  v4c_picture* sp = st->sprite;
  const bool inside_sprite = sp && sp->y && sp->mbs;
  // The sprite macroblock under piece macroblock i, or -1 outside it.
  auto sprite_mb = [&](int i) {
    const int c = px + i % piece->mb_cols, r = py + i / piece->mb_cols;
    return inside_sprite && c < sp->mb_cols && r < sp->mb_rows ? r * sp->mb_cols + c : -1;
  };
  // A piece does not carry the macroblocks an earlier piece or update set:
  // they are skipped in its data and keep the sprite's samples.
  if (mode == 1)
    for (int i = 0; i < piece->mb_count; ++i) {
      const int n = sprite_mb(i);
      piece->mbs[i].sprite_state = uint8_t(n >= 0 && sp->mbs[n].sprite_state ? 1 : 0);
    }
  v4d_decode_vop(st, piece);
  if (!inside_sprite) return;
  const int x0 = px * 16, y0 = py * 16;
  if (x0 + pw * 16 > sp->width || y0 + ph * 16 > sp->height)
    dbg_printf(
        "mpeg4: sprite piece at (%d, %d) reaches outside the sprite; only its inside is kept\n", px,
        py);
  for (int i = 0; i < piece->mb_count; ++i) {
    const int n = sprite_mb(i);
    if (n < 0 || (mode == 1 && piece->mbs[i].sprite_state)) continue;
    sp->mbs[n].sprite_state = uint8_t(mode);
    const int mx = (i % piece->mb_cols) * 16, my = (i / piece->mb_cols) * 16;
    for (int p = 0; p < 3; ++p) {
      const int sh = p ? 1 : 0;
      const uint8_t* src = p == 0 ? piece->y : p == 1 ? piece->cb : piece->cr;
      uint8_t* dst = p == 0 ? sp->y : p == 1 ? sp->cb : sp->cr;
      const int ss = p ? piece->chroma_stride : piece->luma_stride;
      const int ds = p ? sp->chroma_stride : sp->luma_stride;
      // A sprite whose size is not a whole number of macroblocks takes the
      // part of its last ones that it has.
      const int w = std::min(16, sp->width - (x0 + mx)) >> sh,
                h = std::min(16, sp->height - (y0 + my)) >> sh;
      for (int y = 0; y < h; ++y)
        std::memcpy(dst + intptr_t(((y0 + my) >> sh) + y) * ds + ((x0 + mx) >> sh),
                    src + intptr_t((my >> sh) + y) * ss + (mx >> sh), size_t(w > 0 ? w : 0));
    }
  }
}

}  // namespace

void v4d_read_sprite_pieces(v4d_state* st, const v4c_picture* pic) {
  if (st->sprite_transmit == 0) return;  // the sprite is complete
  do {
    st->sprite_transmit = int(v4d_read(st, 2));
    if (st->sprite_transmit == 1 || st->sprite_transmit == 2)
      decode_piece(st, pic, st->sprite_transmit);
  } while (st->sprite_transmit != 0 && st->sprite_transmit != 3);
}

void v4d_warp_static(v4d_state* st, v4c_picture* pic) {
  const v4c_picture* sp = st->sprite;
  if (!pic->y) return;
  if (!sp || !sp->y) return;  // an empty sprite: the VOP keeps zeroed planes
  const int W = pic->width, H = pic->height;
  const int points = st->vol.warping_points > 4 ? 4 : st->vol.warping_points;
  const int left = st->vol.sprite_left, top = st->vol.sprite_top;
  struct plane_ref {
    uint8_t* dst;
    int dst_stride;
    const uint8_t* src;
    int src_stride, w, h, pw, ph;
  };
  const plane_ref planes[3] = {
      {pic->y, pic->luma_stride, sp->y, sp->luma_stride, sp->width, sp->height, W, H},
      {pic->cb, pic->chroma_stride, sp->cb, sp->chroma_stride, sp->width >> 1, sp->height >> 1,
       (W + 1) / 2, (H + 1) / 2},
      {pic->cr, pic->chroma_stride, sp->cr, sp->chroma_stride, sp->width >> 1, sp->height >> 1,
       (W + 1) / 2, (H + 1) / 2}};
  if (points == 0) {
    // The sprite's top-left area, clamped at its edges.
    for (int p = 0; p < 3; ++p) {
      const plane_ref& r = planes[p];
      const int sw = r.w > 0 ? r.w : 1, sh = r.h > 0 ? r.h : 1;
      for (int y = 0; y < r.ph; ++y)
        for (int x = 0; x < r.pw; ++x)
          r.dst[intptr_t(y) * r.dst_stride + x] =
              r.src[intptr_t(y < sh ? y : sh - 1) * r.src_stride + (x < sw ? x : sw - 1)];
    }
    return;
  }
  const int a = (st->vol.warping_accuracy & 3) + 1;
  const int64_t s = int64_t(1) << a;
  if (points <= 3) {
    v4d_warp_setup(st, pic);
    for (int p = 0; p < 3; ++p) {
      const plane_ref& r = planes[p];
      if (r.w <= 0 || r.h <= 0) continue;
      const v4d_warp_form& f = p ? st->warp.chroma : st->warp.luma;
      // Positions are in sprite coordinates; the sprite's first sample lies
      // at its left and top coordinates.
      const int64_t ox = s * (p ? left / 2 : left), oy = s * (p ? top / 2 : top);
      for (int y = 0; y < r.ph; ++y)
        for (int x = 0; x < r.pw; ++x) {
          const int64_t px = ((f.o[0] + f.dx[0] * x + f.dy[0] * y) >> f.shift) - ox;
          const int64_t py = ((f.o[1] + f.dx[1] * x + f.dy[1] * y) >> f.shift) - oy;
          r.dst[intptr_t(y) * r.dst_stride + x] =
              v4d_warp_sample(r.src, r.src_stride, r.w, r.h, px, py, a, 0);
        }
    }
    return;
  }
  // Perspective: the corners' sprite positions in 1/s units.
  double du[4], dv[4];
  for (int k = 0; k < 4; ++k) du[k] = pic->warp_du[k], dv[k] = pic->warp_dv[k];
  du[3] += du[1] + du[2];
  dv[3] += dv[1] + dv[2];
  for (int k = 1; k < 4; ++k) du[k] += du[0], dv[k] += dv[0];
  const double hs = double(s) / 2;
  const double i0 = hs * du[0], j0 = hs * dv[0];
  const double i1 = hs * (2.0 * W + du[1]), j1 = hs * dv[1];
  const double i2 = hs * du[2], j2 = hs * (2.0 * H + dv[2]);
  const double i3 = hs * (2.0 * W + du[3]), j3 = hs * (2.0 * H + dv[3]);
  const double g = ((i0 - i1 - i2 + i3) * (j2 - j3) - (i2 - i3) * (j0 - j1 - j2 + j3)) * H;
  const double h = ((i1 - i3) * (j0 - j1 - j2 + j3) - (i0 - i1 - i2 + i3) * (j1 - j3)) * W;
  const double D = (i1 - i3) * (j2 - j3) - (i2 - i3) * (j1 - j3);
  const double ca = D * (i1 - i0) * H + g * i1, cb = D * (i2 - i0) * W + h * i2;
  const double cc = D * i0 * W * H;
  const double cd = D * (j1 - j0) * H + g * j1, ce = D * (j2 - j0) * W + h * j2;
  const double cf = D * j0 * W * H;
  for (int p = 0; p < 3; ++p) {
    const plane_ref& r = planes[p];
    if (r.w <= 0 || r.h <= 0) continue;
    const int64_t ox = s * (p ? left / 2 : left), oy = s * (p ? top / 2 : top);
    for (int y = 0; y < r.ph; ++y)
      for (int x = 0; x < r.pw; ++x) {
        // Chrominance samples sit between luminance ones: evaluated at
        // (2x + 1/2, 2y + 1/2), then moved back by half a sample and halved.
        const double li = p ? 2.0 * x + 0.5 : x, lj = p ? 2.0 * y + 0.5 : y;
        const double den = g * li + h * lj + D * W * H;
        if (den == 0)
          v4d_fatal_error(st,
                          "Zero denominator for perspective warping in a non-transparent MB.\n");
        const double nx = ca * li + cb * lj + cc, ny = cd * li + ce * lj + cf;
        int64_t px, py;
        if (p) {
          px = round_quotient(nx - hs * den, 2 * den);
          py = round_quotient(ny - hs * den, 2 * den);
        } else {
          px = round_quotient(nx, den);
          py = round_quotient(ny, den);
        }
        r.dst[intptr_t(y) * r.dst_stride + x] =
            v4d_warp_sample(r.src, r.src_stride, r.w, r.h, px - ox, py - oy, a, 0);
      }
  }
}
