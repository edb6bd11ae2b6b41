#include "video/encoder_picture_pool.h"

#include <new>

#include "video/picture_block_pool.h"

namespace {

PictureBlockPool& ThePool() {
  // Never destroyed and in the module's own storage, as the decoded-picture
  // pool: pictures may come back after the last close.
  alignas(PictureBlockPool) static unsigned char storage[sizeof(PictureBlockPool)];
  static PictureBlockPool* pool =
      new (storage)
      PictureBlockPool(kEncoderPoolStock, kEncoderPoolKept, PictureBlockPool::Memory::kMapped);
  return *pool;
}

}  // namespace

void OpenEncoderPicturePool(uint32_t kept) { ThePool().Open(kept); }

void CloseEncoderPicturePool() { ThePool().Close(); }

int32_t TakeEncoderPicture(VideoPicture** out) {
  return ThePool().Take(out, gEncoderLumaSize, gEncoderChromaSize);
}

void EndEncoderPictureTakes() { ThePool().EndTakes(); }

uint32_t EncoderPicturePoolReady() { return ThePool().Ready(); }
