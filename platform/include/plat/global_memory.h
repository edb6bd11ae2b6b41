#pragma once
// Movable global memory blocks: a handle that stands for a block, locked to
// reach its bytes. A picture handed from one module to another travels as
// such a handle; the block is freed by whoever holds the handle last. The
// functions keep no state of their own, so a handle made by the copy of
// this code in one module may be locked and freed by the copy in another.
#include <cstddef>
#include <cstdint>

namespace plat {

// Opaque: only the functions below look inside.
using GlobalHandle = void*;

constexpr uint32_t kGlobalMoveable = 0x0002;
constexpr uint32_t kGlobalZeroInit = 0x0040;
constexpr uint32_t kGlobalHandleFlags = kGlobalMoveable | kGlobalZeroInit;

// A block of bytes bytes (zeroed whatever the flags), or null when memory
// is short.
GlobalHandle GlobalAlloc(uint32_t flags, size_t bytes);
// The block's first byte (null for a null or unknown handle); every lock
// needs its unlock.
void* GlobalLock(GlobalHandle handle);
// False once the lock count is back at 0 (or was 0 already).
bool GlobalUnlock(GlobalHandle handle);
// Null when freed, the handle itself when it is not a block.
GlobalHandle GlobalFree(GlobalHandle handle);
// The size asked for, 0 for a null or unknown handle.
size_t GlobalSize(GlobalHandle handle);

}  // namespace plat
