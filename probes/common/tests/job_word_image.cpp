// A library image that carries the common routines and exposes its job
// error word.
#include "probecommon/job_error.h"

extern "C" __attribute__((visibility("default"))) int32_t ImageRecordFailure(int32_t code) {
  return SetJobError(code);
}

extern "C" __attribute__((visibility("default"))) int32_t ImageJobResult() {
  return GetJobResult();
}

extern "C" __attribute__((visibility("default"))) void ImageClearJobError() { ClearJobError(); }
