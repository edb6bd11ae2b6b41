#include "colour_kernels.h"

namespace colour {

void colourInitSse2(ColourTable*) {}

}  // namespace colour
