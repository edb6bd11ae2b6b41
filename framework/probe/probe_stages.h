#pragma once
// The probe's places in the job driver's seams: the decode format request,
// the stream-information report (with the settings' parameter callback as
// the hook when the record goes out) and the decoded channel count.
#include "job/job_stages.h"

void InstallProbeStages(Mp2JobStages& stages);
