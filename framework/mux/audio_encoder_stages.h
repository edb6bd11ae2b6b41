#pragma once
// The job's own audio encoders in the job driver's seams: AC-3 output for
// AudioModes 2 and 4, with the multiplexer then taking the coded frames as
// an elementary stream instead of running its own audio encoder.
#include "job/job_stages.h"

void InstallAudioEncoderStages(Mp2JobStages& stages);
