#include "dsp/kernels.h"

void aacTransformInitSse2(aac_transform_kernels*) {}
