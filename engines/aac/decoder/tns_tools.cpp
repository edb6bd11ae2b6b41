// The TNS and quantisation helpers the encoder shares with the decoder:
// coefficient quantisation, the Levinson-Durbin analysis and band sums.
#include <cmath>

#include "decoder/spectral.h"
#include "dsp/kernels.h"

namespace {

constexpr int32_t kMaxOrder = 32;
constexpr int32_t kMaxLength = 1024;

// Hamming-shaped smoothing rows of 2h + 1 taps, normalised to sum 1.
struct WeightRows {
  // Row r uses its first 8(r + 1) + 1 elements: 9, 17, 25 or 33.
  float rows[4][33];
  WeightRows() {
    for (int32_t r = 0; r < 4; ++r) {
      const int32_t h = 4 * (r + 1);
      double sum = 0;
      for (int32_t d = -h; d <= h; ++d) sum += 0.54 + 0.46 * std::cos(M_PI * d / h);
      for (int32_t d = -h; d <= h; ++d)
        rows[r][d + h] = static_cast<float>((0.54 + 0.46 * std::cos(M_PI * d / h)) / sum);
    }
  }
};

// Built on the first call; C++ lets one thread construct a local static while others wait.
const WeightRows& weightRows() {
  static const WeightRows rows;
  return rows;
}

// Inverse of the sine-domain quantiser. The divisor depends on the sign because there is one more
// negative index than positive. With 4 bits, index 7 gives sin(7 * 90 / 7.5 degrees) = 0.9945 and
// index -8 gives -0.9957, so a valid index stays inside (-1, 1).
float reflectionOf(int32_t index, int32_t bits) {
  const double m = std::ldexp(1.0, bits - 1);
  return static_cast<float>(std::sin(index * (M_PI / 2) / (index >= 0 ? m - 0.5 : m + 0.5)));
}

}  // namespace

const float* tns_weight_row(int32_t halfWidth) {
  const int32_t r = halfWidth / 4 - 1;
  // The remainder test is needed as well as the range: 17 / 4 - 1 is 3, a valid row number for a
  // width that has no row.
  if (r < 0 || r > 3 || halfWidth % 4) return nullptr;
  return weightRows().rows[r];
}

void tns_dequantise_reflection(float* out, const int32_t* indices, int32_t order, int32_t bits) {
  out[0] = 1.0f;
  // Element 0 is the fixed leading 1, so index i lands in out[i + 1] and out needs order + 1
  // floats.
  for (int32_t i = 0; i < order; ++i) out[i + 1] = reflectionOf(indices[i], bits);
}

// Quantises k[1..order] in the arcsine domain. The order reported ends at the last non-zero index,
// so zeros inside are kept and trailing ones dropped. fits stays 1 when the indices would also go
// into one bit less, which is -4..3 for 4 bits. Inputs must lie in [-1, 1], the domain of asin.
void tns_quantise_reflection(int32_t bits, const float* k, int32_t* indices, int32_t* orderOut,
                             int32_t* fits, int32_t order) {
  const int32_t top = 1 << (bits - 1);
  const int32_t half = 1 << (bits - 2);
  *orderOut = 0;
  *fits = 1;
  for (int32_t i = 0; i < order; ++i) {
    const double v = k[i + 1];
    const double f = (v >= 0 ? top - 0.5 : top + 0.5) * 2.0 / M_PI;
    int32_t index = static_cast<int32_t>(std::nearbyint(std::asin(v) * f));  // ties to even
    if (index < -top) index = -top;
    // With 4 bits, v = 1 is 7.5 steps, which can round to 8, one past the largest index.
    if (index > top - 1) index = top - 1;
    indices[i] = index;
    if (index) *orderOut = i + 1;
    if (index < -half || index > half - 1) *fits = 0;
  }
}

// Divides the spectrum by its locally smoothed energy, takes the autocorrelation and solves for
// reflection coefficients. Returns the prediction gain r[0] / e; a refused or degenerate input
// gives gain 1 and the identity set 1, 0, 0, ...
float tns_levinson(float* out, int32_t n, int32_t order, const float* source, float* energies,
                   float floor) {
  for (int32_t i = 0; i <= order; ++i) out[i] = i == 0 ? 1.0f : 0.0f;
  if (order <= 0 || order > kMaxOrder || n <= 0 || n > kMaxLength) return 1.0f;
  // Rounds the order up to a width that has a row, capped at 16 below: order 5 uses 8, order 20
  // uses 16.
  const int32_t half = (order + 3) & ~3;
  const float* row = tns_weight_row(half < 16 ? half : 16);
  alignas(16) float normalised[kMaxLength];
  aac_vectors.vec_normalise_local(normalised, source, energies, row + (half < 16 ? half : 16), n,
                                  half < 16 ? half : 16, floor);
  double r[kMaxOrder + 1];
  aac_vectors.autocorrelation(r, normalised, n, order);
  if (r[0] <= 0) return 1.0f;
  double a[kMaxOrder + 1] = {1.0};
  double k[kMaxOrder + 1] = {0.0};
  double e = r[0];
  for (int32_t j = 1; j <= order; ++j) {
    double acc = 0;
    for (int32_t i = 0; i < j; ++i) acc += a[i] * r[j - i];
    k[j] = -acc / e;
    // A magnitude of 1 or more would make the error energy e zero or negative. out still holds the
    // identity set, since k is copied only after the last step.
    if (k[j] <= -1.0 || k[j] >= 1.0) return 1.0f;
    double next[kMaxOrder + 1];
    // a[i] and a[j - i] mirror each other, so updating in place would read values already changed.
    for (int32_t i = 1; i < j; ++i) next[i] = a[i] + k[j] * a[j - i];
    for (int32_t i = 1; i < j; ++i) a[i] = next[i];
    a[j] = k[j];
    e *= 1.0 - k[j] * k[j];
  }
  for (int32_t j = 1; j <= order; ++j) out[j] = static_cast<float>(k[j]);
  return e > 0 ? static_cast<float>(r[0] / e) : 1.0f;
}

// The leading 1 is set, not averaged; out needs count + 1 floats.
void tns_average_coefficients(const float* a, float* out, const float* b, int32_t count) {
  out[0] = 1.0f;
  for (int32_t i = 1; i <= count; ++i) out[i] = (a[i] + b[i]) * 0.5f;
}

float tns_band_sums(int32_t count, float* sums, const float* source, const int32_t* ends) {
  float total = 0.0f;
  int32_t start = 0;
  for (int32_t i = 0; i < count; ++i) {
    float s = 0.0f;
    for (int32_t k = start; k < ends[i]; ++k) s += source[k];
    sums[i] = s;
    total += s;
    start = ends[i];
  }
  return total;
}

// Gives each band of partition A its width times the least value among the B bands that overlap
// it. Ends are exclusive and ascending, and B must reach at least as far as A. With A = {3, 8} and
// B = {2, 4, 6, 8}, the second A band starts inside B band 1, so that band counts for both.
void tns_scaled_band_minima(int32_t count, float* out, const float* values, const int32_t* endsA,
                            const int32_t* endsB) {
  int32_t k = 0;
  int32_t startA = 0;
  for (int32_t j = 0; j < count; ++j) {
    const int32_t endA = endsA[j];
    // The first band of partition b that reaches into this band.
    while (endsB[k] <= startA) ++k;
    float least = values[k];
    for (int32_t m = k + 1; (m ? endsB[m - 1] : 0) < endA; ++m)
      least = values[m] < least ? values[m] : least;
    out[j] = static_cast<float>(endA - startA) * least;
    startA = endA;
  }
}

// dst may be src itself, as an element depends only on its own index.
void vec_scale_plain(float* dst, int32_t n, float g, const float* src) {
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    dst[i] = src[i] * g;
    dst[i + 1] = src[i + 1] * g;
    dst[i + 2] = src[i + 2] * g;
    dst[i + 3] = src[i + 3] * g;
  }
  for (; i < n; ++i) dst[i] = src[i] * g;
}
