// The plain members of the PCM table. No non-finite or out-of-range float
// is ever cast to an integer.
#include <cmath>
#include <cstring>

#include "pcm/pcm_routines.h"

namespace {

constexpr int32_t kPlane = 1024;

template <int32_t Lo, int32_t Hi>
int32_t clampRound(float v) {
  if (!(v == v)) return 0;
  if (v < static_cast<float>(Lo)) v = static_cast<float>(Lo);
  if (v > static_cast<float>(Hi)) v = static_cast<float>(Hi);
  return static_cast<int32_t>(std::nearbyint(v));
}

template <int Format>
void storeRaw(void* raw, int32_t k, float v) {
  if (Format == 0) {
    const int16_t s = aacPcmToS16(v);
    std::memcpy(static_cast<char*>(raw) + 2 * k, &s, 2);
  } else if (Format == 1) {
    const int32_t s = aacPcmToS24In32(v);
    std::memcpy(static_cast<char*>(raw) + 4 * k, &s, 4);
  } else {
    std::memcpy(static_cast<char*>(raw) + 4 * k, &v, 4);
  }
}

template <int Format>
float loadRaw(const void* raw, int32_t k) {
  if (Format == 0) {
    int16_t s;
    std::memcpy(&s, static_cast<const char*>(raw) + 2 * k, 2);
    return static_cast<float>(s);
  } else if (Format == 1) {
    int32_t s;
    std::memcpy(&s, static_cast<const char*>(raw) + 4 * k, 4);
    return static_cast<float>(s);
  } else {
    float f;
    std::memcpy(&f, static_cast<const char*>(raw) + 4 * k, 4);
    return f;
  }
}

template <int Format>
void singleToRaw(const float* frame, void* raw, int32_t start, int32_t end) {
  for (int32_t i = start; i < end; ++i) storeRaw<Format>(raw, i - start, frame[i]);
}

template <int Format>
void singleFromRaw(float* frame, const void* raw, int32_t start, int32_t end) {
  for (int32_t i = start; i < end; ++i) frame[i] = loadRaw<Format>(raw, i - start);
}

template <int Format>
void pairToRaw(const float* frame, void* raw, int32_t start, int32_t end) {
  for (int32_t i = start; i < end; ++i) {
    storeRaw<Format>(raw, 2 * (i - start), frame[i]);
    storeRaw<Format>(raw, 2 * (i - start) + 1, frame[kPlane + i]);
  }
}

template <int Format>
void pairFromRaw(float* frame, const void* raw, int32_t start, int32_t end) {
  for (int32_t i = start; i < end; ++i) {
    frame[i] = loadRaw<Format>(raw, 2 * (i - start));
    frame[kPlane + i] = loadRaw<Format>(raw, 2 * (i - start) + 1);
  }
}

// Planes: centre, left, right, left surround, right surround; unweighted.
template <int Format>
void downmixToRaw(const float* f, void* raw, int32_t start, int32_t end) {
  for (int32_t i = start; i < end; ++i) {
    const float c = f[i];
    storeRaw<Format>(raw, 2 * (i - start), c + f[kPlane + i] + f[3 * kPlane + i]);
    storeRaw<Format>(raw, 2 * (i - start) + 1, c + f[2 * kPlane + i] + f[4 * kPlane + i]);
  }
}

void downmixToPair(const float* f, float* out) {
  for (int32_t i = 0; i < kPlane; ++i) {
    const float c = f[i];
    const float l = c + f[kPlane + i] + f[3 * kPlane + i];
    const float r = c + f[2 * kPlane + i] + f[4 * kPlane + i];
    out[i] = l;
    out[kPlane + i] = r;
  }
}

template <int Planes>
void fadeIn(float* frame) {
  for (int p = 0; p < Planes; ++p) {
    float* x = frame + p * kPlane;
    for (int32_t i = 0; i < 512; ++i) x[i] = 0.0f;
    for (int32_t i = 0; i < 512; ++i) x[512 + i] *= aac_fade_factors.in[i];
  }
}

template <int Planes>
void fadeOut(float* frame) {
  for (int p = 0; p < Planes; ++p) {
    float* x = frame + p * kPlane;
    for (int32_t i = 0; i < 512; ++i) x[i] *= aac_fade_factors.out[i];
    for (int32_t i = 512; i < kPlane; ++i) x[i] = 0.0f;
  }
}

template <int Planes>
void mute(float* frame, int32_t start, int32_t end) {
  for (int p = 0; p < Planes; ++p)
    for (int32_t i = start; i < end; ++i) frame[p * kPlane + i] = 0.0f;
}

constexpr aac_pcm_routines kPlain = {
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

constexpr AacFadeFactors aac_fade_factors{};

int16_t aacPcmToS16(float v) { return static_cast<int16_t>(clampRound<-32768, 32767>(v)); }

// The 24-bit value in the upper bits; the shift of a negative value is the
// two's complement one.
int32_t aacPcmToS24In32(float v) {
  return static_cast<int32_t>(static_cast<uint32_t>(clampRound<-8388608, 8388607>(v)) << 8);
}

constinit aac_pcm_routines aac_pcm = kPlain;

void aacPcmInitPlain(aac_pcm_routines* t) { *t = kPlain; }

void aacPcmInit(plat::CpuLevel level, aac_pcm_routines* t) {
  aacPcmInitPlain(t);
  if (level >= plat::CpuLevel::SSE2) aacPcmInitSse2(t);
}
