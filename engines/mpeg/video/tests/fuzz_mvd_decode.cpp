// Fuzz target: arbitrary bytes through mvd_decode, in chunks whose sizes the
// input's last byte chooses, then a sequence end code and the end of input.
// The last byte, not the first: a stream starts with a start code, whose
// first byte (0) would cut every seed into single bytes, a suspension of
// the decoder at each one; a mutated last byte leaves the stream's start
// intact and still reaches every chunk size.
#include <cstddef>
#include <cstdint>

#include "support/dbg.h"
#include "video/decoder/mvd.h"

namespace {
void on_picture(mvd_instance* inst, mvd_picture* pic) {
  // Touch the corners of every plane, as a caller copying the picture would.
  volatile uint8_t sink = 0;
  int lw = inst->luma_width, lh = inst->luma_height, cw = inst->chroma_width,
      ch = inst->chroma_height;
  sink = sink + pic->y[0] + pic->y[lw * lh - 1] + pic->cb[cw * ch - 1] + pic->cr[cw * ch - 1];
  (void)sink;
}
}  // namespace

// The decoders' diagnostics (a line for every damaged frame) would only
// slow the run and bury what the sanitizers report.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dbg_set_output_mode(-1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mvd_params params{};
  params.picture_out = on_picture;
  mvd_instance* inst = mvd_initialize(&params);
  if (!inst) return 0;
  const uint8_t choice = size ? data[size - 1] : 0;
  size_t chunk = choice >= 192 ? size : (choice % 64) + 1;
  for (size_t at = 0; at < size && !(inst->head.flags & io_end); at += chunk) {
    inst->head.data = data + at;
    inst->head.length = static_cast<int32_t>(size - at < chunk ? size - at : chunk);
    mvd_decode(inst);
  }
  static const uint8_t kEnd[4] = {0, 0, 1, 0xB7};
  inst->head.data = kEnd;
  inst->head.length = 4;
  mvd_decode(inst);
  inst->head.data = nullptr;
  inst->head.length = 0;
  mvd_decode(inst);
  mvd_deinitialize(inst);
  return 0;
}
