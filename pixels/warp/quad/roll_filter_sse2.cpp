// SSE2 members of roll's line filters.
#include "quad/roll.h"

namespace warp {

void rollFilterInitSse2(roll_filter_routines*) {}

}  // namespace warp
