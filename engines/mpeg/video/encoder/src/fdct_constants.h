#pragma once
// Rotation constants of the forward DCT (fixed-point cosines and sines).
#include <cstdint>

namespace mve_fdct_k {
constexpr int16_t K1 = 25746;   // (cos pi/16 - sin pi/16) * 2^15
constexpr int16_t K2 = 17734;   // sqrt2 * cos 3pi/8 * 2^15
constexpr int16_t K3 = 18081;   // (cos 3pi/16 - sin 3pi/16) * 2^16
constexpr int16_t K4 = 27246;   // cos 3pi/16 * 2^15
constexpr int16_t K5 = 18205;   // sin 3pi/16 * 2^15
constexpr int16_t K6 = 30274;   // cos pi/8 * 2^15
constexpr int16_t K7 = 25080;   // sin pi/8 * 2^16
constexpr int16_t K8 = 32138;   // cos pi/16 * 2^15
constexpr int16_t K9 = 25571;   // sin pi/16 * 2^17
constexpr int16_t K10 = 23170;  // cos pi/4 * 2^15
}  // namespace mve_fdct_k
