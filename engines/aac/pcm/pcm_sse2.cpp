// The SSE2 members of the PCM table. A range runs as a scalar head up to the
// next multiple of 8, blocks of 8 samples, and a scalar tail; the head and
// tail are the plain members on their part of the range, so every sample
// equals the plain form's. Block stores are aligned when the raw position of
// frame sample 0 lies on 16 bytes; the frame side always is.
#include <emmintrin.h>

#include <cstdint>

#include "pcm/pcm_routines.h"

namespace {

constexpr int32_t kPlane = 1024;

const aac_pcm_routines& plain() {
  static const aac_pcm_routines table = [] {
    aac_pcm_routines t;
    aacPcmInitPlain(&t);
    return t;
  }();
  return table;
}

template <bool Aligned>
inline void store(void* p, __m128i v) {
  if (Aligned)
    _mm_store_si128(static_cast<__m128i*>(p), v);
  else
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

template <bool Aligned>
inline __m128i load(const void* p) {
  return Aligned ? _mm_load_si128(static_cast<const __m128i*>(p))
                 : _mm_loadu_si128(static_cast<const __m128i*>(p));
}

// NaN to 0, then the clamp, then the nearest integer (ties to even).
inline __m128i toInt(__m128 v, __m128 lo, __m128 hi) {
  v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
  return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(v, lo), hi));
}

inline __m128i toS16x8(__m128 a, __m128 b) {
  const __m128 lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
  return _mm_packs_epi32(toInt(a, lo, hi), toInt(b, lo, hi));
}

inline __m128i toS24(__m128 a) {
  return _mm_slli_epi32(toInt(a, _mm_set1_ps(-8388608.0f), _mm_set1_ps(8388607.0f)), 8);
}

// Eight samples to `Values` raw values per sample (1 single, 2 pair) at out.
template <int Format, bool Aligned>
void storeSingle(char* out, __m128 a, __m128 b) {
  if (Format == 0) {
    store<Aligned>(out, toS16x8(a, b));
  } else if (Format == 1) {
    store<Aligned>(out, toS24(a));
    store<Aligned>(out + 16, toS24(b));
  } else {
    store<Aligned>(out, _mm_castps_si128(a));
    store<Aligned>(out + 16, _mm_castps_si128(b));
  }
}

template <int Format, bool Aligned>
void storePair(char* out, __m128 l0, __m128 l1, __m128 r0, __m128 r1) {
  if (Format == 0) {
    const __m128i l = toS16x8(l0, l1), r = toS16x8(r0, r1);
    store<Aligned>(out, _mm_unpacklo_epi16(l, r));
    store<Aligned>(out + 16, _mm_unpackhi_epi16(l, r));
  } else if (Format == 1) {
    const __m128i a = toS24(l0), b = toS24(l1), c = toS24(r0), d = toS24(r1);
    store<Aligned>(out, _mm_unpacklo_epi32(a, c));
    store<Aligned>(out + 16, _mm_unpackhi_epi32(a, c));
    store<Aligned>(out + 32, _mm_unpacklo_epi32(b, d));
    store<Aligned>(out + 48, _mm_unpackhi_epi32(b, d));
  } else {
    store<Aligned>(out, _mm_castps_si128(_mm_unpacklo_ps(l0, r0)));
    store<Aligned>(out + 16, _mm_castps_si128(_mm_unpackhi_ps(l0, r0)));
    store<Aligned>(out + 32, _mm_castps_si128(_mm_unpacklo_ps(l1, r1)));
    store<Aligned>(out + 48, _mm_castps_si128(_mm_unpackhi_ps(l1, r1)));
  }
}

constexpr int bytesOf(int format) { return format == 0 ? 2 : 4; }

// Runs `block(i, rawAtI, aligned)` for the blocks of 8 and the plain member
// for the head and the tail. `stride` is the raw bytes per frame sample.
template <class Plain, class Block>
void drive(Plain plainFn, const float* frame, char* raw, int32_t start, int32_t end, int32_t stride,
           Block block) {
  int32_t head = (start + 7) & ~7;
  if (head > end) head = end;
  if (head > start) plainFn(frame, raw, start, head);
  int32_t i = head;
  char* at = raw + (head - start) * stride;
  const bool aligned = ((reinterpret_cast<uintptr_t>(raw) - uintptr_t(start) * stride) & 15) == 0;
  for (; i + 8 <= end; i += 8, at += 8 * stride) block(i, at, aligned);
  if (i < end) plainFn(frame, at, i, end);
}

template <int Format>
void singleToRaw(const float* frame, void* raw, int32_t start, int32_t end) {
  drive(plain().single_to_raw[Format], frame, static_cast<char*>(raw), start, end, bytesOf(Format),
        [&](int32_t i, char* at, bool aligned) {
          const __m128 a = _mm_load_ps(frame + i), b = _mm_load_ps(frame + i + 4);
          if (aligned)
            storeSingle<Format, true>(at, a, b);
          else
            storeSingle<Format, false>(at, a, b);
        });
}

template <int Format>
void pairToRaw(const float* frame, void* raw, int32_t start, int32_t end) {
  drive(plain().pair_to_raw[Format], frame, static_cast<char*>(raw), start, end,
        2 * bytesOf(Format), [&](int32_t i, char* at, bool aligned) {
          const __m128 l0 = _mm_load_ps(frame + i), l1 = _mm_load_ps(frame + i + 4);
          const __m128 r0 = _mm_load_ps(frame + kPlane + i),
                       r1 = _mm_load_ps(frame + kPlane + i + 4);
          if (aligned)
            storePair<Format, true>(at, l0, l1, r0, r1);
          else
            storePair<Format, false>(at, l0, l1, r0, r1);
        });
}

// Planes: centre, left, right, left surround, right surround; unweighted.
template <int Format>
void downmixToRaw(const float* f, void* raw, int32_t start, int32_t end) {
  drive(plain().downmix_to_raw[Format], f, static_cast<char*>(raw), start, end, 2 * bytesOf(Format),
        [&](int32_t i, char* at, bool aligned) {
          __m128 lr[4];
          for (int h = 0; h < 2; ++h) {
            const int32_t k = i + 4 * h;
            const __m128 c = _mm_load_ps(f + k);
            lr[h] = _mm_add_ps(_mm_add_ps(c, _mm_load_ps(f + kPlane + k)),
                               _mm_load_ps(f + 3 * kPlane + k));
            lr[2 + h] = _mm_add_ps(_mm_add_ps(c, _mm_load_ps(f + 2 * kPlane + k)),
                                   _mm_load_ps(f + 4 * kPlane + k));
          }
          if (aligned)
            storePair<Format, true>(at, lr[0], lr[1], lr[2], lr[3]);
          else
            storePair<Format, false>(at, lr[0], lr[1], lr[2], lr[3]);
        });
}

// Raw to float: 16-bit values are sign-extended, 32-bit words converted
// whole, floats copied.
template <int Format, bool Aligned>
void loadSingle(const char* in, __m128* a, __m128* b) {
  if (Format == 0) {
    const __m128i v = load<Aligned>(in);
    *a = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
    *b = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16));
  } else if (Format == 1) {
    *a = _mm_cvtepi32_ps(load<Aligned>(in));
    *b = _mm_cvtepi32_ps(load<Aligned>(in + 16));
  } else {
    *a = _mm_castsi128_ps(load<Aligned>(in));
    *b = _mm_castsi128_ps(load<Aligned>(in + 16));
  }
}

template <int Format, bool Aligned>
void loadPair(const char* in, __m128* l0, __m128* l1, __m128* r0, __m128* r1) {
  if (Format == 0) {
    for (int h = 0; h < 2; ++h) {
      const __m128i v = load<Aligned>(in + 16 * h);  // l r l r ... as 32-bit words r:l
      (h ? *l1 : *l0) = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(v, 16), 16));
      (h ? *r1 : *r0) = _mm_cvtepi32_ps(_mm_srai_epi32(v, 16));
    }
  } else {
    __m128 v[4];
    for (int k = 0; k < 4; ++k) {
      const __m128i w = load<Aligned>(in + 16 * k);
      v[k] = Format == 1 ? _mm_cvtepi32_ps(w) : _mm_castsi128_ps(w);
    }
    *l0 = _mm_shuffle_ps(v[0], v[1], _MM_SHUFFLE(2, 0, 2, 0));
    *r0 = _mm_shuffle_ps(v[0], v[1], _MM_SHUFFLE(3, 1, 3, 1));
    *l1 = _mm_shuffle_ps(v[2], v[3], _MM_SHUFFLE(2, 0, 2, 0));
    *r1 = _mm_shuffle_ps(v[2], v[3], _MM_SHUFFLE(3, 1, 3, 1));
  }
}

// The from-raw members drive with the frame as the written side.
template <class Plain, class Block>
void driveIn(Plain plainFn, float* frame, const char* raw, int32_t start, int32_t end,
             int32_t stride, Block block) {
  int32_t head = (start + 7) & ~7;
  if (head > end) head = end;
  if (head > start) plainFn(frame, raw, start, head);
  int32_t i = head;
  const char* at = raw + (head - start) * stride;
  const bool aligned = ((reinterpret_cast<uintptr_t>(raw) - uintptr_t(start) * stride) & 15) == 0;
  for (; i + 8 <= end; i += 8, at += 8 * stride) block(i, at, aligned);
  if (i < end) plainFn(frame, at, i, end);
}

template <int Format>
void singleFromRaw(float* frame, const void* raw, int32_t start, int32_t end) {
  driveIn(plain().single_from_raw[Format], frame, static_cast<const char*>(raw), start, end,
          bytesOf(Format), [&](int32_t i, const char* at, bool aligned) {
            __m128 a, b;
            if (aligned)
              loadSingle<Format, true>(at, &a, &b);
            else
              loadSingle<Format, false>(at, &a, &b);
            _mm_store_ps(frame + i, a);
            _mm_store_ps(frame + i + 4, b);
          });
}

template <int Format>
void pairFromRaw(float* frame, const void* raw, int32_t start, int32_t end) {
  driveIn(plain().pair_from_raw[Format], frame, static_cast<const char*>(raw), start, end,
          2 * bytesOf(Format), [&](int32_t i, const char* at, bool aligned) {
            __m128 l0, l1, r0, r1;
            if (aligned)
              loadPair<Format, true>(at, &l0, &l1, &r0, &r1);
            else
              loadPair<Format, false>(at, &l0, &l1, &r0, &r1);
            _mm_store_ps(frame + i, l0);
            _mm_store_ps(frame + i + 4, l1);
            _mm_store_ps(frame + kPlane + i, r0);
            _mm_store_ps(frame + kPlane + i + 4, r1);
          });
}

void downmixToPair(const float* f, float* out) {
  for (int32_t i = 0; i < kPlane; i += 4) {
    const __m128 c = _mm_load_ps(f + i);
    _mm_store_ps(out + i, _mm_add_ps(_mm_add_ps(c, _mm_load_ps(f + kPlane + i)),
                                     _mm_load_ps(f + 3 * kPlane + i)));
    _mm_store_ps(out + kPlane + i, _mm_add_ps(_mm_add_ps(c, _mm_load_ps(f + 2 * kPlane + i)),
                                              _mm_load_ps(f + 4 * kPlane + i)));
  }
}

template <int Planes>
void fadeIn(float* frame) {
  for (int p = 0; p < Planes; ++p) {
    float* x = frame + p * kPlane;
    for (int32_t i = 0; i < 512; i += 4) _mm_store_ps(x + i, _mm_setzero_ps());
    for (int32_t i = 0; i < 512; i += 4)
      _mm_store_ps(x + 512 + i,
                   _mm_mul_ps(_mm_load_ps(x + 512 + i), _mm_load_ps(aac_fade_factors.in + i)));
  }
}

template <int Planes>
void fadeOut(float* frame) {
  for (int p = 0; p < Planes; ++p) {
    float* x = frame + p * kPlane;
    for (int32_t i = 0; i < 512; i += 4)
      _mm_store_ps(x + i, _mm_mul_ps(_mm_load_ps(x + i), _mm_load_ps(aac_fade_factors.out + i)));
    for (int32_t i = 512; i < kPlane; i += 4) _mm_store_ps(x + i, _mm_setzero_ps());
  }
}

template <int Planes>
void mute(float* frame, int32_t start, int32_t end) {
  int32_t head = (start + 7) & ~7;
  if (head > end) head = end;
  if (head > start) plain().mute[Planes - 1](frame, start, head);
  int32_t i = head;
  for (; i + 8 <= end; i += 8)
    for (int p = 0; p < Planes; ++p) {
      _mm_store_ps(frame + p * kPlane + i, _mm_setzero_ps());
      _mm_store_ps(frame + p * kPlane + i + 4, _mm_setzero_ps());
    }
  if (i < end) plain().mute[Planes - 1](frame, i, end);
}

constexpr aac_pcm_routines kSse2 = {
    {singleToRaw<0>, singleToRaw<1>, singleToRaw<2>},
    {singleFromRaw<0>, singleFromRaw<1>, singleFromRaw<2>},
    {pairToRaw<0>, pairToRaw<1>, pairToRaw<2>},
    {pairFromRaw<0>, pairFromRaw<1>, pairFromRaw<2>},
    {downmixToRaw<0>, downmixToRaw<1>, downmixToRaw<2>},
    downmixToPair,
    {fadeIn<1>, fadeIn<2>, fadeIn<3>, fadeIn<4>, fadeIn<5>, fadeIn<6>, fadeIn<7>, fadeIn<8>},
    {fadeOut<1>, fadeOut<2>, fadeOut<3>, fadeOut<4>, fadeOut<5>, fadeOut<6>, fadeOut<7>,
     fadeOut<8>},
    {mute<1>, mute<2>, mute<3>, mute<4>, mute<5>, mute<6>, mute<7>, mute<8>},
};

}  // namespace

void aacPcmInitSse2(aac_pcm_routines* t) { *t = kSse2; }
