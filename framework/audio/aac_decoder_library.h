#pragma once
// aaccodec, loaded by file name for each probe and each decoding run, with
// the four entries the framework calls.
#include <cstdint>

#include "aac/aaccodec.h"

using AacDecCreateFn = aac_error_code (*)(aac_dec**, aac_dec_config*);
using AacDecDestroyFn = aac_error_code (*)(aac_dec*);
using AacDecDecodeFn = aac_error_code (*)(aac_dec*);
using AacFrameAllocCreateFn = aac_error_code (*)(aac_frame_alloc**, int32_t);

struct AacDecoderLibrary {
  AacDecCreateFn create = nullptr;
  AacDecDestroyFn destroy = nullptr;
  AacDecDecodeFn decode = nullptr;
  AacFrameAllocCreateFn frameAllocCreate = nullptr;
};
extern AacDecoderLibrary gAacLibrary;
// The library's file name; tests point it elsewhere.
extern const char* gAacDecoderLibraryName;

// 1, or -15 with the library freed when it or one of its entries is missing.
int32_t LoadAacDecoderLibrary();
void UnloadAacDecoderLibrary();
