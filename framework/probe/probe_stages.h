#pragma once
// The probe's places in the job driver's seams: the decode format request,
// the stream-information report (with the settings' parameter callback as
// the hook when the record goes out) and the decoded channel count.
#include "job/job_stages.h"
#include "settings/source_rate.h"

void InstallProbeStages(Mp2JobStages& stages);

// What the last stream-information report found of the source's rate, for
// the completion of the rate; cleared at the start of every report.
mp2::SourceRate ProbedSourceRate();
