#include "encoder/scalefactor_continuity.h"

#include <algorithm>

namespace {

constexpr int32_t kStep = 60;

}  // namespace

int32_t scalefactor_continuity(const int32_t* own, const int32_t* lo, const int32_t* hi,
                               int32_t* sent, int32_t count) {
  if (count == 0) return 0;
  int32_t floorAt[64 * 8];
  // The largest values not above each band's own choice that keep the
  // chain within 60 steps (a lower envelope, forward then backward) ...
  for (int32_t k = 0; k < count; ++k) sent[k] = k ? std::min(own[k], sent[k - 1] + kStep) : own[k];
  for (int32_t k = count - 2; k >= 0; --k) sent[k] = std::min(sent[k], sent[k + 1] + kStep);
  // ... and the smallest chain that keeps every band at or above its
  // finest useful value, where values above 8191 would need to be sent.
  for (int32_t k = 0; k < count; ++k)
    floorAt[k] = k ? std::max(lo[k], floorAt[k - 1] - kStep) : lo[k];
  for (int32_t k = count - 2; k >= 0; --k)
    floorAt[k] = std::max(floorAt[k], floorAt[k + 1] - kStep);
  // Both are 60-step chains, so is their maximum.
  for (int32_t k = 0; k < count; ++k) sent[k] = std::max(sent[k], floorAt[k]);
  for (int32_t k = 0; k < count; ++k)
    if (sent[k] > hi[k]) return k + 1;
  return 0;
}
