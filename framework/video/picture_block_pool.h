#pragma once
// A stock of planar picture blocks (the three planes in one allocation) that
// pictures give back on FreeVideoPicture and later takes use again, so that
// a steady flow of same-sized pictures neither faults fresh pages in nor
// hands them back to the system. With a stock, a helper thread touches that
// many blocks page by page ahead of the takes. Every open is matched by a
// close; without an open, records are made and freed as plain ones are.
// The pool never frees itself: it lives in its user's static storage, as
// records may be given back after the last close.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "plat/thread.h"
#include "video/video_picture.h"

class PictureBlockPool {
 public:
  // stock: blocks the helper keeps touched ahead (0: no helper); kept: the
  // bound on waiting blocks when an open asks none.
  PictureBlockPool(uint32_t stock, uint32_t kept);
  PictureBlockPool(const PictureBlockPool&) = delete;
  PictureBlockPool& operator=(const PictureBlockPool&) = delete;

  // kept bounds the blocks given back that wait for a take (at least the
  // stock; the largest any open asked while the pool stays open).
  void Open(uint32_t kept);
  // At the last close: stops the helper and frees the blocks kept; records
  // given back after it are freed at once.
  void Close();
  // A planar record with planes of the given sizes (contents undefined); 1,
  // or 0 after SetErrorNoMemory with nothing allocated.
  int32_t Take(VideoPicture** out, uint32_t lumaBytes, uint32_t chromaBytes);
  // Blocks waiting for a take.
  uint32_t Ready();
  // Whether the record is one block of some pool: its planes follow one
  // another at 64-byte offsets, with 64 bytes of room past the last.
  static bool Holds(const VideoPicture* picture);

 private:
  // What a pool record's reserved word points at: how its release finds
  // the pool it came from.
  struct Owner : VideoPictureOwner {
    PictureBlockPool* pool;
  };

  static void Release(VideoPicture* picture);
  void GiveBack(VideoPicture* picture);
  void HelperBody();
  bool OffsetsFit(const VideoPicture* picture) const;

  const uint32_t stock_;
  const uint32_t defaultKept_;
  Owner owner_;
  std::mutex lock_;
  std::condition_variable wake_;
  uint32_t opens_ = 0;
  uint32_t kept_;
  bool stopping_ = false;
  // The block size the ready blocks have; 0 before the first take.
  uint32_t luma_ = 0, chroma_ = 0;
  std::vector<uint8_t*> ready_;
  std::unique_ptr<plat::Thread> helper_;
};
