// The frame-buffer pool: equal buffers on 16-byte boundaries, reused through
// a free list and made only when the list is empty.
#include <cstdint>
#include <cstring>

#include "frame/aac_alloc.h"
#include "frame/aac_error.h"

namespace {

constexpr int32_t kMinUnits = 1;
// Eight channels are the most a frame holds; more would also let units*4096
// leave the 32-bit size field.
constexpr int32_t kMaxUnits = 8;

// The address malloc returned sits in the pointer-sized word just before the
// buffer. The word needs room below the buffer whatever alignment the
// installed malloc gives, so the block has a word plus 15 bytes of slack.
constexpr size_t kSlack = sizeof(void*) + 15;

void* rawAddressOf(void* buffer) {
  void* raw;
  std::memcpy(&raw, static_cast<char*>(buffer) - sizeof(void*), sizeof raw);
  return raw;
}

aac_error_code frameAllocDestroy(aac_frame_alloc* alloc) {
  if (!alloc) return AAC_OK;
  void* buffer = alloc->free_list;
  while (buffer) {
    void* next;
    std::memcpy(&next, buffer, sizeof next);
    aac_free(rawAddressOf(buffer));
    buffer = next;
  }
  aac_free(alloc);
  return AAC_OK;
}

aac_error_code frameAllocGet(aac_frame_alloc* alloc, void** buffer) {
  if (alloc->free_list) {
    void* head = alloc->free_list;
    std::memcpy(&alloc->free_list, head, sizeof(void*));
    *buffer = head;
    return AAC_OK;
  }
  void* raw = aac_malloc_funcs.malloc_fn(static_cast<size_t>(alloc->buffer_size) + kSlack);
  if (!raw) return AAC_ERR_NO_MEMORY;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + 15) & ~uintptr_t(15);
  void* out = reinterpret_cast<void*>(start);
  std::memcpy(static_cast<char*>(out) - sizeof(void*), &raw, sizeof raw);
  ++alloc->buffer_count;
  *buffer = out;
  return AAC_OK;
}

aac_error_code frameAllocPut(aac_frame_alloc* alloc, void* buffer) {
  if (!buffer) return AAC_OK;
  std::memcpy(buffer, &alloc->free_list, sizeof(void*));
  alloc->free_list = buffer;
  return AAC_OK;
}

const aac_frame_alloc_ops kFrameAllocOps = {frameAllocDestroy, frameAllocGet, frameAllocPut};

}  // namespace

extern "C" AAC_API aac_error_code aac_frame_alloc_create(aac_frame_alloc** out, int32_t units) {
  if (!out || units < kMinUnits || units > kMaxUnits) return AAC_ERR_UNSUPPORTED;
  aac_frame_alloc* made = nullptr;
  const aac_error_code rc = aac_run_entry([&] {
    made = static_cast<aac_frame_alloc*>(aac_calloc_or_raise(1, sizeof(aac_frame_alloc)));
    made->ops = &kFrameAllocOps;
    made->free_list = nullptr;
    made->buffer_size = units << 12;
    made->buffer_count = 0;
  });
  if (rc == AAC_OK) *out = made;
  return rc;
}

bool aac_is_library_frame_alloc(const aac_frame_alloc* alloc) {
  return alloc && alloc->ops == &kFrameAllocOps;
}
