// Fuzz target: arbitrary bytes through the LPCM reader; the first three
// bytes are the LPCM header, the fourth the access-unit offset.
#include <cstddef>
#include <cstdint>

#include "support/dbg.h"
#include "system/lpcm.h"

// The decoders' diagnostics (a line for every damaged frame) would only
// slow the run and bury what the sanitizers report.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dbg_set_output_mode(-1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  pad_params p{};
  p.pcm_out = [](pad_instance* r, void* buf) {
    volatile uint32_t sum = 0;
    const uint32_t n = r->samples_per_frame * r->channels;
    for (uint32_t i = 0; i < n; ++i)
      sum = sum ^ static_cast<uint32_t>(r->bits == 16 ? static_cast<int16_t*>(buf)[i]
                                                      : static_cast<int32_t*>(buf)[i]);
  };
  pad_instance* r = pad_initialize(&p);
  if (!r) return 0;
  r->header[0] = data[0];
  r->header[1] = data[1];
  r->header[2] = data[2];
  r->au_offset = data[3];
  r->pts = 90000;
  r->head.flags |= io_time_given | io_check_limits;
  const size_t piece = 1 + data[3] * 5u;
  for (size_t pos = 4; pos < size; pos += piece) {
    r->head.data = data + pos;
    r->head.length = static_cast<int32_t>(size - pos < piece ? size - pos : piece);
    pad_decode(r);
  }
  r->head.data = nullptr;
  r->head.length = 0;
  pad_decode(r);
  pad_deinitialize(r);
  return 0;
}
