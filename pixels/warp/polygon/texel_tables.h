#pragma once
// The texel tables of YUY2 and RGBQ sources without an alpha plane, by
// processor level: the plain members always, the SSE2 members in the slots
// whose positions are single precision. Code takes the tables from
// texelRoutines() and never tests the processor itself.
#include "plat/cpu.h"
#include "polygon/texel_contract.h"

namespace warp {

struct texel_routines {
  map_persp_texel_table yuy2_persp;
  map_affine_texel_table yuy2_affine;
  map_persp_texel_table rgbq_persp;
  map_affine_texel_table rgbq_affine;
};

void texelInitPlain(texel_routines* t);
void yuy2TexelInitSse2(texel_routines* t);
void rgbqTexelInitSse2(texel_routines* t);
void texelInit(plat::CpuLevel level, texel_routines* t);

// The YUY2 one-texel box on an affine span whose row position stays put and
// whose positions are exact (see affine_walk_exact): the same bytes as the
// slot's other members. False, with nothing written, for any other span.
bool yuy2RowSpanSse2(const map_line_pair* lines, int32_t x0, int32_t x1,
                     const map_texel_source* src, float umax, float vmax, float du, float dv,
                     float uo, float vo);
// Filled once at load from plat::cpuLevel().
const texel_routines& texelRoutines();

// The plain tables, for the tests' reference.
void yuy2TexelInitPlain(texel_routines* t);
void rgbqTexelInitPlain(texel_routines* t);

}  // namespace warp

// The tables by their names, as the polygon mapping picks them.
const map_persp_texel_table& map_yuy2_perspective_texels();
const map_affine_texel_table& map_yuy2_affine_texels();
const map_persp_texel_table& map_rgbq_perspective_texels();
const map_affine_texel_table& map_rgbq_affine_texels();
