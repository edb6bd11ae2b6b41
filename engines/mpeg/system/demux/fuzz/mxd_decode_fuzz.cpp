// Fuzz target: arbitrary bytes through the demultiplexer in chunks whose
// size the first byte picks, with collecting callbacks for every class of id.
#include <cstddef>
#include <cstdint>

#include "support/dbg.h"
#include "system/demux/mxd.h"

namespace {
int32_t sink(void*, mxd_pes_unit* u) {
  volatile uint32_t sum = 0;
  for (int32_t i = 0; i < u->length; ++i) sum = sum + u->data[i];
  u->data += u->length;
  u->length = 0;
  return 0;
}
}  // namespace

// The decoders' diagnostics (a line for every damaged frame) would only
// slow the run and bury what the sanitizers report.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dbg_set_output_mode(-1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int token = 0;
  mxd_stream st[6] = {{0xE0, &token, sink, nullptr}, {0xC0, &token, sink, nullptr},
                      {0xA0, &token, sink, nullptr}, {0x80, &token, sink, nullptr},
                      {0x20, &token, sink, nullptr}, {0xE8, &token, sink, nullptr}};
  mxd_params p{0, nullptr, 6, st};
  mxd_instance* d = mxd_initialize(&p);
  if (!d) return 0;
  const size_t piece = 1 + data[0] * 37u;
  for (size_t pos = 1; pos < size; pos += piece) {
    d->head.data = data + pos;
    d->head.length = static_cast<int32_t>(size - pos < piece ? size - pos : piece);
    mxd_decode(d);
  }
  d->head.length = 0;
  mxd_decode(d);
  mxd_resync(d);
  d->head.data = data;
  d->head.length = static_cast<int32_t>(size);
  mxd_decode(d);
  mxd_deinitialize(d);
  return 0;
}
