#include "video/decoded_picture_pool.h"

#include <new>

#include "video/picture_block_pool.h"

namespace {

PictureBlockPool& ThePool() {
  // Lives to the end, as records may come back late: built in the module's
  // own storage and never destroyed, so that a module unloaded with the
  // pool in use leaves no allocation behind.
  alignas(PictureBlockPool) static unsigned char storage[sizeof(PictureBlockPool)];
  static PictureBlockPool* pool =
      new (storage) PictureBlockPool(kDecodedPoolStock, kDecodedPoolKept);
  return *pool;
}

}  // namespace

void OpenDecodedPicturePool(uint32_t kept) { ThePool().Open(kept); }

void CloseDecodedPicturePool() { ThePool().Close(); }

int32_t TakeDecodedPicture(VideoPicture** out, uint32_t lumaBytes, uint32_t chromaBytes) {
  return ThePool().Take(out, lumaBytes, chromaBytes);
}

uint32_t DecodedPicturePoolReady() { return ThePool().Ready(); }
