#include "avcsource/avc_view_mode.h"

int32_t ViewModeFromOptions(uint32_t options) {
  const bool left = (options & 0x80) != 0;
  const bool right = (options & 0x100) != 0;
  if (left && !right) return 1;
  if (right && !left) return 2;
  return 3;
}
