// Aligned allocation in the layout sys_free_aligned reads: the raw block
// address, a full pointer, stored just before the aligned block.
#include "support/aligned_alloc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/sys.h"

void* avce_alloc_aligned16(size_t size) { return sys_malloc_aligned(size); }

void* avce_alloc_aligned64(size_t size) {
  constexpr size_t kSlack = 64 + sizeof(void*);
  if (size > SIZE_MAX - kSlack) return nullptr;
  auto* raw = static_cast<uint8_t*>(std::malloc(size + kSlack));
  if (!raw) return nullptr;
  auto* p = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + 63) &
                                       ~uintptr_t(63));
  std::memcpy(p - sizeof(void*), &raw, sizeof(void*));
  return p;
}
