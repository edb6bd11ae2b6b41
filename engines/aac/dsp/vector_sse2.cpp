// The SSE2 members of the vector table. Element-wise kernels compute each
// element with the plain member's operations in the same order, so they
// match it bit for bit; sums and the recursive filters add in another order
// and match it up to rounding. Each member touches exactly the n elements it
// is given: the groups of four are followed by a scalar tail.
#include <emmintrin.h>

#include <cmath>
#include <cstdint>

#include "dsp/kernels.h"

namespace {

constexpr float kRootHalf = 0.70710677f;

// Adds lanes 0 + 2 and 1 + 3, then the two results: 1, 2, 3, 4 gives 4 + 6 = 10. This order
// differs from a running sum, hence the rounding differences in the kernels that use it.
inline float hsum(__m128 v) {
  const __m128 s = _mm_add_ps(v, _mm_movehl_ps(v, v));
  return _mm_cvtss_f32(_mm_add_ss(s, _mm_shuffle_ps(s, s, 1)));
}

inline double hsum(__m128d v) { return _mm_cvtsd_f64(_mm_add_sd(v, _mm_unpackhi_pd(v, v))); }

// Turns lanes (a, b, c, d) into (d, c, b, a).
inline __m128 reverse(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

// The aligned store needs dst on a 16-byte boundary and faults otherwise. The same holds below
// wherever _mm_load_ps or _mm_store_ps is used; kernels that may start at an arbitrary element use
// the unaligned forms.
void vecZero(float* dst, int32_t n) {
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) _mm_store_ps(dst + i, _mm_setzero_ps());
  for (; i < n; ++i) dst[i] = 0.0f;
}

void vecCopy(float* dst, const float* src, int32_t n) {
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) _mm_store_ps(dst + i, _mm_load_ps(src + i));
  for (; i < n; ++i) dst[i] = src[i];
}

void vecScale(float* dst, const float* src, float g, int32_t n) {
  const __m128 vg = _mm_set1_ps(g);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) _mm_store_ps(dst + i, _mm_mul_ps(_mm_load_ps(src + i), vg));
  for (; i < n; ++i) dst[i] = src[i] * g;
}

// The source is read from its end, at an address that is aligned only when n is a multiple of
// four, hence the unaligned load. For n = 6 the group loads src[2] to src[5] and stores them
// reversed in dst[0] to dst[3]; the tail then takes src[1] and src[0].
void vecScaleReversed(float* dst, const float* src, float g, int32_t n) {
  const __m128 vg = _mm_set1_ps(g);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4)
    _mm_store_ps(dst + i, _mm_mul_ps(reverse(_mm_loadu_ps(src + n - 4 - i)), vg));
  for (; i < n; ++i) dst[i] = src[n - 1 - i] * g;
}

void vecAdd(float* dst, const float* a, const float* b, int32_t n) {
  int32_t i = 0;
  for (; i + 4 <= n; i += 4)
    _mm_store_ps(dst + i, _mm_add_ps(_mm_load_ps(a + i), _mm_load_ps(b + i)));
  for (; i < n; ++i) dst[i] = a[i] + b[i];
}

// Keeps four partial sums per energy and folds them after the last full group. The tail goes on
// from the folded sums, so an n below four runs through the tail alone, starting from zero.
void vecMsEnergyProducts(float* outMs, float* outLr, const float* l, const float* r, int32_t n) {
  const __m128 k = _mm_set1_ps(kRootHalf);
  __m128 mm = _mm_setzero_ps(), ss = mm, ll = mm, rr = mm;
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 vl = _mm_load_ps(l + i), vr = _mm_load_ps(r + i);
    const __m128 m = _mm_mul_ps(_mm_add_ps(vl, vr), k);
    const __m128 s = _mm_mul_ps(_mm_sub_ps(vl, vr), k);
    mm = _mm_add_ps(mm, _mm_mul_ps(m, m));
    ss = _mm_add_ps(ss, _mm_mul_ps(s, s));
    ll = _mm_add_ps(ll, _mm_mul_ps(vl, vl));
    rr = _mm_add_ps(rr, _mm_mul_ps(vr, vr));
  }
  float m2 = hsum(mm), s2 = hsum(ss), l2 = hsum(ll), r2 = hsum(rr);
  for (; i < n; ++i) {
    const float m = (l[i] + r[i]) * kRootHalf, s = (l[i] - r[i]) * kRootHalf;
    m2 += m * m;
    s2 += s * s;
    l2 += l[i] * l[i];
    r2 += r[i] * r[i];
  }
  *outMs = m2 * s2;
  *outLr = l2 * r2;
}

void vecLrToMs(float* a, float* b, int32_t n) {
  const __m128 half = _mm_set1_ps(0.5f);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // Both inputs are loaded before either store, because the results replace them.
    const __m128 l = _mm_load_ps(a + i), r = _mm_load_ps(b + i);
    _mm_store_ps(a + i, _mm_mul_ps(_mm_add_ps(l, r), half));
    _mm_store_ps(b + i, _mm_mul_ps(_mm_sub_ps(l, r), half));
  }
  for (; i < n; ++i) {
    const float l = a[i], r = b[i];
    a[i] = (l + r) * 0.5f;
    b[i] = (l - r) * 0.5f;
  }
}

void vecMsToLr(float* a, float* b, int32_t n) {
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 m = _mm_load_ps(a + i), s = _mm_load_ps(b + i);
    _mm_store_ps(a + i, _mm_add_ps(m, s));
    _mm_store_ps(b + i, _mm_sub_ps(m, s));
  }
  for (; i < n; ++i) {
    const float m = a[i], s = b[i];
    a[i] = m + s;
    b[i] = m - s;
  }
}

// o1[i] = x[i] z[i] - y[h-1-i] w[N-1-i]; o2[h-1-i] = x[i] z[N+i] + y[h-1-i] w[2N-1-i].
// Four i at a time; the reversed operands come from reversed registers.
template <int32_t N, bool First, bool Second>
void window(float* o1, float* o2, const float* x, const float* y, const float* z, const float* w) {
  // h is 512 or 64 in the instances used, a multiple of four, so no scalar tail is needed.
  constexpr int32_t h = N / 2;
#pragma GCC unroll 4
  for (int32_t i = 0; i < h; i += 4) {
    const __m128 vx = _mm_load_ps(x + i);
    // For N = 128 and i = 0 this loads y[60] to y[63] and flips them, so that lane 0 holds y[63],
    // the partner of x[0].
    const __m128 vy = reverse(_mm_load_ps(y + h - 4 - i));  // y[h-1-i] ...
    if (First) {
      const __m128 wz = _mm_load_ps(z + i);
      const __m128 ww = reverse(_mm_load_ps(w + N - 4 - i));
      _mm_store_ps(o1 + i, _mm_sub_ps(_mm_mul_ps(vx, wz), _mm_mul_ps(vy, ww)));
    }
    if (Second) {
      const __m128 wz = _mm_load_ps(z + N + i);
      const __m128 ww = reverse(_mm_load_ps(w + 2 * N - 4 - i));
      const __m128 o = _mm_add_ps(_mm_mul_ps(vx, wz), _mm_mul_ps(vy, ww));
      // Lane 0 of o belongs to o2[h - 1 - i], the highest address of the group, so the lanes are
      // flipped back before the store. For N = 128 and i = 0 they land in o2[60] to o2[63].
      _mm_store_ps(o2 + h - 4 - i, reverse(o));
    }
  }
}

void vecSquare(float* dst, const float* src, int32_t n) {
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 v = _mm_load_ps(src + i);
    _mm_store_ps(dst + i, _mm_mul_ps(v, v));
  }
  for (; i < n; ++i) dst[i] = src[i] * src[i];
}

// Sixteen clamped values multiplied in double, one logarithm per sixteen.
void vecSumLog(float* out, const float* src, float floor, int32_t n) {
  // Relies on log(a) + log(b) = log(a * b). The product of sixteen values has to stay within the
  // range of double, which holds if the clamped values lie between 2^-63 and 2^63. The floor must
  // be positive here too.
  const __m128 vf = _mm_set1_ps(floor);
  double sum = 0.0;
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128d prod = _mm_set1_pd(1.0);
    for (int32_t k = 0; k < 16; k += 4) {
      const __m128 v = _mm_max_ps(_mm_load_ps(src + i + k), vf);
      // The conversion takes the two low lanes only; the next line moves the high pair down for
      // its turn. Each lane of prod thus gathers eight factors before the two are multiplied
      // together.
      prod = _mm_mul_pd(prod, _mm_cvtps_pd(v));
      prod = _mm_mul_pd(prod, _mm_cvtps_pd(_mm_movehl_ps(v, v)));
    }
    sum += std::log(_mm_cvtsd_f64(_mm_mul_sd(prod, _mm_unpackhi_pd(prod, prod))));
  }
  for (; i < n; ++i) sum += std::log(static_cast<double>(src[i] > floor ? src[i] : floor));
  *out = static_cast<float>(sum);
}

// One body serves both band kernels: Square selects energies, otherwise plain sums. ends must
// ascend, as i runs on from one band to the next.
template <bool Square>
void bands(float* dst, const float* src, const int32_t* ends, int32_t count) {
  int32_t i = 0;
  for (int32_t b = 0; b < count; ++b) {
    __m128 acc = _mm_setzero_ps();
    // A group is taken only if it fits inside the band, so no value leaks into the next one. A
    // band from 4 to 10 takes 4 to 7 as a group and 8 and 9 singly. Bands may start anywhere,
    // hence the unaligned load.
    for (; i + 4 <= ends[b]; i += 4) {
      const __m128 v = _mm_loadu_ps(src + i);
      acc = _mm_add_ps(acc, Square ? _mm_mul_ps(v, v) : v);
    }
    float s = hsum(acc);
    for (; i < ends[b]; ++i) s += Square ? src[i] * src[i] : src[i];
    dst[b] = s;
  }
}

// Four bands at a time from lo: rows hold zeros from hi to the next multiple
// of four, so the extra lanes add nothing.
void spreadMasking(float* dst, const float* e, const AacSpreadRow* rows, int32_t count,
                   float ratio) {
  for (int32_t i = 0; i < count; ++i) {
    const AacSpreadRow& row = rows[i];
    // dst[i] includes what earlier bands have added, so the bands must be handled one after
    // another; only the spreading within a row is done in parallel.
    if (ratio * dst[i] > row.weights[i] * e[i]) continue;
    const __m128 ve = _mm_set1_ps(e[i]);
    // The aligned accesses need row.lo to be a multiple of four, and dst and the weights must
    // extend to the multiple of four at or above row.hi. With lo = 4 and hi = 10, dst[4] to
    // dst[11] are rewritten, the last two with zero added.
    for (int32_t j = row.lo; j < row.hi; j += 4)
      _mm_store_ps(dst + j,
                   _mm_add_ps(_mm_load_ps(dst + j), _mm_mul_ps(_mm_load_ps(row.weights + j), ve)));
  }
}

void vecReciprocal(float* dst, const float* src, int32_t n) {
  const __m128 one = _mm_set1_ps(1.0f);
  int32_t i = 0;
  // A true division rounds like the scalar one; the faster _mm_rcp_ps gives only about twelve
  // correct bits and would break the match with the plain member.
  for (; i + 4 <= n; i += 4) _mm_store_ps(dst + i, _mm_div_ps(one, _mm_load_ps(src + i)));
  for (; i < n; ++i) dst[i] = 1.0f / src[i];
}

void vecClampBetween(float* dst, const float* a, const float* b, int32_t n, float fa, float fb) {
  // va holds the factor applied to b and vb the one applied to a.
  const __m128 va = _mm_set1_ps(fa), vb = _mm_set1_ps(fb);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 x = _mm_load_ps(a + i);
    // The operand order matters: with a NaN, the minimum and maximum instructions return their
    // second operand, which is also what the comparisons in the tail select.
    const __m128 m = _mm_min_ps(x, _mm_mul_ps(va, _mm_load_ps(b + i)));
    _mm_store_ps(dst + i, _mm_max_ps(m, _mm_mul_ps(vb, x)));
  }
  for (; i < n; ++i) {
    const float t = fa * b[i], u = fb * a[i];
    const float m = a[i] < t ? a[i] : t;
    dst[i] = m > u ? m : u;
  }
}

void vecPowThreeQuarters(float* outMax, float* dst, const float* src, int32_t n) {
  // -0.0f has only the sign bit set. Clearing that bit gives the magnitude, and OR-ing it back
  // after the roots restores the sign, also for a negative zero.
  const __m128 sign = _mm_set1_ps(-0.0f);
  __m128 top = _mm_setzero_ps();
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 v = _mm_load_ps(src + i);
    const __m128 a = _mm_andnot_ps(sign, v);
    const __m128 p = _mm_sqrt_ps(_mm_mul_ps(_mm_sqrt_ps(a), a));
    top = _mm_max_ps(top, p);
    _mm_store_ps(dst + i, _mm_or_ps(p, _mm_and_ps(v, sign)));
  }
  // Folds the four lane maxima to two and then to one, from which the tail goes on.
  top = _mm_max_ps(top, _mm_movehl_ps(top, top));
  float m = _mm_cvtss_f32(_mm_max_ss(top, _mm_shuffle_ps(top, top, 1)));
  for (; i < n; ++i) {
    const float a = std::fabs(src[i]);
    const float p = std::sqrt(std::sqrt(a) * a);
    dst[i] = std::copysign(p, src[i]);
    if (p > m) m = p;
  }
  *outMax = m;
}

void vecQuantise(int32_t* dst, const float* src, float g, int32_t n) {
  const __m128 sign = _mm_set1_ps(-0.0f), offset = _mm_set1_ps(0.0946f), vg = _mm_set1_ps(g);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 v = _mm_load_ps(src + i);
    // Gives the offset the sign of the source. For src = -1.6 and g = 1, the difference is -1.6 +
    // 0.0946 = -1.5054, which converts to -2.
    const __m128 off = _mm_or_ps(offset, _mm_and_ps(v, sign));
    _mm_store_si128(reinterpret_cast<__m128i*>(dst + i),
                    _mm_cvtps_epi32(_mm_sub_ps(_mm_mul_ps(v, vg), off)));
  }
  // The tail uses the single-lane forms of the same instructions, so rounding mode and
  // out-of-range results agree with the groups. A plain cast would truncate instead.
  for (; i < n; ++i) {
    const __m128 v = _mm_set_ss(src[i]);
    const __m128 off = _mm_or_ps(offset, _mm_and_ps(v, sign));
    dst[i] = _mm_cvtss_si32(_mm_sub_ss(_mm_mul_ss(v, vg), off));
  }
}

// Only src is scaled by g; ref is expected in the scaled domain already.
void vecQuantError(float* out, const float* ref, const float* src, float g, int32_t n) {
  const __m128 vg = _mm_set1_ps(g);
  __m128 acc = _mm_setzero_ps();
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 d = _mm_sub_ps(_mm_mul_ps(_mm_load_ps(src + i), vg), _mm_load_ps(ref + i));
    acc = _mm_add_ps(acc, _mm_mul_ps(d, d));
  }
  float s = hsum(acc);
  for (; i < n; ++i) {
    const float d = src[i] * g - ref[i];
    s += d * d;
  }
  *out = s;
}

void vecEnergy(float* out, const float* src, int32_t n) {
  __m128 acc = _mm_setzero_ps();
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 v = _mm_load_ps(src + i);
    acc = _mm_add_ps(acc, _mm_mul_ps(v, v));
  }
  float s = hsum(acc);
  for (; i < n; ++i) s += src[i] * src[i];
  *out = s;
}

// Four outputs at a time where the window needs no mirroring, each summed
// in the plain member's order.
void vecNormaliseLocal(float* dst, const float* src, const float* e, const float* w, int32_t n,
                       int32_t half, float floor) {
  // Scalar form with mirrored indices, shared by the elements near both ends.
  auto one = [&](int32_t i) {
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
  };
  const __m128 vf = _mm_set1_ps(floor);
  int32_t i = 0;
  // Below half, the window would reach to negative indices.
  for (; i < half && i < n; ++i) one(i);
  // The group reads up to e[i + 3 + half], which must stay below n. With n = 16 and half = 3,
  // elements 0 to 2 go singly, groups start at 3 and 7, and 11 to 15 go singly. Starting at half
  // is also why these loads and stores are unaligned.
  for (; i + 4 + half <= n; i += 4) {
    __m128 s = _mm_setzero_ps();
    for (int32_t a = -half; a <= half; ++a)
      s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(w[a]), _mm_loadu_ps(e + i + a)));
    _mm_storeu_ps(dst + i, _mm_div_ps(_mm_loadu_ps(src + i), _mm_sqrt_ps(_mm_max_ps(s, vf))));
  }
  for (; i < n; ++i) one(i);
}

void autocorrelation(double* out, const float* x, int32_t n, int32_t order) {
  for (int32_t j = 0; j <= order; ++j) {
    __m128d acc = _mm_setzero_pd();
    int32_t i = 0;
    // The bound covers the lagged load, the one that reaches further. With n = 10 and j = 3 there
    // is one group at i = 0, and the tail handles i = 4 to 6.
    for (; i + j + 4 <= n; i += 4) {
      const __m128 a = _mm_loadu_ps(x + i), b = _mm_loadu_ps(x + i + j);
      // The low two products are added here and the high two next; four floats fill two registers
      // once widened to double.
      acc = _mm_add_pd(acc, _mm_mul_pd(_mm_cvtps_pd(a), _mm_cvtps_pd(b)));
      acc = _mm_add_pd(
          acc, _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(a, a)), _mm_cvtps_pd(_mm_movehl_ps(b, b))));
    }
    double s = hsum(acc);
    for (; i + j < n; ++i) s += static_cast<double>(x[i]) * x[i + j];
    out[j] = s;
  }
}

// The filters run over one frame's spectrum: n is at most 1024.
constexpr int32_t kMaxFilterLength = 1024;

// Every output reads the unfiltered input, so four outputs at a time add
// their terms in the plain member's order.
void firForward(float* x, const float* c, int32_t n, int32_t order) {
  alignas(16) float in[kMaxFilterLength];
  for (int32_t i = 0; i < n; ++i) in[i] = x[i];
  int32_t i = 0;
  auto one = [&](int32_t k) {
    float s = 0.0f;
    for (int32_t j = 1; j <= order && j <= k; ++j) s += c[j] * in[k - j];
    x[k] = in[k] + s;
  };
  // The first order outputs have fewer than order predecessors. From i = order on, the lowest
  // index read, i - order, is no longer negative.
  for (; i < order && i < n; ++i) one(i);
  for (; i + 4 <= n; i += 4) {
    __m128 s = _mm_setzero_ps();
    for (int32_t j = 1; j <= order; ++j)
      s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(c[j]), _mm_loadu_ps(in + i - j)));
    _mm_storeu_ps(x + i, _mm_add_ps(_mm_loadu_ps(in + i), s));
  }
  for (; i < n; ++i) one(i);
}

void firBackward(float* x, const float* c, int32_t n, int32_t order) {
  alignas(16) float in[kMaxFilterLength];
  for (int32_t i = 0; i < n; ++i) in[i] = x[i];
  auto one = [&](int32_t k) {
    float s = 0.0f;
    for (int32_t j = 1; j <= order && j <= n - 1 - k; ++j) s += c[j] * in[k + j];
    x[k] = in[k] + s;
  };
  int32_t i = 0;
  // The furthest read is in[i + 3 + order], which must not pass n - 1. With n = 16 and order = 4,
  // groups start at 0, 4 and 8, and the last four go singly. Going upwards is fine for a backward
  // filter here, since inputs come from the copy.
  for (; i + 3 + order <= n - 1; i += 4) {
    __m128 s = _mm_setzero_ps();
    for (int32_t j = 1; j <= order; ++j)
      s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(c[j]), _mm_loadu_ps(in + i + j)));
    _mm_storeu_ps(x + i, _mm_add_ps(_mm_loadu_ps(in + i), s));
  }
  for (; i < n; ++i) one(i);
}

// The recursion runs one output at a time; its dot product over the
// coefficients takes four terms at a time.
template <bool Backward>
void iir(float* x, const float* c, int32_t n, int32_t order) {
  for (int32_t step = 0; step < n; ++step) {
    const int32_t i = Backward ? n - 1 - step : step;
    // step counts the outputs already finished, in either direction, so it limits how many terms
    // exist. The first output has none and stays unchanged.
    const int32_t terms = step < order ? step : order;
    __m128 acc = _mm_setzero_ps();
    int32_t j = 1;
    for (; j + 3 <= terms; j += 4) {
      const __m128 vc = _mm_loadu_ps(c + j);
      // Pairs c[j] with the nearest finished output. Forward with i = 8 and j = 1 loads x[4] to
      // x[7] and flips them, so c[1] meets x[7]; backward, the neighbours already lie in
      // coefficient order.
      const __m128 vx = Backward ? _mm_loadu_ps(x + i + j) : reverse(_mm_loadu_ps(x + i - j - 3));
      acc = _mm_add_ps(acc, _mm_mul_ps(vc, vx));
    }
    float s = hsum(acc);
    for (; j <= terms; ++j) s += c[j] * x[Backward ? i + j : i - j];
    // Has to be stored before the next step, which reads this output as its j = 1 term.
    x[i] -= s;
  }
}

// Positional like the plain table and in the same order: bands<false> stands where bandSums does,
// bands<true> for bandEnergies, iir<false> for the forward filter and iir<true> for the backward
// one.
constexpr aac_vector_kernels kSse2 = {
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
    bands<false>,
    bands<true>,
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
    iir<false>,
    iir<true>,
};

}  // namespace

// Replaces the whole table, so nothing set in it before survives. The members execute SSE2
// instructions, so the caller must have checked the CPU level, as aacVectorInit does.
void aacVectorInitSse2(aac_vector_kernels* t) { *t = kSse2; }
