#pragma once
// Plane memory and the whole-plane operations on it. A plane's first row is
// 16-byte aligned and its pitch a multiple of 16; the allocator's block
// address sits in the pointer just before the first row, so a plane is
// freed from any pointer to its first row.
#include <cstddef>
#include <cstdint>

// Borders and origins of the plane forms.
struct avce_plane_form {
  int32_t width, rows;  // allocated samples per row and rows
  int32_t top, left;    // rows and bytes from the block's first row to the origin
};
avce_plane_form avce_form_plain(int32_t width, int32_t height);
avce_plane_form avce_form_padded16(int32_t width, int32_t height);
avce_plane_form avce_form_half(int32_t width, int32_t height);  // width, height of the full plane
avce_plane_form avce_form_quarter(int32_t width, int32_t height);  // likewise
avce_plane_form avce_form_eighth(int32_t width, int32_t height);   // likewise
// The block of the interlaced luma: both fields of a picture interleaved.
avce_plane_form avce_form_field_block(int32_t width, int32_t field_height);

inline int32_t avce_round16(int32_t v) { return (v + 15) & ~15; }

// A plain plane of `rows` rows of round16(width) bytes; null when memory is
// exhausted.
uint8_t* avce_plane_alloc(int32_t width, int32_t rows, int32_t* pitch);
// A plane of a form; returns its origin (null when memory is exhausted).
uint8_t* avce_plane_alloc_form(const avce_plane_form& f, int32_t* pitch);
// Frees the plane whose first row *slot points to and clears the slot.
void avce_plane_free(uint8_t** slot);
// Frees a plane of a form from its origin and clears the slot.
void avce_plane_free_form(uint8_t** slot, const avce_plane_form& f, int32_t pitch);

// Where the plane blocks come from; tests put an allocator that fails here.
// Null restores the heap.
struct avce_block_allocator {
  void* (*alloc)(size_t size);
  void (*free)(void* block);
};
void avce_set_block_allocator(const avce_block_allocator* a);
void* avce_block_alloc(size_t size);
void avce_block_free(void* block);

void avce_split_fields(const uint8_t* src, int32_t src_pitch, uint8_t* dst_top,
                       int32_t dst_top_pitch, uint8_t* dst_bottom, int32_t dst_bottom_pitch,
                       int32_t bytes, int32_t field_rows);
// The picture is width x height at (left, top) of `plane`; its edge samples
// are repeated over the margins of a frame (left + width + right) x
// (top + height + bottom) around it.
void avce_fill_borders(int32_t left, uint8_t* plane, int32_t pitch, int32_t width, int32_t right,
                       int32_t top, int32_t height, int32_t bottom);
// Extends a plane in place by `pad` samples on every side.
void avce_pad_plane(uint8_t* plane, int32_t pitch, int32_t width, int32_t height, int32_t pad);

struct avce_plane_ref {
  uint8_t* data;
  int32_t pitch;
};
// planes[0]: the luma, already extended by `pad`; planes[1..3]: the
// horizontal, vertical and centre half-sample planes to fill over the
// picture and its `pad` border (at least 4). 1 when the pad is smaller or
// the scratch row could not be had.
int32_t avce_half_sample_planes(const avce_plane_ref planes[4], int32_t width, int32_t height,
                                int32_t max_value, int32_t pad);
// The same from a luma whose border is not made yet: it is made here, each
// row's as the filters first reach the row (the result equals
// avce_pad_plane first). The border is written: nobody else may read it
// meanwhile.
int32_t avce_extend_and_half_sample_planes(const avce_plane_ref planes[4], int32_t width,
                                           int32_t height, int32_t max_value, int32_t pad);
// dst = src with its local mean removed, over a width x height area whose
// 16x16 windows are clipped at the area's edges.
void avce_remove_local_mean(uint8_t* dst, int32_t dst_pitch, const uint8_t* src, int32_t src_pitch,
                            int32_t width, int32_t height);
// 2x2 box means of src into dst, width x height outputs.
void avce_box_means(uint8_t* dst, int32_t dst_pitch, const uint8_t* src, int32_t src_pitch,
                    int32_t width, int32_t height);
