/*
 * Hands out aligned pieces of fixed-size blocks by moving a position forward. A block is linked in
 * one of two lists, in use or free; a new one is allocated only when the free list is empty. Reset
 * moves the used blocks to the free list, which ends the life of all pieces handed out before it,
 * and destroy releases both lists.
 */
#include "dsp/frame_arena.h"

#include <initializer_list>

#include "frame/aac_alloc.h"
#include "frame/aac_error.h"

// The link word at the start of each block.
struct FrameArenaBlock {
  FrameArenaBlock* next;
};

FrameArena* frame_arena_create(size_t blockSize, size_t alignment) {
  if (blockSize == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0)
    aac_raise(AAC_ERR_UNSUPPORTED);
  auto* arena = static_cast<FrameArena*>(aac_calloc_or_raise(1, sizeof(FrameArena)));
  arena->blockSize = blockSize;
  arena->alignment = alignment;
  return arena;
}

void* frame_arena_allocate(FrameArena* arena, size_t length) {
  // A larger request would run past the end of the block it is given.
  if (length > arena->blockSize) aac_raise(AAC_ERR_UNSUPPORTED);
  // Position 0 means no current block. Rounding in the previous call may have pushed position past
  // end, so that is tested before the unsigned subtraction could wrap.
  if (arena->position == 0 || arena->position > arena->end ||
      length > arena->end - arena->position) {
    FrameArenaBlock* block = arena->free;
    if (block) {
      arena->free = block->next;
    } else {
      // The link word is pointer-sized; behind it room for the alignment.
      block = static_cast<FrameArenaBlock*>(
          aac_malloc_or_raise(arena->blockSize + arena->alignment + sizeof(FrameArenaBlock)));
    }
    block->next = arena->inUse;
    arena->inUse = block;
    const uintptr_t behind = reinterpret_cast<uintptr_t>(block) + sizeof(FrameArenaBlock);
    // Rounding up skips at most alignment - 1 bytes, which the extra alignment bytes in the
    // allocation cover.
    arena->position = (behind + arena->alignment - 1) & ~(arena->alignment - 1);
    arena->end = arena->position + arena->blockSize;
  }
  void* out = reinterpret_cast<void*>(arena->position);
  arena->position += (length + arena->alignment - 1) & ~(arena->alignment - 1);
  return out;
}

void frame_arena_reset(FrameArena* arena) {
  while (FrameArenaBlock* block = arena->inUse) {
    arena->inUse = block->next;
    block->next = arena->free;
    arena->free = block;
  }
  arena->position = 0;
  arena->end = 0;
}

void frame_arena_destroy(FrameArena* arena) {
  if (!arena) return;
  for (FrameArenaBlock* list : {arena->inUse, arena->free}) {
    while (list) {
      FrameArenaBlock* next = list->next;
      aac_free(list);
      list = next;
    }
  }
  aac_free(arena);
}
