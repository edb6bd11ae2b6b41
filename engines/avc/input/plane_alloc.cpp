// Plane blocks and the forms laid out in them.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "input/planes.h"

namespace {

// Room past the last row: the reduced forms' right borders and the 8-wide
// passes run a little beyond it.
constexpr size_t kSpare = 64;
constexpr size_t kHead = sizeof(void*) + 15;

const avce_block_allocator kHeap = {std::malloc, std::free};
const avce_block_allocator* g_allocator = &kHeap;

}  // namespace

void avce_set_block_allocator(const avce_block_allocator* a) { g_allocator = a ? a : &kHeap; }
void* avce_block_alloc(size_t size) { return g_allocator->alloc(size); }
void avce_block_free(void* block) {
  if (block) g_allocator->free(block);
}

avce_plane_form avce_form_plain(int32_t width, int32_t height) { return {width, height, 0, 0}; }
avce_plane_form avce_form_padded16(int32_t width, int32_t height) {
  return {width + 32, height + 32, 16, 16};
}
avce_plane_form avce_form_half(int32_t width, int32_t height) {
  return {(width >> 1) + 16, (height >> 1) + 16, 8, 16};
}
avce_plane_form avce_form_quarter(int32_t width, int32_t height) {
  return {(width >> 2) + 8, (height >> 2) + 8, 4, 16};
}
avce_plane_form avce_form_eighth(int32_t width, int32_t height) {
  return {(width >> 3) + 4, (height >> 3) + 4, 2, 16};
}
avce_plane_form avce_form_field_block(int32_t width, int32_t field_height) {
  return {avce_round16(2 * width + 64), field_height + 32, 16, 16};
}

uint8_t* avce_plane_alloc(int32_t width, int32_t rows, int32_t* pitch) {
  if (width < 0 || rows < 0 || width > (1 << 20) || rows > (1 << 20)) return nullptr;
  const int32_t p = avce_round16(width);
  const size_t size = size_t(p) * size_t(rows) + kHead + kSpare;
  auto* raw = static_cast<uint8_t*>(avce_block_alloc(size));
  if (!raw) return nullptr;
  auto* first = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + 15) &
                                           ~uintptr_t(15));
  std::memcpy(first - sizeof(void*), &raw, sizeof(void*));
  if (pitch) *pitch = p;
  return first;
}

void avce_plane_free(uint8_t** slot) {
  if (!slot || !*slot) return;
  void* raw;
  std::memcpy(&raw, *slot - sizeof(void*), sizeof(void*));
  avce_block_free(raw);
  *slot = nullptr;
}

uint8_t* avce_plane_alloc_form(const avce_plane_form& f, int32_t* pitch) {
  int32_t p = 0;
  uint8_t* first = avce_plane_alloc(f.width, f.rows, &p);
  if (!first) return nullptr;
  if (pitch) *pitch = p;
  return first + size_t(f.top) * size_t(p) + size_t(f.left);
}

void avce_plane_free_form(uint8_t** slot, const avce_plane_form& f, int32_t pitch) {
  if (!slot || !*slot) return;
  uint8_t* first = *slot - size_t(f.top) * size_t(pitch) - size_t(f.left);
  avce_plane_free(&first);
  *slot = nullptr;
}
