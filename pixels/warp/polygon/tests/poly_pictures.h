#pragma once
// Small pictures and vertex lists for the polygon mapping tests.
#include <cstdint>
#include <vector>

#include "polygon/map_polygon.h"

namespace warp::test {

struct poly_picture {
  std::vector<uint8_t> pixels;
  std::vector<uint16_t> alpha;
  map_image img{};
  poly_picture(int32_t w, int32_t h, uint8_t format, int32_t bytes_per_pixel, bool alpha_plane,
               uint8_t alpha_kind = 0) {
    pixels.assign(static_cast<size_t>(w) * h * bytes_per_pixel, 0);
    img.width = w;
    img.height = h;
    img.format = format;
    img.alpha_kind = alpha_kind;
    img.pixels = pixels.data();
    img.pitch = w * bytes_per_pixel;
    if (alpha_plane) {
      alpha.assign(static_cast<size_t>(w) * h, 0);
      img.alpha_mode = MAP_ALPHA_PLANE;
      img.alpha = alpha.data();
      img.alpha_pitch = w * 2;
    }
  }
};

// A quad mapping the source rectangle onto the destination rectangle, in
// the framework's vertex order.
inline std::vector<map_polygon_vertex> rect_quad(float sx0, float sy0, float sx1, float sy1,
                                                 float dx0, float dy0, float dx1, float dy1) {
  return {{sx0, sy0, 1, dx0, dy0},
          {sx1, sy0, 1, dx1, dy0},
          {sx1, sy1, 1, dx1, dy1},
          {sx0, sy1, 1, dx0, dy1}};
}

}  // namespace warp::test
