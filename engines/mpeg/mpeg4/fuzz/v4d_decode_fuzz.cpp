// Fuzz target: bytes after the first through the MPEG-4 visual decoder. The
// leading byte picks suspend or callback input (bit 7), list or callback
// output (bit 6) and the chunk size (low six bits: 1..63, or 0 for whole).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "mpeg4/v4d.h"
#include "support/dbg.h"

namespace {

struct Input {
  const uint8_t* data;
  size_t size, at, chunk;
};
Input g_in;

void take(v4d_instance* inst) {
  size_t n = g_in.size - g_in.at;
  if (n > g_in.chunk) n = g_in.chunk;
  if (n > size_t(inst->input_count)) n = size_t(inst->input_count);
  if (n) std::memcpy(inst->input_at, g_in.data + g_in.at, n);
  g_in.at += n;
  inst->input_count = int32_t(n);
}

void touch(const v4c_picture* p) {
  // Read the corners of every plane, as a caller copying the picture would.
  if (!p->y) return;
  volatile uint8_t sink = 0;
  const int cw = (p->width + 1) / 2 - 1, ch = (p->height + 1) / 2 - 1;
  sink = sink + p->y[0] + p->y[intptr_t(p->height - 1) * p->luma_stride + p->width - 1] +
         p->cb[intptr_t(ch) * p->chroma_stride + cw] + p->cr[intptr_t(ch) * p->chroma_stride + cw];
  (void)sink;
}

void on_picture(v4d_instance*, v4c_picture* p) {
  touch(p);
  v4c_release(p);
}

}  // namespace

// Diagnostics and the console messages of refused streams would only slow
// the run and bury what the sanitizers report (libFuzzer writes to stderr).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dbg_set_output_mode(-1);
  if (!std::freopen("/dev/null", "w", stdout)) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  g_in = {data + 1, size - 1, 0, (mode & 63) ? size_t(mode & 63) : size};
  v4d_params params{};
  const bool callback_input = mode & 0x80;
  if (callback_input) params.input = take;
  if (mode & 0x40) params.picture_out = on_picture;
  v4d_instance* inst = v4d_initialize(&params);
  if (!inst) return 0;
  // Every step either takes input or ends; the bound only guards the target.
  for (size_t steps = 0; steps < 4 * size + 64 && !(inst->flags & io_end); ++steps) {
    if (!callback_input) take(inst);
    v4d_decode(inst);
    for (int i = 0; i < inst->list_count; ++i) on_picture(inst, inst->list[i]);
    inst->list_count = 0;
  }
  v4d_deinitialize(inst);
  return 0;
}
