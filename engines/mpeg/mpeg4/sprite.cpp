// Static sprites: the initial sprite and the warp of S-VOPs from it, up to
// the perspective warp of four points.
#include <cmath>
#include <cstring>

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

int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

uint8_t sample(const uint8_t* plane, int stride, int w, int h, int64_t px, int64_t py, int a,
               int rounding) {
  const int s = 1 << a;
  const int fx = int(px & (s - 1)), fy = int(py & (s - 1));
  const int64_t x0 = px >> a, y0 = py >> a;
  const int xa = int(clamp64(x0, 0, w - 1)), xb = int(clamp64(x0 + 1, 0, w - 1));
  const int ya = int(clamp64(y0, 0, h - 1)), yb = int(clamp64(y0 + 1, 0, h - 1));
  const uint8_t* ra = plane + intptr_t(ya) * stride;
  const uint8_t* rb = plane + intptr_t(yb) * stride;
  const int top = ra[xa] * (s - fx) + ra[xb] * fx;
  const int bottom = rb[xa] * (s - fx) + rb[xb] * fx;
  return uint8_t((top * (s - fy) + bottom * fy + s * s / 2 - rounding) >> (2 * a));
}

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
    // Filled by pieces, which are not decoded: the sprite stays zero.
    dbg_printf("mpeg4: low-latency sprite pieces are not decoded\n");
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
  if (sprite->coded && sprite->coding_type == 0 && sprite->y) v4d_decode_vop(st, sprite);
  if (v4d_valid_stuffing(st)) v4d_skip_stuffing(st);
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
              sample(r.src, r.src_stride, r.w, r.h, px, py, a, 0);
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
            sample(r.src, r.src_stride, r.w, r.h, px - ox, py - oy, a, 0);
      }
  }
}
