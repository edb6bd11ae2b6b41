// warpmap: the rectangle mapping core. The exported entry points; the
// driver and its kernels live in warp_core.
#include "map_rectangle.h"
#include "multisrc_map.h"
#include "plat/dbg_out.h"
#include "quad/crawl.h"
#include "quad/roll.h"

extern "C" {

// Gives C callers the mapper's entry points: rectangle maps from one image or from an array of
// tiles, and the roll and crawl draws, in pairs. The status form calls the matching warp:: driver
// and converts its result to int32_t; the void form calls its status twin and drops the number, so
// both draw alike. The two rectangle maps hand their driver the default kernels, while roll and
// crawl pass none. No state is kept here, and arguments go through unchecked.
__attribute__((visibility("default"))) int32_t map_rectangle_status(
    map_image* dst, float dx0, float dy0, float dx1, float dy1, const map_image* src, float sx0,
    float sy0, float sx1, float sy1, map_rectangle_flags flags, int32_t phase, int32_t period) {
  return static_cast<int32_t>(warp::map_rectangle_with(warp::map_default_kernels(), dst, dx0, dy0,
                                                       dx1, dy1, src, sx0, sy0, sx1, sy1, flags,
                                                       phase, period));
}

// A failure is silent through this form, so a caller that must know how the map went has to use
// map_rectangle_status.
__attribute__((visibility("default"))) void map_rectangle(
    map_image* dst, float dx0, float dy0, float dx1, float dy1, const map_image* src, float sx0,
    float sy0, float sx1, float sy1, map_rectangle_flags flags, int32_t phase, int32_t period) {
  map_rectangle_status(dst, dx0, dy0, dx1, dy1, src, sx0, sy0, sx1, sy1, flags, phase, period);
}

// Coordinates are doubles here, where the single-image form takes floats. A float has 24
// significant bits, so at position 100000 it moves in steps of 1/128; a double keeps far finer
// fractions along a long run of tiles.
__attribute__((visibility("default"))) int32_t multisrc_map_rectangle_status(
    map_image* dst, double dx0, double dy0, double dx1, double dy1, const map_image* const* tiles,
    int32_t count, double sx0, double sy0, double sx1, double sy1, map_rectangle_flags flags,
    int32_t phase, int32_t period) {
  return static_cast<int32_t>(
      warp::multisrc_map_rectangle_with(warp::map_default_kernels(), dst, dx0, dy0, dx1, dy1, tiles,
                                        count, sx0, sy0, sx1, sy1, flags, phase, period));
}

__attribute__((visibility("default"))) void multisrc_map_rectangle(
    map_image* dst, double dx0, double dy0, double dx1, double dy1, const map_image* const* tiles,
    int32_t count, double sx0, double sy0, double sx1, double sy1, map_rectangle_flags flags,
    int32_t phase, int32_t period) {
  multisrc_map_rectangle_status(dst, dx0, dy0, dx1, dy1, tiles, count, sx0, sy0, sx1, sy1, flags,
                                phase, period);
}

// One position takes the place of the eight rectangle coordinates.
__attribute__((visibility("default"))) int32_t roll_rectangle_status(
    map_image* dst, const map_image* const* tiles, int32_t count, double position,
    map_rectangle_flags flags, int32_t phase, int32_t period) {
  return static_cast<int32_t>(
      warp::roll_rectangle_with(dst, tiles, count, position, flags, phase, period));
}

__attribute__((visibility("default"))) void roll_rectangle(map_image* dst,
                                                           const map_image* const* tiles,
                                                           int32_t count, double position,
                                                           map_rectangle_flags flags, int32_t phase,
                                                           int32_t period) {
  roll_rectangle_status(dst, tiles, count, position, flags, phase, period);
}

// The parameter list is the same as the roll's, so calling one in place of the other compiles
// without complaint.
__attribute__((visibility("default"))) int32_t crawl_rectangle_status(
    map_image* dst, const map_image* const* tiles, int32_t count, double position,
    map_rectangle_flags flags, int32_t phase, int32_t period) {
  return static_cast<int32_t>(
      warp::crawl_rectangle_with(dst, tiles, count, position, flags, phase, period));
}

__attribute__((visibility("default"))) void crawl_rectangle(map_image* dst,
                                                            const map_image* const* tiles,
                                                            int32_t count, double position,
                                                            map_rectangle_flags flags,
                                                            int32_t phase, int32_t period) {
  crawl_rectangle_status(dst, tiles, count, position, flags, phase, period);
}

// A host that draws its own overlay takes warpmap's screen lines here.
__attribute__((visibility("default"))) void map_screen_set_sink(dbg_screen_sink sink) {
  // The sink goes straight to the debug output layer and is not remembered here, so it has to stay
  // usable for as long as that layer may call it.
  dbg_set_screen_sink(sink);
}
}
