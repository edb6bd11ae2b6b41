// CamProbe's box walk over arbitrary bytes.
#include <cstdint>

#include "clip_probe.h"
#include "memory_file.h"

// Wraps the input in a MemoryFile, clears the job error and probes its path once, ignoring the
// outcome.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryFile file(data, size);
  if (!file.ok()) return 0;
  ClearJobError();
  int32_t out[5];
  cam::Probe(reinterpret_cast<const SourceFileGroup*>(file.path()), out);
  return 0;
}
