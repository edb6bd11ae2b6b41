/*
 * Copies the decoder's planes into picture records the job owns, either byte for byte or fitted to
 * the sequence's plane sizes. PictureFitsSequence tells which copy a picture needs.
 */
#include "avcsource/decoded_picture_copy.h"

#include <cstring>

#include "probecommon/job_error.h"
#include "video/decoded_picture_pool.h"

int32_t CopyDecodedPicture(VideoPicture** out, const avcd_picture* p) {
  *out = nullptr;
  // Whole rows including the padding are copied, so one memcpy a plane is enough and the copy
  // keeps the decoder's pitches.
  const uint32_t luma = uint32_t(p->height) * uint32_t(p->luma_pitch);
  const uint32_t chroma = uint32_t(p->chroma_height) * uint32_t(p->chroma_pitch);
  VideoPicture* v = nullptr;
  // A block the picture stage gave back, or one whose pages are touched
  // already: fresh memory would cost the decoder thread a fault a page.
  if (TakeDecodedPicture(&v, luma, chroma) != 1) return SetErrorNoMemory();
  std::memcpy(v->plane[0], p->y, luma);
  std::memcpy(v->plane[1], p->cb, chroma);
  std::memcpy(v->plane[2], p->cr, chroma);
  *out = v;
  return 1;
}

bool PictureFitsSequence(const avcd_picture* p, const SequenceInfo& s) {
  return p->width == s.width && p->height == s.height && p->luma_pitch == s.lumaWidth &&
         p->chroma_pitch == s.chromaWidth && p->chroma_height == s.chromaHeight;
}

namespace {

void CopyPlane(uint8_t* to, int32_t toPitch, int32_t toRows, const uint8_t* from, int32_t fromPitch,
               int32_t fromRows, int32_t bytes, uint8_t black) {
  // The whole plane is blacked first, so rows and columns the source does not cover hold no old
  // data. The plane must have room for toPitch * toRows bytes.
  std::memset(to, black, size_t(toPitch) * size_t(toRows));
  const int32_t rows = fromRows < toRows ? fromRows : toRows;
  for (int32_t y = 0; y < rows; ++y) {
    std::memcpy(to + size_t(y) * toPitch, from + size_t(y) * fromPitch, size_t(bytes));
  }
}

int32_t Least(int32_t a, int32_t b, int32_t c) {
  const int32_t m = a < b ? a : b;
  return m < c ? m : c;
}

}  // namespace

int32_t CopyDecodedPictureToSequence(VideoPicture** out, const avcd_picture* p,
                                     const SequenceInfo& s) {
  *out = nullptr;
  VideoPicture* v = nullptr;
  if (AllocPlanarPicture(&v, s.lumaSize, s.chromaSize) != 1) return SetErrorNoMemory();
  // The row length is bounded by both visible widths and the target pitch, so no row runs into the
  // next; 16 is black for luma, 128 neutral for chroma.
  CopyPlane(v->plane[0], s.lumaWidth, s.lumaHeight, p->y, p->luma_pitch, p->height,
            Least(p->width, s.width, s.lumaWidth), 16);
  // Halves are rounded up so that an odd width keeps its last chroma column: 1439 gives 720.
  const int32_t chromaBytes = Least((p->width + 1) / 2, (s.width + 1) / 2, s.chromaWidth);
  CopyPlane(v->plane[1], s.chromaWidth, s.chromaHeight, p->cb, p->chroma_pitch, p->chroma_height,
            chromaBytes, 128);
  CopyPlane(v->plane[2], s.chromaWidth, s.chromaHeight, p->cr, p->chroma_pitch, p->chroma_height,
            chromaBytes, 128);
  *out = v;
  return 1;
}
