// One probe of a clip: out receives width, height, size class, format code
// and extra on success.
#pragma once

#include <cstdint>

#include "probecommon/job_error.h"
#include "probecommon/segmented_file.h"

namespace cam {

struct ClipState;

// Walks the top-level boxes of the file that fills [begin, end) of f (a
// numbered group holds several), parsing its movie and vendor records into
// clip. 1 or the job error.
ResultCode WalkClip(SegmentedFile* f, uint64_t begin, uint64_t end, ClipState& clip);

ResultCode Probe(const SourceFileGroup* source, int32_t out[5]);

}  // namespace cam
