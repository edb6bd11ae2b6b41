/*
 * Works out at compile time the coefficient vectors for each pair of coefficient set and RGB
 * layout. placeAll fills both tables by running a placing function over the pairs. The lookups
 * only index them, without a range check, and their references stay valid while the program runs.
 */
#include "colour_coefs.h"

namespace colour {

namespace {

constexpr ForwardCoefs placeForward(const ForwardSet& s, RgbBytes l) {
  ForwardCoefs c{};
  // Words 4..7 repeat 0..3. For ARGB, B, G and R go to words 3, 2 and 1, and word 0 keeps its 0
  // for alpha.
  for (int half = 0; half < 8; half += 4) {
    c.y[half + l.b] = s.y[0], c.y[half + l.g] = s.y[1], c.y[half + l.r] = s.y[2];
    c.u[half + l.b] = s.u[0], c.u[half + l.g] = s.u[1], c.u[half + l.r] = s.u[2];
    c.v[half + l.b] = s.v[0], c.v[half + l.g] = s.v[1], c.v[half + l.r] = s.v[2];
  }
  for (int32_t& r : c.yRound) r = s.yRound;
  return c;
}

constexpr InverseCoefs placeInverse(const InverseSet& s, RgbBytes l) {
  InverseCoefs c{};
  // Blue takes no V and red no U, so those words stay 0.
  c.uv[2 * l.b] = s.bU;
  c.uv[2 * l.g] = s.gU, c.uv[2 * l.g + 1] = s.gV;
  c.uv[2 * l.r + 1] = s.rV;
  for (int half = 0; half < 8; half += 4) {
    c.offset[half + l.b] = s.oB, c.offset[half + l.g] = s.oG, c.offset[half + l.r] = s.oR;
  }
  c.yFactor = s.yFactor;
  return c;
}

constexpr int kRgbLayouts = 6;

template <typename Coefs, typename Set, typename Place>
constexpr auto placeAll(const Set (&sets)[kCoefSets], Place place) {
  struct Table {
    Coefs c[kCoefSets][kRgbLayouts];
  } t{};
  for (int s = 0; s < kCoefSets; ++s)
    for (int l = 0; l < kRgbLayouts; ++l) t.c[s][l] = place(sets[s], rgbBytes(RgbLayout(l)));
  return t;
}

constexpr auto kForward = placeAll<ForwardCoefs>(kForwardSets, placeForward);
constexpr auto kInverse = placeAll<InverseCoefs>(kInverseSets, placeInverse);

}  // namespace

const ForwardCoefs& forwardCoefs(CoefSet set, RgbLayout layout) {
  return kForward.c[static_cast<int>(set)][static_cast<int>(layout)];
}

const InverseCoefs& inverseCoefs(CoefSet set, RgbLayout layout) {
  return kInverse.c[static_cast<int>(set)][static_cast<int>(layout)];
}

}  // namespace colour
