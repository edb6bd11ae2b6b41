#pragma once
// A stock of planar picture blocks (the three planes in one allocation) that
// pictures give back on FreeVideoPicture and later takes use again, so that
// a steady flow of same-sized pictures neither faults fresh pages in nor
// hands them back to the system. With a stock, a helper thread touches that
// many blocks page by page ahead of the takes. Every open is matched by a
// close; without an open, records are made and freed as plain ones are.
// Blocks come from the heap, or each from a mapping of its own: the heap
// keeps what is freed in its arenas and hands a large tail of them back to
// the system only at the last free of its newest part, so a job whose
// pictures are freed by the hundreds would give all of it back at once on
// whichever thread frees last; a mapped block goes back when it is freed.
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
  enum class Memory { kHeap, kMapped };
  // stock: blocks the helper keeps touched ahead (0: no helper); kept: the
  // bound on waiting blocks when an open asks none.
  PictureBlockPool(uint32_t stock, uint32_t kept, Memory memory = Memory::kHeap);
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
  // No take will come until the next (a take after it is served as ever):
  // the helper makes no more stock, and of mapped blocks it unmaps those
  // waiting and every one given back from now on, while the threads still
  // at work go on; the close then has little left to give back.
  void EndTakes();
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

  // A block with the sizes it was made for, which its unmapping needs.
  struct Block {
    uint8_t* data;
    uint32_t luma, chroma;
  };

  static void Release(VideoPicture* picture);
  void GiveBack(VideoPicture* picture);
  void HelperBody();
  uint8_t* NewBlock(uint32_t luma, uint32_t chroma) const;
  void FreeBlock(uint8_t* block, uint32_t luma, uint32_t chroma) const;
  void FreeBlocks(std::vector<Block>& blocks) const;

  const uint32_t stock_;
  const uint32_t defaultKept_;
  const bool mapped_;
  Owner owner_;
  std::mutex lock_;
  std::condition_variable wake_;
  uint32_t opens_ = 0;
  uint32_t kept_;
  bool stopping_ = false;
  bool takesEnded_ = false;
  // The block size the ready blocks have; 0 before the first take.
  uint32_t luma_ = 0, chroma_ = 0;
  std::vector<uint8_t*> ready_;
  // Mapped blocks the helper is to unmap.
  std::vector<Block> releasing_;
  std::unique_ptr<plat::Thread> helper_;
};
