/*
 * Converts pictures between the decoder's planar 4:2:0 layout, packed YUYV and the encoder's
 * planar 4:2:0 layout. The two chroma conversions hand the converter library widths that are a
 * multiple of 8; other widths go through zeroed temporary planes and are copied back line by line.
 * The decoded side takes its geometry from the global sequence info, the encoder side from the
 * head passed in. The last function chooses between the YUYV conversion and plain plane copies by
 * the kind of picture it gets.
 */
#include "video/picture_convert.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "chromaconv.h"
#include "probecommon/job_error.h"

namespace {

// Room the chroma converter may read or write past a line's last whole group.
bool Reserve(std::vector<uint8_t>& v, size_t n) {
  // The exception ends here and becomes the job's recorded memory error, so callers only test the
  // result and return. The zero fill matters as well: padding that no copy reaches holds zeros
  // rather than stray memory.
  try {
    v.assign(n, 0);
  } catch (const std::bad_alloc&) {
    SetErrorNoMemory();
    return false;
  }
  return true;
}

// Copies only the given bytes of each line, so the two pitches may differ. The caller must keep
// the byte count within both pitches and the line count within both buffers.
void CopyLines(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, int32_t bytes,
               int32_t lines) {
  for (int32_t i = 0; i < lines; ++i) {
    std::memcpy(dst + size_t(i) * size_t(dstPitch), src + size_t(i) * size_t(srcPitch),
                size_t(bytes));
  }
}

// Zeroes what a conversion left of a plane: the columns right of the
// converted width and the rows below the converted height, so that a reused
// picture holds nothing of the one before.
void ClearOutside(uint8_t* plane, int32_t pitch, int32_t rows, int32_t width, int32_t height) {
  // The clamps keep both memset lengths from going negative. With a pitch of 16, 8 rows, a width
  // of 10 and a height of 6, six bytes are cleared at the end of each of the first 6 rows, then 32
  // bytes from offset 96.
  width = std::max(0, std::min(width, pitch));
  height = std::max(0, std::min(height, rows));
  if (width < pitch) {
    for (int32_t i = 0; i < height; ++i)
      std::memset(plane + size_t(i) * size_t(pitch) + size_t(width), 0, size_t(pitch - width));
  }
  std::memset(plane + size_t(height) * size_t(pitch), 0, size_t(rows - height) * size_t(pitch));
}

// Luma is cleared below the head's picture height, chroma below the number of chroma lines the
// caller converted, because the planes may be larger than the picture.
void ClearOutsideConversion(const EncoderPictureHead& head, VideoPicture& enc, int32_t lumaWidth,
                            int32_t chromaWidth, int32_t lines) {
  ClearOutside(enc.plane[0], head.lumaWidth, head.lumaHeight, lumaWidth, head.height);
  for (int i = 1; i <= 2; ++i)
    ClearOutside(enc.plane[i], head.chromaWidth, head.chromaHeight, chromaWidth, lines);
}

}  // namespace

void ConvertDecodedTo422(uint8_t* dst, int32_t dstPitch, const uint8_t* y, const uint8_t* cb,
                         const uint8_t* cr) {
  const SequenceInfo* s = gSequenceInfo;
  // Without sequence info there are no plane sizes to work from, so the destination is left
  // untouched and no error is recorded.
  if (s == nullptr) return;
  const bool progressive = s->progressiveSequence != 0;
  // Progressive and interlaced 4:2:0 place their chroma lines differently, so each has its own
  // converter.
  auto convert = progressive ? convert_p420to422 : convert_i420to422;
  const int32_t w = s->width, h = s->height;
  if (w % 8 == 0) {
    convert(dst, dstPitch, y, cb, cr, w, h, s->lumaWidth, s->chromaWidth);
    return;
  }
  // A width of 10 gives a padded width of 16 and a chroma pitch of 8. Chroma lines round up, so a
  // height of 5 has 3 of them.
  const int32_t pw = (w + 7) & ~7;
  const int32_t pcw = ((pw / 2) + 3) & ~3;
  const int32_t ch = (h + 1) / 2;
  std::vector<uint8_t> py, pcb, pcr, out;
  if (!Reserve(py, size_t(pw) * h) || !Reserve(pcb, size_t(pcw) * ch) ||
      !Reserve(pcr, size_t(pcw) * ch) || !Reserve(out, size_t(pw) * 2 * h)) {
    return;
  }
  // The stored planes may be narrower than the padded ones; the minimum keeps the reads inside a
  // source line.
  CopyLines(py.data(), pw, y, s->lumaWidth, std::min(w, s->lumaWidth), h);
  const int32_t cw = std::min((w + 1) / 2, s->chromaWidth);
  const int32_t lines = std::min(ch, s->chromaHeight);
  CopyLines(pcb.data(), pcw, cb, s->chromaWidth, cw, lines);
  CopyLines(pcr.data(), pcw, cr, s->chromaWidth, cw, lines);
  convert(out.data(), pw * 2, py.data(), pcb.data(), pcr.data(), pw, h, pw, pcw);
  // YUYV stores two pixels in 4 bytes, so a line ends on a whole pair: a width of 5 gives 12
  // bytes, not 10. The limit to the destination pitch keeps one line from running into the next.
  const int32_t lineBytes = std::min(int32_t((2 * w + 3) & ~3), dstPitch);
  CopyLines(dst, dstPitch, out.data(), pw * 2, lineBytes, h);
}

void ConvertDecodedPictureToYuyv(uint8_t* yuyv, const VideoPicture& planar) {
  const SequenceInfo* s = gSequenceInfo;
  if (s == nullptr) return;
  ConvertDecodedTo422(yuyv, int32_t(YuyvPitch(s->width)), planar.plane[0], planar.plane[1],
                      planar.plane[2]);
}

void ConvertYuyvToPlanar420(const EncoderPictureHead& head, VideoPicture& enc,
                            const uint8_t* yuyv) {
  auto convert = head.progressive ? convert_p422to420 : convert_i422to420;
  const int32_t w = head.width, h = head.height;
  const int32_t srcPitch = int32_t(YuyvPitch(w));
  if (w % 8 == 0) {
    convert(enc.plane[0], head.lumaWidth, enc.plane[1], enc.plane[2], head.chromaWidth, yuyv,
            srcPitch, w, h);
    ClearOutsideConversion(head, enc, w, w / 2, h / 2);
    return;
  }
  const int32_t pw = (w + 7) & ~7;
  const int32_t pcw = ((pw / 2) + 3) & ~3;
  const int32_t ch = h / 2;
  std::vector<uint8_t> in, py, pcb, pcr;
  if (!Reserve(in, size_t(pw) * 2 * h) || !Reserve(py, size_t(pw) * h) ||
      !Reserve(pcb, size_t(pcw) * ch) || !Reserve(pcr, size_t(pcw) * ch)) {
    return;
  }
  // Whole source lines are copied, so the source pitch must not exceed the padded line of twice
  // the padded width. The columns beyond it keep the zeros from the allocation.
  CopyLines(in.data(), pw * 2, yuyv, srcPitch, srcPitch, h);
  convert(py.data(), pw, pcb.data(), pcr.data(), pcw, in.data(), pw * 2, pw, h);
  CopyLines(enc.plane[0], head.lumaWidth, py.data(), pw, std::min(pw, head.lumaWidth),
            std::min(h, head.lumaHeight));
  // The encoder's planes can be smaller than the padded ones, so columns and lines are both cut to
  // what the head provides.
  const int32_t cw = std::min(pcw, head.chromaWidth);
  const int32_t lines = std::min(ch, head.chromaHeight);
  CopyLines(enc.plane[1], head.chromaWidth, pcb.data(), pcw, cw, lines);
  CopyLines(enc.plane[2], head.chromaWidth, pcr.data(), pcw, cw, lines);
  ClearOutsideConversion(head, enc, std::min(pw, head.lumaWidth), cw, lines);
}

void CopyToEncoderPicture(const EncoderPictureHead& head, VideoPicture& enc,
                          const VideoPicture& picture) {
  // A packed picture holds everything in its first plane, so it needs the conversion, which takes
  // the size from the head alone.
  if (!picture.planar()) {
    ConvertYuyvToPlanar420(head, enc, picture.plane[0]);
    return;
  }
  const SequenceInfo* s = gSequenceInfo;
  if (s == nullptr) return;
  if (s->lumaSize == head.lumaSize() && s->chromaSize == head.chromaSize() &&
      s->lumaWidth == head.lumaWidth) {
    std::memcpy(enc.plane[0], picture.plane[0], s->lumaSize);
    std::memcpy(enc.plane[1], picture.plane[1], s->chromaSize);
    std::memcpy(enc.plane[2], picture.plane[2], s->chromaSize);
    return;
  }
  // With equal line widths the smaller plane size covers the lines both planes have, so one block
  // copy does. With unequal widths a block copy would shift each following line, hence the copy
  // line by line.
  if (s->lumaWidth == head.lumaWidth) {
    std::memcpy(enc.plane[0], picture.plane[0], std::min(s->lumaSize, head.lumaSize()));
  } else {
    CopyLines(enc.plane[0], head.lumaWidth, picture.plane[0], s->lumaWidth,
              std::min(s->lumaWidth, head.lumaWidth), std::min(s->lumaHeight, head.lumaHeight));
  }
  for (int i = 1; i <= 2; ++i) {
    if (s->chromaWidth == head.chromaWidth) {
      std::memcpy(enc.plane[i], picture.plane[i], std::min(s->chromaSize, head.chromaSize()));
    } else {
      CopyLines(enc.plane[i], head.chromaWidth, picture.plane[i], s->chromaWidth,
                std::min(s->chromaWidth, head.chromaWidth),
                std::min(s->chromaHeight, head.chromaHeight));
    }
  }
}
