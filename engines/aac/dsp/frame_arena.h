#pragma once
// Per-frame scratch memory of the encoder: a bump allocator over blocks from
// the library's allocation table. A reset keeps every block for reuse; only
// destroy returns memory. Used by one thread at a time.
#include <cstddef>
#include <cstdint>

struct FrameArenaBlock;

struct FrameArena {
  size_t blockSize;
  size_t alignment;  // a power of two
  uintptr_t position;
  uintptr_t end;
  FrameArenaBlock* inUse;
  FrameArenaBlock* free;
};

// Raise AAC_ERR_NO_MEMORY when the table fails, AAC_ERR_UNSUPPORTED for a
// zero block size, an alignment that is not a power of two, or a request
// larger than one block.
FrameArena* frame_arena_create(size_t blockSize, size_t alignment);
void* frame_arena_allocate(FrameArena* arena, size_t length);
void frame_arena_reset(FrameArena* arena);
void frame_arena_destroy(FrameArena* arena);
