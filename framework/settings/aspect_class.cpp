#include "settings/aspect_class.h"

namespace mp2 {

int32_t AspectClassOf(int32_t aspectX, int32_t aspectY, int32_t pairX, int32_t pairY) {
  // 64-bit products: the pairs come from the source and may be large.
  int32_t aspect = int64_t(aspectX) * 144 / 16 == int64_t(aspectY) * 144 / 9 ? 3 : 2;
  if (aspect == 2 && pairX != 0 && (int64_t(pairX) * 1296 + 1152) / 2304 == pairY) aspect = 3;
  return aspect;
}

}  // namespace mp2
