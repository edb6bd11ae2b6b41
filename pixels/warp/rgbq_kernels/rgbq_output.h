#pragma once
// The RGBQ output groups for sources without an alpha plane: resample the
// colour line along the row and compose it into the four bytes of every
// column, with a per-column weight from the column's coverage, the row's
// coverage and the blend level; the second group also updates the
// destination alpha plane, for straight or premultiplied colour.
#include "line_pipeline.h"
#include "plat/cpu.h"

namespace warp {

const map_output_group& rgbq_output_group();
const map_output_group& rgbq_output_group_dst_alpha();
// Sources with an alpha plane, their colour premultiplied (about black):
// over a destination without, and with an alpha plane.
const map_output_group& rgbq_output_group_src_alpha();
const map_output_group& rgbq_output_group_src_dst_alpha();

// Members by processor level, filled once at load like the YUY2 groups.
void rgbqOutputInitPlain(map_output_group* g);
void rgbqOutputInitSse2(map_output_group* g);  // the tap filters' whole-column batch
void rgbqOutputInit(plat::CpuLevel level, map_output_group* g);
void rgbqOutputDstAlphaInitPlain(map_output_group* g);
void rgbqOutputDstAlphaInitSse2(map_output_group* g);  // the same batch, alpha made opaque
void rgbqOutputDstAlphaInit(plat::CpuLevel level, map_output_group* g);
void rgbqOutputSrcAlphaInitPlain(map_output_group* g);
void rgbqOutputSrcAlphaInitSse2(map_output_group* g);  // 1:1 runs read through one tap
void rgbqOutputSrcAlphaInit(plat::CpuLevel level, map_output_group* g);
void rgbqOutputSrcDstAlphaInitPlain(map_output_group* g);
void rgbqOutputSrcDstAlphaInitSse2(map_output_group* g);  // the same runs, every mode
void rgbqOutputSrcDstAlphaInit(plat::CpuLevel level, map_output_group* g);

}  // namespace warp
