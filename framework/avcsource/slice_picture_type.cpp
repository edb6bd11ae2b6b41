/*
 * Reads the first two Exp-Golomb codes of H.264 slice headers and derives a picture's type and the
 * number of picture starts from them. Both list functions skip NAL units that are not slices and
 * rely on ReadSliceHead for the fields.
 */
#include "avcsource/slice_picture_type.h"

#include "avcsource/nal_bit_reader.h"

bool IsAvcSlice(uint8_t header) {
  const int t = header & 0x1F;
  return t == 1 || t == 5;
}

bool ReadSliceHead(const uint8_t* nal, uint32_t size, uint32_t* firstMb, uint32_t* sliceType) {
  // Two Exp-Golomb codes of a picture's size fit in a few bytes; the
  // emulation-prevention bytes among them are dropped.
  uint8_t head[16];
  uint32_t n = 0;
  int zeros = 0;
  // Starts behind the NAL header byte, which is not part of the coded fields.
  for (uint32_t i = 1; i < size && n < sizeof head; ++i) {
    // A 3 after two zero bytes is dropped: 00 00 03 01 becomes 00 00 01.
    if (zeros >= 2 && nal[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = nal[i] == 0 ? zeros + 1 : 0;
    head[n++] = nal[i];
  }
  NalBitReader r;
  NalBitInit(&r, head, n);
  *firstMb = NalReadUe(&r);
  *sliceType = NalReadUe(&r);
  return r.exhausted == 0;
}

int32_t AvcSliceType(const uint8_t* nal, uint32_t size) {
  uint32_t firstMb = 0, type = 0;
  if (size < 2 || !ReadSliceHead(nal, size, &firstMb, &type) || type > 9) return -1;
  return int32_t(type);
}

uint32_t PictureTypeOfSlices(const std::vector<NalRef>& nals) {
  bool onlyI = true, anyP = false, anyOther = false, anySlice = false;
  for (const NalRef& n : nals) {
    if (n.size == 0 || !IsAvcSlice(n.nal[0])) continue;
    if ((n.nal[0] & 0x1F) == 5) return 0;
    const int32_t t = AvcSliceType(n.nal, n.size);
    if (t == 5) return 1;
    if (t == 6) return 2;
    if (t == 7 || t == 9) return 0;
    if (t == 8) return 1;
    anySlice = true;
    // SI slices decode as I, SP slices as P.
    const bool i = t == 2 || t == 4;
    const bool p = t == 0 || t == 3;
    if (!i) onlyI = false;
    if (p) {
      anyP = true;
    } else if (!i) {
      anyOther = true;
    }
  }
  if (anySlice && onlyI) return 0;
  if (anyP && !anyOther) return 1;
  return 2;
}

uint32_t CountPictureStarts(const std::vector<NalRef>& nals) {
  uint32_t starts = 0;
  for (const NalRef& n : nals) {
    if (n.size < 2 || !IsAvcSlice(n.nal[0])) continue;
    uint32_t firstMb = 0, type = 0;
    // A slice whose head cannot be read is not counted.
    if (ReadSliceHead(n.nal, n.size, &firstMb, &type) && firstMb == 0) ++starts;
  }
  return starts;
}
