// Fills the encoder's primitive slots when the engine library loads, with
// the process level the frame takes from the platform (the same level
// mve_rt() would take on first use), so that no call pays for the choice.
#include "mve_routines.h"
#include "support/cpu_level.h"

namespace {

const engine_load_hook load_primitives([](cpu_level) { (void)mve_rt(); });

}  // namespace
