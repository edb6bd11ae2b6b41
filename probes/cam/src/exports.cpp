// The library's export. CamProbe clears its job error word at every call.
#include "camprobe/cam_probe.h"
#include "clip_probe.h"
#include "probecommon/job_error.h"

// Zeroes the outputs that were passed, then probes into a local array and copies it out only on
// success. Null output pointers are skipped; after a failure the others stay 0.
extern "C" __attribute__((visibility("default"))) int32_t CamProbe(
    const SourceFileGroup* source, const void*, int32_t* width, int32_t* height,
    int32_t* size_class, int32_t* format_code, int32_t* extra) {
  int32_t* outs[5] = {width, height, size_class, format_code, extra};
  for (int32_t* o : outs) {
    if (o) *o = 0;
  }
  ClearJobError();
  int32_t values[5] = {};
  ResultCode rc = cam::Probe(source, values);
  if (rc == 1) {
    for (int i = 0; i < 5; ++i) {
      if (outs[i]) *outs[i] = values[i];
    }
  }
  return rc;
}
