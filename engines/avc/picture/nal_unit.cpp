#include "picture/nal_unit.h"

#include <emmintrin.h>

#include <cstring>

namespace {

inline __m128i load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Payload bytes [from, from + gap) to dst. A short gap is one 16-byte move:
// the bytes it stores past the gap are rewritten by what follows, and
// `room` (payload bytes from `from` to the end, all still to be stored)
// keeps it inside the output.
inline uint8_t* copy_gap(uint8_t* dst, const uint8_t* from, int32_t gap, int32_t room) {
  if (gap <= 16 && room >= 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), load16(from));
  else
    std::memcpy(dst, from, size_t(gap));
  return dst + gap;
}

}  // namespace

uint8_t* nal_escape_payload(uint8_t* dst, const uint8_t* payload, int32_t size) {
  // A 03 goes before byte j when bytes j-2 and j-1 are zero and byte j is
  // at most 3, unless a 03 went before byte j-1 (the two zeros must follow
  // the last one inserted). Candidates are found 16 bytes at a time by
  // compares; taking them in order and dropping the byte after each taken
  // one gives exactly the byte-by-byte rule. Payload between escapes is
  // copied only when the next escape (or the end) is reached.
  int32_t copied = 0;  // payload bytes before this are in dst
  int32_t last = -2;   // the byte the last 03 went before
  int32_t j0 = 0;
  uint32_t before = 0;  // zero flags of bytes j0-2 (bit 0) and j0-1 (bit 1)
  const __m128i zero = _mm_setzero_si128(), three = _mm_set1_epi8(3);
  for (; j0 + 64 <= size; j0 += 64) {
    const __m128i x[4] = {load16(payload + j0), load16(payload + j0 + 16),
                          load16(payload + j0 + 32), load16(payload + j0 + 48)};
    // No zero in 64 bytes and not two before them: no candidate.
    const __m128i least = _mm_min_epu8(_mm_min_epu8(x[0], x[1]), _mm_min_epu8(x[2], x[3]));
    if (before != 3 && !_mm_movemask_epi8(_mm_cmpeq_epi8(least, zero))) {
      before = 0;
      continue;
    }
    for (int32_t q = 0; q < 4; ++q) {
      const int32_t b0 = j0 + 16 * q;
      const uint32_t z = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(x[q], zero)));
      const uint32_t low =
          uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x[q], three), x[q])));
      uint32_t cand = (z << 2 | before) & (z << 1 | before >> 1) & low & 0xFFFF;
      before = z >> 14;
      if (last == b0 - 1) cand &= ~1u;  // the byte after an escape takes none
      if (!cand) continue;
      do {
        const int32_t k = __builtin_ctz(cand);
        const int32_t j = b0 + k;
        dst = copy_gap(dst, payload + copied, j - copied, size - copied);
        *dst++ = 3;
        copied = j;
        cand &= ~(3u << k);
      } while (cand);
      last = copied;
    }
  }
  for (int32_t j = j0 < 2 ? 2 : j0; j < size; ++j) {
    if (j >= last + 2 && payload[j - 2] == 0 && payload[j - 1] == 0 && payload[j] <= 3) {
      dst = copy_gap(dst, payload + copied, j - copied, size - copied);
      *dst++ = 3;
      copied = last = j;
    }
  }
  std::memcpy(dst, payload + copied, size_t(size - copied));
  dst += size - copied;
  // A decoder drops zero bytes at the end of a unit as stuffing before the
  // next start code; a final 03 keeps a payload that ends in zeros whole.
  if (size > 0 && payload[size - 1] == 0) *dst++ = 3;
  return dst;
}

uint8_t* nal_write_unit(uint8_t* dst, const uint8_t* payload, int32_t size, int32_t start_code_len,
                        int32_t nal_unit_type, int32_t nal_ref_idc) {
  if (start_code_len == 4) *dst++ = 0;
  *dst++ = 0;
  *dst++ = 0;
  *dst++ = 1;
  *dst++ = uint8_t(nal_ref_idc * 32 + nal_unit_type);
  return nal_escape_payload(dst, payload, size);
}
