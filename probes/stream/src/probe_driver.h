// One probe of a source into the working record (sp::g.work).
#pragma once

#include "probecommon/job_error.h"
#include "probecommon/segmented_file.h"

namespace sp {

// 1, or the failure in the job error word (-8 for input that ended inside a
// structure). The caller copies the record and frees the probe's resources.
ResultCode Probe(const SourceFileGroup* source);

}  // namespace sp
