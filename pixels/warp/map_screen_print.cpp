/*
 * Hands printf-style arguments to the overlay printer as one va_list.
 */
#include "map_screen_print.h"

#include <cstdarg>

namespace warp {

void map_screen_print(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  // Treat ap as spent after this call; only va_end may follow.
  dbg_vscreen_printf(format, ap);
  va_end(ap);
}

}  // namespace warp
