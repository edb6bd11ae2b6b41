// The plain members of the vector table: the reference definitions. Built
// without contraction of multiplies and adds so that they stay it.
#include <cmath>
#include <cstdint>

#include "dsp/kernels.h"

namespace {

constexpr float kRootHalf = 0.70710677f;

void vecZero(float* dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i) dst[i] = 0.0f;
}

void vecCopy(float* dst, const float* src, int32_t n) {
  for (int32_t i = 0; i < n; ++i) dst[i] = src[i];
}

void vecScale(float* dst, const float* src, float g, int32_t n) {
  for (int32_t i = 0; i < n; ++i) dst[i] = src[i] * g;
}

// dst must not be src: with n = 4 the first step overwrites src[0], which the last step still
// reads.
void vecScaleReversed(float* dst, const float* src, float g, int32_t n) {
  for (int32_t i = 0; i < n; ++i) dst[i] = src[n - 1 - i] * g;
}

void vecAdd(float* dst, const float* a, const float* b, int32_t n) {
  for (int32_t i = 0; i < n; ++i) dst[i] = a[i] + b[i];
}

// The factor 1/sqrt(2) keeps mm + ss equal to ll + rr up to rounding, so the two products compare
// on one scale. For l = r = 1 and n = 1, mm is 2 and ss is 0: the outputs are 0 and 1.
void vecMsEnergyProducts(float* outMs, float* outLr, const float* l, const float* r, int32_t n) {
  float mm = 0, ss = 0, ll = 0, rr = 0;
  for (int32_t i = 0; i < n; ++i) {
    const float m = (l[i] + r[i]) * kRootHalf;
    const float s = (l[i] - r[i]) * kRootHalf;
    mm += m * m;
    ss += s * s;
    ll += l[i] * l[i];
    rr += r[i] * r[i];
  }
  *outMs = mm * ss;
  *outLr = ll * rr;
}

// Works in place. The half belongs to this direction alone, so vecMsToLr inverts it without a
// factor: (3, 1) becomes (2, 1), and 2 + 1, 2 - 1 give (3, 1) back.
void vecLrToMs(float* a, float* b, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const float l = a[i], r = b[i];
    a[i] = (l + r) * 0.5f;
    b[i] = (l - r) * 0.5f;
  }
}

void vecMsToLr(float* a, float* b, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const float m = a[i], s = b[i];
    a[i] = m + s;
    b[i] = m - s;
  }
}

// Fills o1 from the front and o2 from the back, N/2 values each, from windows of 2N samples. For N
// = 128 and i = 0, o1[0] uses x[0], y[63], z[0], w[127], and o2[63] uses z[128], w[255]. A false
// flag leaves that output pointer untouched. With both on, o1 must not be x, because o1[i] is
// stored before x[i] is read again.
template <int32_t N, bool First, bool Second>
void window(float* o1, float* o2, const float* x, const float* y, const float* z, const float* w) {
  constexpr int32_t h = N / 2;
  for (int32_t i = 0; i < h; ++i) {
    if (First) o1[i] = x[i] * z[i] - y[h - 1 - i] * w[N - 1 - i];
    if (Second) o2[h - 1 - i] = x[i] * z[N + i] + y[h - 1 - i] * w[2 * N - 1 - i];
  }
}

void vecSquare(float* dst, const float* src, int32_t n) {
  for (int32_t i = 0; i < n; ++i) dst[i] = src[i] * src[i];
}

// The floor must be positive to keep the logarithm finite; values at or below it count as the
// floor.
void vecSumLog(float* out, const float* src, float floor, int32_t n) {
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i)
    sum += std::log(static_cast<double>(src[i] > floor ? src[i] : floor));
  *out = static_cast<float>(sum);
}

// ends holds exclusive, ascending band ends, and i carries over from band to band. Ends of 4, 4, 8
// sum elements 0 to 3, give 0 for the empty band, then sum 4 to 7.
void bandSums(float* dst, const float* src, const int32_t* ends, int32_t bands) {
  int32_t i = 0;
  for (int32_t b = 0; b < bands; ++b) {
    float s = 0.0f;
    for (; i < ends[b]; ++i) s += src[i];
    dst[b] = s;
  }
}

void bandEnergies(float* dst, const float* src, const int32_t* ends, int32_t bands) {
  int32_t i = 0;
  for (int32_t b = 0; b < bands; ++b) {
    float s = 0.0f;
    for (; i < ends[b]; ++i) s += src[i] * src[i];
    dst[b] = s;
  }
}

// Adds into dst, so the caller must set its starting values. Weights are indexed by absolute band
// number, not from row.lo.
void spreadMasking(float* dst, const float* e, const AacSpreadRow* rows, int32_t bands,
                   float ratio) {
  for (int32_t i = 0; i < bands; ++i) {
    const AacSpreadRow& row = rows[i];
    // Skips a band whose level, raised by the bands before it, already exceeds its own
    // contribution. The result therefore depends on visiting the bands in ascending order.
    if (ratio * dst[i] > row.weights[i] * e[i]) continue;
    for (int32_t j = row.lo; j < row.hi; ++j) dst[j] += row.weights[j] * e[i];
  }
}

void vecReciprocal(float* dst, const float* src, int32_t n) {
  for (int32_t i = 0; i < n; ++i) dst[i] = 1.0f / src[i];
}

// The lower bound is applied last and wins. With a = 4, b = 0.25, fa = 2, fb = 0.25, the cap is
// 0.5 and the lower bound 1, so the result is 1.
void vecClampBetween(float* dst, const float* a, const float* b, int32_t n, float fa, float fb) {
  for (int32_t i = 0; i < n; ++i) {
    const float t = fa * b[i], u = fb * a[i];
    const float m = a[i] < t ? a[i] : t;  // the operand order of the SSE2 min and max
    dst[i] = m > u ? m : u;
  }
}

void vecPowThreeQuarters(float* outMax, float* dst, const float* src, int32_t n) {
  float top = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    const float a = std::fabs(src[i]);
    // Two square roots give a^(3/4) without a call to pow: for 16, sqrt(4 * 16) = 8.
    const float p = std::sqrt(std::sqrt(a) * a);
    dst[i] = std::copysign(p, src[i]);
    if (p > top) top = p;
  }
  *outMax = top;
}

// The offset pulls the scaled value towards zero before rounding, provided g is not negative. With
// g = 1, 1.55 becomes 1.4554 and gives 1, while 1.6 becomes 1.5054 and gives 2.
void vecQuantise(int32_t* dst, const float* src, float g, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const float v = src[i] * g - std::copysign(0.0946f, src[i]);
    const float r = std::nearbyint(v);
    // What the SSE2 conversion gives outside the integer range.
    dst[i] = (r >= -2147483648.0f && r < 2147483648.0f) ? static_cast<int32_t>(r) : INT32_MIN;
  }
}

void vecQuantError(float* out, const float* ref, const float* src, float g, int32_t n) {
  float s = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    const float d = src[i] * g - ref[i];
    s += d * d;
  }
  *out = s;
}

void vecEnergy(float* out, const float* src, int32_t n) {
  float s = 0.0f;
  for (int32_t i = 0; i < n; ++i) s += src[i] * src[i];
  *out = s;
}

// w points at the centre of its window, so w[-half] to w[half] must be readable. Indices past an
// edge are mirrored with the edge element repeated: -1 reads e[0], and for n = 8 index 8 reads
// e[7]. One reflection must be enough, so half may not exceed n. dst must not be e, which later
// elements still read.
void vecNormaliseLocal(float* dst, const float* src, const float* e, const float* w, int32_t n,
                       int32_t half, float floor) {
  for (int32_t i = 0; i < n; ++i) {
    float s = 0.0f;
    for (int32_t a = -half; a <= half; ++a) {
      int32_t k = i + a;
      if (k < 0)
        k = -k - 1;
      else if (k >= n)
        k = 2 * n - k - 1;
      s += w[a] * e[k];
    }
    dst[i] = src[i] / std::sqrt(s > floor ? s : floor);
  }
}

// Writes order + 1 values; a lag of n or more gives 0. The product of two floats is exact in
// double, so only the additions round.
void autocorrelation(double* out, const float* x, int32_t n, int32_t order) {
  for (int32_t j = 0; j <= order; ++j) {
    double s = 0.0;
    for (int32_t i = 0; i + j < n; ++i) s += static_cast<double>(x[i]) * x[i + j];
    out[j] = s;
  }
}

// The filters run over one frame's spectrum: n is at most 1024.
constexpr int32_t kMaxFilterLength = 1024;

// c[0] is not read: the input itself enters with weight 1. The copy is needed because x is
// overwritten while later outputs still need the unfiltered values.
void firForward(float* x, const float* c, int32_t n, int32_t order) {
  float in[kMaxFilterLength];
  for (int32_t i = 0; i < n; ++i) in[i] = x[i];
  for (int32_t i = 0; i < n; ++i) {
    float s = 0.0f;
    for (int32_t j = 1; j <= order && j <= i; ++j) s += c[j] * in[i - j];
    x[i] = in[i] + s;
  }
}

void firBackward(float* x, const float* c, int32_t n, int32_t order) {
  float in[kMaxFilterLength];
  for (int32_t i = 0; i < n; ++i) in[i] = x[i];
  for (int32_t i = n - 1; i >= 0; --i) {
    float s = 0.0f;
    for (int32_t j = 1; j <= order && j <= n - 1 - i; ++j) s += c[j] * in[i + j];
    x[i] = in[i] + s;
  }
}

// Reads outputs already written to x, which makes it the inverse of firForward up to rounding.
// With c[1] = 0.5, firForward turns 1, 0 into 1, 0.5, and this gives 1, 0 again.
void iirForward(float* x, const float* c, int32_t n, int32_t order) {
  for (int32_t i = 0; i < n; ++i) {
    float s = 0.0f;
    for (int32_t j = 1; j <= order && j <= i; ++j) s += c[j] * x[i - j];
    x[i] -= s;
  }
}

// Runs from the end down, so x[i + j] is already filtered when x[i] needs it.
void iirBackward(float* x, const float* c, int32_t n, int32_t order) {
  for (int32_t i = n - 1; i >= 0; --i) {
    float s = 0.0f;
    for (int32_t j = 1; j <= order && j <= n - 1 - i; ++j) s += c[j] * x[i + j];
    x[i] -= s;
  }
}

// The entries are matched to the fields by position, so their order must follow the struct. The
// window entries go both outputs, first only, second only, for 1024 and then 128.
constexpr aac_vector_kernels kPlain = {
    vecZero,
    vecCopy,
    vecScale,
    vecScaleReversed,
    vecAdd,
    vecMsEnergyProducts,
    vecLrToMs,
    vecMsToLr,
    window<1024, true, true>,
    window<1024, true, false>,
    window<1024, false, true>,
    window<128, true, true>,
    window<128, true, false>,
    window<128, false, true>,
    vecSquare,
    vecSumLog,
    bandSums,
    bandEnergies,
    spreadMasking,
    vecReciprocal,
    vecClampBetween,
    vecPowThreeQuarters,
    vecQuantise,
    vecQuantError,
    vecEnergy,
    vecNormaliseLocal,
    autocorrelation,
    firForward,
    firBackward,
    iirForward,
    iirBackward,
};

}  // namespace

// Constant-initialised: the library's start-up may run before any dynamic
// initialiser of this file.
constinit aac_vector_kernels aac_vectors = kPlain;

void aacVectorInitPlain(aac_vector_kernels* t) { *t = kPlain; }

// The plain table goes in first, so a level below SSE2 still gets a full set; the reverse order
// would undo the SSE2 members.
void aacVectorInit(plat::CpuLevel level, aac_vector_kernels* t) {
  aacVectorInitPlain(t);
  if (level >= plat::CpuLevel::SSE2) aacVectorInitSse2(t);
}
