// Multi-source mapping. The pieces are worked out in the scaled source
// plane, where every tile shares one scale and one offset to the
// destination, so that where one tile ends and the next begins both pieces
// compute the same destination edge.
#include "multisrc_map.h"

#include <algorithm>
#include <cmath>

namespace warp {
namespace {

bool isRefusal(map_result r) { return r != map_result::drawn && r != map_result::nothing_to_draw; }

}  // namespace

map_result multisrc_map_rectangle_with(const map_kernel_set& kernels, map_image* dst, double dx0,
                                       double dy0, double dx1, double dy1,
                                       const map_image* const* tiles, int32_t count, double sx0,
                                       double sy0, double sx1, double sy1,
                                       map_rectangle_flags flags, int32_t phase, int32_t period) {
  if (!dst) return map_result::refused_arguments;
  for (double v : {dx0, dy0, dx1, dy1, sx0, sy0, sx1, sy1})
    if (!std::isfinite(v)) return map_result::refused_range;
  if (!(dx0 < dx1) || !(dy0 < dy1) || !(sx0 < sx1) || !(sy0 < sy1))
    return map_result::refused_arguments;
  if (count < 1) return map_result::nothing_to_draw;
  if (!tiles) return map_result::refused_arguments;
  for (int32_t i = 0; i < count; ++i)
    if (!tiles[i]) return map_result::refused_arguments;

  const double kx = (dx1 - dx0) / (sx1 - sx0), ky = (dy1 - dy0) / (sy1 - sy0);
  const double hx = (sx1 - sx0) / (dx1 - dx0), hy = (sy1 - sy0) / (dy1 - dy0);
  // Extreme ratios overflow to infinity or vanish; no piece could be placed.
  for (double v : {kx, ky, hx, hy})
    if (!std::isfinite(v) || v == 0) return map_result::refused_range;
  const double ox = dx0 - sx0 * kx, oy = dy0 - sy0 * ky;
  double Xa = sx0 * kx, Xb = sx1 * kx, Ya = sy0 * ky, Yb = sy1 * ky;
  const double W = dst->width, H = dst->height;
  if (dx0 < 0) Xa -= dx0;
  if (dy0 < 0) Ya -= dy0;
  if (dx1 > W) Xb -= dx1 - W;
  if (dy1 > H) Yb -= dy1 - H;

  map_result refusal = map_result::drawn;
  bool any_refusal = false, drawn = false;
  for (int32_t i = 0; i < count; ++i) {
    const map_image& t = *tiles[i];
    const double x = t.x, y = t.y, w = t.width, h = t.height;
    const double X0 = std::max(x * kx, Xa), X1 = std::min((x + w) * kx, Xb);
    const double Y0 = std::max(y * ky, Ya), Y1 = std::min((y + h) * ky, Yb);
    if (!(X0 < X1) || !(Y0 < Y1)) continue;
    const map_result r = map_rectangle_with(
        kernels, dst, static_cast<float>(X0 + ox), static_cast<float>(Y0 + oy),
        static_cast<float>(X1 + ox), static_cast<float>(Y1 + oy), &t,
        static_cast<float>(X0 * hx - x), static_cast<float>(Y0 * hy - y),
        static_cast<float>(X1 * hx - x), static_cast<float>(Y1 * hy - y), flags, phase, period);
    if (r == map_result::drawn) drawn = true;
    if (isRefusal(r) && !any_refusal) {
      any_refusal = true;
      refusal = r;
    }
  }
  if (any_refusal) return refusal;
  return drawn ? map_result::drawn : map_result::nothing_to_draw;
}

}  // namespace warp
