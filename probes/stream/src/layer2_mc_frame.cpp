#include "layer2_mc_frame.h"

#include <cstdlib>

namespace sp {

Layer2McFrame* ParseLayer2McFrame(const uint8_t*, uint32_t) { return nullptr; }
void FreeLayer2McFrame(Layer2McFrame* frame) { std::free(frame); }

}  // namespace sp
