// Macroblock walk.
#include "support/mb_address.h"

// Counts up by one: with mb_count 4, 2 gives 3, 3 gives -1.
int32_t avce_next_mb_address(const avce_picture_encoder* pe, int32_t address) {
  return address + 1 < pe->mb_count ? address + 1 : -1;
}
