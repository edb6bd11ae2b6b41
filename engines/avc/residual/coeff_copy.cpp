/*
 * Copies between two coefficient areas by walking both as bytes in stored order: DC lists, luma
 * records, chroma AC records. The coded block pattern decides each copy; with cbp 37 (32 + 4 + 1)
 * outside intra 16x16, the DC part, 8x8 blocks 0 and 2 and the chroma AC go over.
 */
#include "residual/coeff_copy.h"

#include <cstddef>
#include <cstring>

#include "residual/coeff_area.h"
#include "support/copy_bytes.h"

namespace {

constexpr size_t kRecordBytes = tq_record_words * sizeof(uint32_t);
// The four records of an 8x8 block lie together (and under CABAC its one
// list of 64 entries runs over them).
constexpr size_t kBlock8x8Bytes = 4 * kRecordBytes;
// Relies on the DC members standing before `block` in the struct.
constexpr size_t kDcBytes = offsetof(avce_coeffs, block);

}  // namespace

void tq_copy_sent(avce_coeffs* dst, const avce_coeffs* src, bool intra16x16, int32_t cbp,
                  int32_t chroma_records) {
  auto* d = reinterpret_cast<uint8_t*>(dst);
  const auto* s = reinterpret_cast<const uint8_t*>(src);
  if (intra16x16 || cbp >= 16) avce_copy_bytes<kDcBytes>(d, s);
  d += kDcBytes;
  s += kDcBytes;
  const int32_t luma = intra16x16 ? ((cbp & 15) ? 15 : 0) : cbp & 15;
  if (luma == 15) {
    avce_copy_bytes<4 * kBlock8x8Bytes>(d, s);
  } else {
    for (int32_t b8 = 0; b8 < 4; ++b8)
      if ((luma >> b8) & 1)
        avce_copy_bytes<kBlock8x8Bytes>(d + b8 * kBlock8x8Bytes, s + b8 * kBlock8x8Bytes);
  }
  // Leaving here is right only because chroma AC comes last in the area.
  if (cbp < 32) return;
  d += 4 * kBlock8x8Bytes;
  s += 4 * kBlock8x8Bytes;
  if (chroma_records == 8)
    avce_copy_bytes<8 * kRecordBytes>(d, s);
  else if (chroma_records == 16)
    avce_copy_bytes<16 * kRecordBytes>(d, s);
  else
    std::memcpy(d, s, size_t(chroma_records) * kRecordBytes);
}
