// The library's two exports.
#include <algorithm>
#include <cstring>

#include "probe_driver.h"
#include "probe_state.h"
#include "streamprobe/stream_probe.h"

// A failed probe leaves the caller's buffer untouched. On success the copy takes the smaller of
// size and 600 bytes.
extern "C" __attribute__((visibility("default"))) int32_t GetStreamProbeEx(
    const SourceFileGroup* source, void* buffer, uint32_t size) {
  ResultCode rc = sp::Probe(source);
  if (rc == 1 && buffer) std::memcpy(buffer, &sp::g.work, std::min<uint32_t>(size, 600));
  sp::FreeProbeResources();
  return rc;
}

// Runs the same probe and renumbers its failures: -7 becomes -2, -2 becomes -1, and -6 and -5
// trade places.
extern "C" __attribute__((visibility("default"))) int32_t GetStreamProbe(
    const SourceFileGroup* source, void* buffer, uint32_t size) {
  switch (GetStreamProbeEx(source, buffer, size)) {
    case -8:
      return -8;
    case -7:
      return -2;
    case -6:
      return -5;
    case -5:
      return -6;
    case -4:
      return -4;
    case -3:
      return -3;
    case -2:
      return -1;
    default:
      return 1;
  }
}
