// The MDCTs of the four window sequences as a fold of the windowed block
// into a DCT-IV. A long block's input is its first frame folded as a rising
// half and its second frame folded as a falling half; the long-window
// butterfly folds a frame both ways at once, so each frame is folded once
// and its rising half waits in the record for the next block.
#include <cstring>

#include "dsp/kernels.h"
#include "dsp/window_tables.h"
#include "encoder/analysis.h"

namespace {

constexpr int32_t kFlatStart = 448;  // where the short slopes of start and stop windows begin

// u[j] = -(s[m/2-1-j] f[m/2-1-j] + s[m/2+j] f[m/2+j]): s (m samples) under a
// falling window f.
void foldFalling(float* u, const float* s, const float* f, int32_t m) {
  const int32_t h = m / 2;
  for (int32_t j = 0; j < h; ++j) u[j] = -(s[h - 1 - j] * f[h - 1 - j] + s[h + j] * f[h + j]);
}

// u[j] = s[j] r[j] - s[m-1-j] r[m-1-j]: s under a rising window r.
void foldRising(float* u, const float* s, const float* r, int32_t m) {
  const int32_t h = m / 2;
  for (int32_t j = 0; j < h; ++j) u[j] = s[j] * r[j] - s[m - 1 - j] * r[m - 1 - j];
}

}  // namespace

void aac_enc_fill_window_set(AacEncWindowSet* ws, float gain) {
  const AacWindowTables& t = aacWindowTables();
  const float g = 65536.0f * gain;
  ws->header[0] = g;
  ws->header[1] = -g;
  ws->header[2] = ws->header[3] = 0.0f;
  struct Pair {
    float* dst;
    const float* rise;
    int32_t n;
  } pairs[4] = {{ws->longSine, t.sineLong, 1024},
                {ws->longKbd, t.kbdLong, 1024},
                {ws->shortSine, t.sineShort, 128},
                {ws->shortKbd, t.kbdShort, 128}};
  for (const Pair& p : pairs) {
    aac_vectors.vec_scale(p.dst, p.rise, g, p.n);
    aac_vectors.vec_scale_reversed(p.dst + p.n, p.rise, -g, p.n);
  }
}

void mdct_only_long(float* out, float* fallFold, float* riseNext, const float* riseFold,
                    const float* first, const float* second, const float* window) {
  aac_vectors.window_pair_long(riseNext, fallFold, second, second + 512, window, window);
  alignas(16) float own[512];
  if (!riseFold) {
    // No record of the block before: fold its contribution here.
    aac_vectors.window_first_long(own, nullptr, first, first + 512, window, window);
    riseFold = own;
  }
  aac_vectors.vec_copy(out, fallFold, 512);
  aac_vectors.vec_copy(out + 512, riseFold, 512);
  aac_transforms.dct4_1024(out);
}

void mdct_long_start(float* out, const float* riseFold, const float* second,
                     const AacEncWindowSet& ws) {
  // Falling half: flat, the short sine slope, then zeros.
  alignas(16) float fall[1024];
  for (int32_t i = 0; i < kFlatStart; ++i) fall[i] = ws.header[0];
  for (int32_t i = 0; i < 128; ++i) fall[kFlatStart + i] = ws.shortSine[127 - i];
  for (int32_t i = kFlatStart + 128; i < 1024; ++i) fall[i] = 0.0f;
  foldFalling(out, second, fall, 1024);
  aac_vectors.vec_copy(out + 512, riseFold, 512);
  aac_transforms.dct4_1024(out);
}

void mdct_long_stop(float* out, const float* fallFold, const float* first,
                    const AacEncWindowSet& ws) {
  alignas(16) float rise[1024];
  for (int32_t i = 0; i < kFlatStart; ++i) rise[i] = 0.0f;
  for (int32_t i = 0; i < 128; ++i) rise[kFlatStart + i] = ws.shortSine[i];
  for (int32_t i = kFlatStart + 128; i < 1024; ++i) rise[i] = ws.header[0];
  aac_vectors.vec_copy(out, fallFold, 512);
  foldRising(out + 512, first, rise, 1024);
  aac_transforms.dct4_1024(out);
}

void mdct_eight_short(float* out, const float* first, const float* second,
                      const AacEncWindowSet& ws) {
  alignas(16) float rise[128], fall[128];
  for (int32_t i = 0; i < 128; ++i) {
    rise[i] = ws.shortSine[i];
    fall[i] = ws.shortSine[127 - i];
  }
  for (int32_t w = 0; w < 8; ++w) {
    alignas(16) float s[256];
    const int32_t at = kFlatStart + 128 * w;
    for (int32_t i = 0; i < 256; ++i) {
      const int32_t k = at + i;
      s[i] = k < 1024 ? first[k] : second[k - 1024];
    }
    float* u = out + 128 * w;
    foldFalling(u, s + 128, fall, 128);
    foldRising(u + 64, s, rise, 128);
    aac_transforms.dct4_128(u);
  }
}
