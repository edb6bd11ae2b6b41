/*
 * Binds four codec entry points into one shared table, gAacLibrary, which callers use between a
 * load and an unload. A library that lacks one of them is unloaded again, so no partly filled
 * table is left behind.
 */
#include "audio/aac_decoder_library.h"

#include "common/job_words.h"
#include "plat/module.h"

AacDecoderLibrary gAacLibrary;
const char* gAacDecoderLibraryName = "aaccodec.dll";

namespace {

plat::Module gModule;

}  // namespace

int32_t LoadAacDecoderLibrary() {
  if (!gModule.load(gAacDecoderLibraryName)) return SetErrorDllLoad();
  AacDecoderLibrary& l = gAacLibrary;
  l.create = gModule.entry<AacDecCreateFn>("aac_dec_create");
  l.destroy = gModule.entry<AacDecDestroyFn>("aac_dec_destroy");
  l.decode = gModule.entry<AacDecDecodeFn>("aac_dec_decode");
  l.frameAllocCreate = gModule.entry<AacFrameAllocCreateFn>("aac_frame_alloc_create");
  if (l.create == nullptr || l.destroy == nullptr || l.decode == nullptr ||
      l.frameAllocCreate == nullptr) {
    UnloadAacDecoderLibrary();
    return SetErrorDllLoad();
  }
  return 1;
}

void UnloadAacDecoderLibrary() {
  gModule.unload();
  // The old pointers lead into the unloaded module, so they are reset together with it.
  gAacLibrary = AacDecoderLibrary{};
}
