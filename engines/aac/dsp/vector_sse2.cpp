#include "dsp/kernels.h"

void aacVectorInitSse2(aac_vector_kernels*) {}
