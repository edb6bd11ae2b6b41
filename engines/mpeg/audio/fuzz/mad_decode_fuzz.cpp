// Fuzz target: arbitrary bytes through the audio decoder, whole and in
// pieces, with a time stamp and CRC checks on.
#include <cstddef>
#include <cstdint>

#include "audio/mad.h"
#include "support/dbg.h"

// The decoders' diagnostics (a line for every damaged frame) would only
// slow the run and bury what the sanitizers report.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dbg_set_output_mode(-1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mad_params p{};
  p.pcm_out = [](mad_instance* m, int16_t* pcm) {
    // Touch every sample handed over so that the sanitizers see each read.
    volatile int32_t sum = 0;
    for (uint32_t c = 0; c < m->channels; ++c)
      for (uint32_t i = 0; i < m->pcm_samples; ++i) sum = sum + pcm[c * 2048 + i];
  };
  mad_instance* m = mad_initialize(&p);
  if (!m) return 0;
  m->time_in = 90000;
  m->head.flags |= io_time_given | io_check_limits;
  // The first byte chooses the piece size, so the fuzzer also splits input.
  const size_t piece = size ? 1 + data[0] * 7u : 1;
  for (size_t pos = 0; pos < size; pos += piece) {
    m->head.data = data + pos;
    m->head.length = static_cast<int32_t>(size - pos < piece ? size - pos : piece);
    mad_decode(m);
  }
  m->head.data = nullptr;
  m->head.length = 0;
  mad_decode(m);
  mad_deinitialize(m);
  return 0;
}
