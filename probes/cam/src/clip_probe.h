// One probe of a clip: out receives width, height, size class, format code
// and extra on success.
#pragma once

#include <cstdint>

#include "probecommon/job_error.h"
#include "probecommon/segmented_file.h"

namespace cam {

ResultCode Probe(const SourceFileGroup* source, int32_t out[5]);

}  // namespace cam
