#pragma once
// The source position of every pixel of a span, in the order and the
// arithmetic each member kind fixes: the SIMD members must land on the same
// floats, so every operation here is one IEEE operation (the library builds
// without contraction into fused multiply-adds). px(x, pos) is called for
// x = x0 .. x1 - 1 in increasing order.
#include <algorithm>
#include <cmath>

#include "polygon/texel_footprint.h"
#include "polygon/texel_slots.h"

namespace warp::texel {

struct span_limits {
  float umax, vmax;
};
inline span_limits limits_of(float umax, float vmax) {
  return {sane_limit(umax), sane_limit(vmax)};
}

template <class Px>
inline void emit(Px& px, int32_t x, float u, float v, const span_limits& m) {
  px(x, fixed_pos{fixed_of(u, m.umax), fixed_of(v, m.vmax)});
}
template <class Px>
inline void emit(Px& px, int32_t x, double u, double v, const span_limits& m) {
  px(x, fixed_pos{fixed_of(u, m.umax), fixed_of(v, m.vmax)});
}

// The first pixel alone when x0 is odd, then pairs (even pixel from the
// first running set, odd pixel from the second), then a last even pixel
// alone. at0/at1 give the current position of each set, step advances a
// set by one pixel.
template <class Set, class Px>
inline void walk_pairs(Px& px, int32_t x0, int32_t x1, Set& s0, Set& s1, const span_limits& m) {
  int32_t x = x0;
  if (x & 1) {
    float u, v;
    s0.at(u, v);
    emit(px, x, u, v, m);
    s0.step();
    s1.step();
    ++x;
  }
  for (; x + 1 < x1; x += 2) {
    float u, v;
    s0.at(u, v);
    emit(px, x, u, v, m);
    s1.at(u, v);
    emit(px, x + 1, u, v, m);
    s0.step();
    s0.step();
    s1.step();
    s1.step();
  }
  if (x < x1) {
    float u, v;
    s0.at(u, v);
    emit(px, x, u, v, m);
  }
}

template <class Set, class Px>
inline void walk_single(Px& px, int32_t x0, int32_t x1, Set& s, const span_limits& m) {
  for (int32_t x = x0; x < x1; ++x) {
    float u, v;
    s.at(u, v);
    emit(px, x, u, v, m);
    s.step();
  }
}

struct affine_set {
  float u, v, du, dv;
  affine_set(int32_t x, float du_, float dv_, float uo, float vo)
      : u(static_cast<float>(x) * du_ + uo),
        v(static_cast<float>(x) * dv_ + vo),
        du(du_),
        dv(dv_) {}
  void at(float& pu, float& pv) const {
    pu = u;
    pv = v;
  }
  void step() {
    u += du;
    v += dv;
  }
};

// One exact single-precision reciprocal a pixel, then two products.
struct persp_set {
  float u, v, w, du, dv, dw;
  persp_set(int32_t x, float du_, float dv_, float dw_, float uo, float vo, float wo)
      : u(static_cast<float>(x) * du_ + uo),
        v(static_cast<float>(x) * dv_ + vo),
        w(static_cast<float>(x) * dw_ + wo),
        du(du_),
        dv(dv_),
        dw(dw_) {}
  void at(float& pu, float& pv) const {
    const float r = 1.0f / w;
    pu = u * r;
    pv = v * r;
  }
  void step() {
    u += du;
    v += dv;
    w += dw;
  }
};

// x_via_float: the 4:2:2 members take x to single precision first.
template <bool XViaFloat>
inline double pixel_index(int32_t x) {
  return XViaFloat ? static_cast<double>(static_cast<float>(x)) : static_cast<double>(x);
}

template <walk_kind K, bool XViaFloat, class Px>
inline void walk_affine(Px& px, int32_t x0, int32_t x1, float umax, float vmax, float du, float dv,
                        float uo, float vo) {
  const span_limits m = limits_of(umax, vmax);
  if constexpr (K == walk_kind::pairs) {
    affine_set s0(x0, du, dv, uo, vo), s1(x0 + 1, du, dv, uo, vo);
    walk_pairs(px, x0, x1, s0, s1, m);
  } else if constexpr (K == walk_kind::single) {
    affine_set s(x0, du, dv, uo, vo);
    walk_single(px, x0, x1, s, m);
  } else {
    for (int32_t x = x0; x < x1; ++x) {
      const double xd = pixel_index<XViaFloat>(x);
      emit(px, x, xd * du + uo, xd * dv + vo, m);
    }
  }
}

template <walk_kind K, bool XViaFloat, class Px>
inline void walk_persp(Px& px, int32_t x0, int32_t x1, float umax, float vmax, float du, float dv,
                       float uo, float vo, float dw, float wo) {
  const span_limits m = limits_of(umax, vmax);
  if constexpr (K == walk_kind::pairs) {
    persp_set s0(x0, du, dv, dw, uo, vo, wo), s1(x0 + 1, du, dv, dw, uo, vo, wo);
    walk_pairs(px, x0, x1, s0, s1, m);
  } else if constexpr (K == walk_kind::single) {
    persp_set s(x0, du, dv, dw, uo, vo, wo);
    walk_single(px, x0, x1, s, m);
  } else {
    for (int32_t x = x0; x < x1; ++x) {
      const double xd = pixel_index<XViaFloat>(x);
      const double q = 1.0 / (xd * dw + wo);
      emit(px, x, (xd * du + uo) * q, (xd * dv + vo) * q, m);
    }
  }
}

// True when no single-precision walk of x0..x1 rounds: du and uo are whole
// multiples of one power of two q and every partial sum the walks form,
// uo + k du with |k| up to the span's end and a step beyond, stays below
// 2^24 q. Each position then equals uo + x du exactly, whichever order the
// walk adds in, so a member may form it afresh from x.
inline bool affine_walk_exact(float du, float uo, int32_t x0, int32_t x1) {
  if (!std::isfinite(du) || !std::isfinite(uo)) return false;
  int low = 1 << 30;  // exponent of the lowest set bit of du and uo
  for (const float f : {du, uo}) {
    if (f == 0.0f) continue;
    int e = 0;
    const double m = std::frexp(static_cast<double>(f), &e);  // |m| in [0.5, 1)
    const auto bits = static_cast<uint32_t>(std::fabs(m) * 16777216.0);
    const int at = e - 24 + __builtin_ctz(bits);
    if (at < low) low = at;
  }
  if (low == 1 << 30) return true;  // both zero
  const double k =
      std::max(std::fabs(static_cast<double>(x0)), std::fabs(static_cast<double>(x1))) + 3.0;
  if (k >= 16777216.0) return false;
  const double bound = k * std::fabs(static_cast<double>(du)) + std::fabs(static_cast<double>(uo));
  return bound < std::ldexp(16777216.0, low);
}

}  // namespace warp::texel
