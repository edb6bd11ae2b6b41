#pragma once
// warpmap's refusal messages: width 70 to the screen overlay, whatever the
// diagnostic output mode.
#include "plat/dbg_out.h"

namespace warp {

void map_screen_print(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace warp

extern "C" {
// warpmap's export: a host that draws its own overlay takes the module's
// screen lines (null: back to standard error).
void map_screen_set_sink(dbg_screen_sink sink);
}
