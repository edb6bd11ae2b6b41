/*
 * Builds a picture's list of slice records, with a fresh buffer or writers handed over, and frees
 * them together; a record is listed only once complete, so a failed call leaves the list
 * unchanged.
 */
#include "picture/slice_output.h"

#include <cstdlib>
#include <cstring>

#include "input/planes.h"
#include "picture/picture_encoder.h"

avce_slice_output* avce_slice_output_add(avce_picture_encoder* pe, int32_t bytes) {
  if (pe->slice_count >= avce_max_slices) return nullptr;
  auto* s = static_cast<avce_slice_output*>(avce_block_alloc(sizeof(avce_slice_output)));
  if (!s) return nullptr;
  // Zeroing leaves the partitions after the first with null buffers.
  std::memset(s, 0, sizeof(*s));
  // The bit writer stores whole words, so the buffer needs spare bytes past the payload.
  const int64_t buffer_bytes = bs_buffer_bytes(bytes);
  auto* buffer = static_cast<uint8_t*>(avce_block_alloc(size_t(buffer_bytes)));
  if (!buffer) {
    avce_block_free(s);
    return nullptr;
  }
  bs_init(&s->part[0].bw, buffer, int32_t(buffer_bytes));
  pe->slice_outputs[pe->slice_count++] = s;
  return s;
}

int32_t avce_slice_output_adopt(avce_picture_encoder* pe, const avce_writer_slot parts[3]) {
  if (pe->slice_count >= avce_max_slices) return 1;
  auto* s = static_cast<avce_slice_output*>(avce_block_alloc(sizeof(avce_slice_output)));
  if (!s) return 1;
  std::memset(s, 0, sizeof(*s));
  // Copies buffer pointers, not bytes: after a 0 return the caller must not free them.
  for (int k = 0; k < 3; ++k) s->part[k] = parts[k];
  pe->slice_outputs[pe->slice_count++] = s;
  return 0;
}

void avce_slice_outputs_free(avce_picture_encoder* pe) {
  for (int32_t i = 0; i < pe->slice_count; ++i) {
    avce_slice_output* s = pe->slice_outputs[i];
    for (auto& part : s->part) avce_block_free(part.bw.buffer);
    avce_block_free(s);
    pe->slice_outputs[i] = nullptr;
  }
  // A repeated call then frees nothing, and the next record takes index 0.
  pe->slice_count = 0;
}
