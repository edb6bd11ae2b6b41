/*
 * Builds one set of texel tables for the running processor on first use and hands out references
 * to its four members for the polygon mapping.
 */
#include "polygon/texel_tables.h"

namespace warp {

void texelInitPlain(texel_routines* t) {
  yuy2TexelInitPlain(t);
  rgbqTexelInitPlain(t);
}

void texelInit(plat::CpuLevel level, texel_routines* t) {
  // Plain members go in first: the SSE2 initialisers replace only some slots and would leave the
  // others unset.
  texelInitPlain(t);
  if (level >= plat::CpuLevel::SSE2) {
    yuy2TexelInitSse2(t);
    rgbqTexelInitSse2(t);
  }
}

const texel_routines& texelRoutines() {
  static const texel_routines table = [] {
    texel_routines t;
    texelInit(plat::cpuLevel(), &t);
    return t;
  }();
  return table;
}

}  // namespace warp

const map_persp_texel_table& map_yuy2_perspective_texels() {
  return warp::texelRoutines().yuy2_persp;
}
const map_affine_texel_table& map_yuy2_affine_texels() { return warp::texelRoutines().yuy2_affine; }
const map_persp_texel_table& map_rgbq_perspective_texels() {
  return warp::texelRoutines().rgbq_persp;
}
const map_affine_texel_table& map_rgbq_affine_texels() { return warp::texelRoutines().rgbq_affine; }
