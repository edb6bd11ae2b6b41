#include "picture/nal_unit.h"

#include <emmintrin.h>

#include <cstring>

namespace {

inline __m128i load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Bit i set where p[i] is zero, i < 16.
inline uint32_t zero_bits(const uint8_t* p) {
  return uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(load16(p), _mm_setzero_si128())));
}

// Payload bytes [from, from + n) to dst. A short run is one 16-byte move:
// the bytes it stores past the run are rewritten by what follows, and
// `room` (payload bytes from `from` to the end, all still to be stored)
// keeps it inside the output.
inline uint8_t* copy_bytes(uint8_t* dst, const uint8_t* from, int32_t n, int32_t room) {
  if (n <= 16 && room >= 16)
    store16(dst, load16(from));
  else
    std::memcpy(dst, from, size_t(n));
  return dst + n;
}

// 00 00 03 repeated, from any phase for 16 bytes.
constexpr uint8_t kZeroRun[50] = {0, 0, 3, 0, 0, 3, 0, 0, 3, 0, 0, 3, 0, 0, 3, 0, 0,
                                  3, 0, 0, 3, 0, 0, 3, 0, 0, 3, 0, 0, 3, 0, 0, 3, 0,
                                  0, 3, 0, 0, 3, 0, 0, 3, 0, 0, 3, 0, 0, 3, 0, 0};

// The first `len` bytes of 00 00 03 00 00 03 ...; `room`: output bytes
// still to come after them, which the stores may run into. With room for
// it, 48 bytes (a whole number of periods) go out per step.
inline uint8_t* zero_run(uint8_t* dst, int32_t len, int32_t room) {
  if (room >= 48) {
    const __m128i p0 = load16(kZeroRun), p1 = load16(kZeroRun + 16), p2 = load16(kZeroRun + 32);
    for (int32_t k = 0; k < len; k += 48) {
      store16(dst + k, p0);
      store16(dst + k + 16, p1);
      store16(dst + k + 32, p2);
    }
  } else {
    for (int32_t k = 0; k < len; ++k) dst[k] = kZeroRun[k % 3];
  }
  return dst + len;
}

}  // namespace

uint8_t* nal_escape_payload(uint8_t* dst, const uint8_t* payload, int32_t size) {
  // Escapes only follow a run of two or more zeros. Such a run, entered
  // with no zero counted (its first byte follows a nonzero one or opens the
  // payload), comes out as 00 00 03 00 00 03 ... cut to its length plus one
  // 03 per further pair: a 03 before its third, fifth, ... zero. After a
  // run of even length two zeros are counted, so a next byte of 1..3 gets
  // a 03 too. Everything else is copied as it stands. Runs are found 16
  // bytes at a time near the last one, zero by zero where zeros are rare.
  int32_t copied = 0;  // payload bytes before this are in dst, escaped
  int32_t i = 0;       // where the search for the next run goes on
  bool sparse = true;  // whether zeros have been rare since the last run
  for (;;) {
    int32_t s = -1;  // the run's first zero
    while (i + 17 <= size) {
      if (sparse) {
        // Zeros are rare: the library's search finds the next one, and
        // only a second zero after it starts a run.
        const void* z = std::memchr(payload + i, 0, size_t(size - i));
        if (!z) {
          i = size;
          break;
        }
        const int32_t j = int32_t(static_cast<const uint8_t*>(z) - payload);
        if (j + 1 < size && payload[j + 1] == 0) {
          s = j;
          break;
        }
        i = j + 1;
        continue;
      }
      const uint32_t z = zero_bits(payload + i) | uint32_t(payload[i + 16] == 0) << 16;
      const uint32_t pairs = z & z >> 1;
      if (pairs) {
        s = i + __builtin_ctz(pairs);
        break;
      }
      i += 16;
      sparse = true;
    }
    if (s < 0) {
      for (; i + 1 < size; ++i)
        if (payload[i] == 0 && payload[i + 1] == 0) {
          s = i;
          break;
        }
      if (s < 0) break;
    }
    int32_t e = s + 2;  // past the run's last zero
    for (;;) {
      if (e + 16 > size) {
        while (e < size && payload[e] == 0) ++e;
        break;
      }
      const uint32_t nonzero = ~zero_bits(payload + e) & 0xFFFF;
      if (nonzero) {
        e += __builtin_ctz(nonzero);
        break;
      }
      e += 16;
    }
    dst = copy_bytes(dst, payload + copied, s - copied, size - copied);
    const int32_t zeros = e - s;
    dst = zero_run(dst, zeros + (zeros - 1) / 2, size - e);
    // Stored either way (what follows overwrites it) and kept when due:
    // the parity of zero runs is not predictable.
    *dst = 3;
    dst += zeros % 2 == 0 && e < size && payload[e] <= 3;
    copied = i = e;
    // Zero-rich payload has its next run close by: 16 bytes at a time
    // until a block holds no pair.
    sparse = false;
  }
  if (size > copied) std::memcpy(dst, payload + copied, size_t(size - copied));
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
