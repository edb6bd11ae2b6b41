// The whole probe over arbitrary bytes: program, transport and elementary
// streams with every header parser.
#include <cstdint>

#include "layer2_mc_frame.h"
#include "memory_file.h"
#include "probe_driver.h"
#include "probe_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryFile file(data, size);
  if (!file.ok()) return 0;
  ClearJobError();
  sp::Probe(reinterpret_cast<const SourceFileGroup*>(file.path()));
  sp::FreeProbeResources();
  // The multichannel parser also sees every input as one frame.
  if (sp::Layer2McFrame* f = sp::ParseLayer2McFrame(data, uint32_t(size))) sp::FreeLayer2McFrame(f);
  return 0;
}
