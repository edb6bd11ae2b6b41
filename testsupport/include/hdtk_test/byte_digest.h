#pragma once
// FNV-1a over bytes, for benches that print a digest of what they made so
// that a change meant to keep the output can be checked at every CPU level
// against the previous build's figure, and for tests that pin an output by
// its digest.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

constexpr uint64_t kFnv1aBasis = 0xCBF29CE484222325ull;
// The start that some digests kept in tests and bench labels were first
// taken with (the basis's decimal form short of its last digit); those keep
// it so that their recorded figures stay comparable.
constexpr uint64_t kFnv1aPinnedStart = 1469598103934665603ull;

inline uint64_t Fnv1a(const void* p, size_t n, uint64_t h = kFnv1aBasis) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001B3ull;
  return h;
}

// The digest as sixteen hex digits.
inline std::string DigestHex(uint64_t h) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}
