// The SSE2 member of the bidirectional average, (f + b + 1) >> 1 per
// sample: the byte average instruction's own rounding.
#include <emmintrin.h>

#include <cstdint>

#include "mpeg4/v4d_routines.h"

// Averages a block of src into dst in place, in steps of sixteen, then eight, then single samples,
// so that no byte past w is read or written in a row.
void v4d_average_block_sse2(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int w,
                            int h) {
  for (int y = 0; y < h; ++y, dst += dst_stride, src += src_stride) {
    int x = 0;
    for (; x + 16 <= w; x += 16) {
      __m128i* d = reinterpret_cast<__m128i*>(dst + x);
      _mm_storeu_si128(d, _mm_avg_epu8(_mm_loadu_si128(d),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x))));
    }
    for (; x + 8 <= w; x += 8) {
      __m128i* d = reinterpret_cast<__m128i*>(dst + x);
      _mm_storel_epi64(d, _mm_avg_epu8(_mm_loadl_epi64(d),
                                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + x))));
    }
    // A width of 20 leaves four samples here; 3 and 4 give (3 + 4 + 1) >> 1 = 4, as in the vector
    // steps.
    for (; x < w; ++x) dst[x] = uint8_t((dst[x] + src[x] + 1) >> 1);
  }
}
