#include "avcsource/decoded_picture_copy.h"

#include <cstring>

#include "probecommon/job_error.h"

int32_t CopyDecodedPicture(VideoPicture** out, const avcd_picture* p) {
  *out = nullptr;
  const uint32_t luma = uint32_t(p->height) * uint32_t(p->luma_pitch);
  const uint32_t chroma = uint32_t(p->chroma_height) * uint32_t(p->chroma_pitch);
  VideoPicture* v = nullptr;
  if (AllocPlanarPicture(&v, luma, chroma) != 1) return SetErrorNoMemory();
  std::memcpy(v->plane[0], p->y, luma);
  std::memcpy(v->plane[1], p->cb, chroma);
  std::memcpy(v->plane[2], p->cr, chroma);
  *out = v;
  return 1;
}
