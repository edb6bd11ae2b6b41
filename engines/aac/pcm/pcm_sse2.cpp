#include "pcm/pcm_routines.h"

void aacPcmInitSse2(aac_pcm_routines*) {}
