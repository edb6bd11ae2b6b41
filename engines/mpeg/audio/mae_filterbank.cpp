// The polyphase analysis filterbank: windowing of the 512 newest samples
// into 64 partial sums (plain and SSE members), then the cosine matrixing.
#include <emmintrin.h>

#include <cmath>

#include "audio/mae.h"
#include "audio/windows.h"

namespace {

struct Tables {
  float window[512];                // C[n]
  alignas(16) float reversed[512];  // C[511 - n], for aligned vector loads
  double matrix[32][64];            // cos((2i + 1)(k - 16) pi / 64)
  Tables() {
    for (int n = 0; n < 512; ++n) {
      window[n] = static_cast<float>(mae_analysis_window[n]);
      reversed[511 - n] = window[n];
    }
    for (int i = 0; i < 32; ++i)
      for (int k = 0; k < 64; ++k) matrix[i][k] = std::cos((2 * i + 1) * (k - 16) * M_PI / 64.0);
  }
};
const Tables kTables;

}  // namespace

mae_window_fn mae_window_slot = mae_window_scalar;

// Y[k] = sum over j of C[k + 64j] X[k + 64j], X[i] = ring[a + 31 - i]; the
// terms are added from j = 7 down to 0, the order of the vector member.
void mae_window_scalar(const float* ring, uint32_t a, float* out) {
  const float* c = kTables.window;
  for (int k = 0; k < 64; ++k) {
    float acc = 0.0f;
    for (int j = 7; j >= 0; --j) {
      const int m = k + 64 * j;
      acc += c[m] * ring[(a + 31 - static_cast<uint32_t>(m)) & 2047];
    }
    out[k] = acc;
  }
}

// With the reversed table R[n] = C[511 - n] the sums read the ring forwards
// from a - 480: Z[q] = sum over r of R[64r + q] ring[a - 480 + 64r + q], and
// Y[k] = Z[63 - k]. Every load is aligned and stays inside the ring.
void mae_window_sse(const float* ring, uint32_t a, float* out) {
  const float* r = kTables.reversed;
  const uint32_t base = a - 480;
  for (int q = 0; q < 64; q += 4) {
    __m128 acc = _mm_setzero_ps();
    for (int row = 0; row < 8; ++row) {
      const int n = 64 * row + q;
      __m128 x = _mm_load_ps(ring + ((base + static_cast<uint32_t>(n)) & 2047));
      acc = _mm_add_ps(acc, _mm_mul_ps(_mm_load_ps(r + n), x));
    }
    // Lanes q..q+3 are outputs 63-q .. 60-q.
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, acc);
    for (int l = 0; l < 4; ++l) out[63 - q - l] = lanes[l];
  }
}

void mae_select_routines(cpu_level level, mae_window_fn* slot) {
  static const simd_routine_row<mae_window_fn> row = {mae_window_scalar, mae_window_scalar,
                                                      mae_window_sse, mae_window_sse};
  *slot = row.pick(level);
}

void mae_subband_block(const float* ring, uint32_t a, float* out) {
  alignas(16) float y[64];
  mae_window_slot(ring, a, y);
  for (int i = 0; i < 32; ++i) {
    const double* m = kTables.matrix[i];
    double s = 0;
    for (int k = 0; k < 64; ++k) s += m[k] * y[k];
    out[i] = static_cast<float>(s);
  }
}
