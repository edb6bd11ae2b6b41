// The scan steps that the probe driver calls repeatedly: 1 when something
// was consumed, 0 at the end of the data, or a failure code.
#pragma once

#include "probecommon/job_error.h"

namespace sp {

// Decides once, on the first call, whether the source is a transport stream.
void RunPacketSizeTest();

ResultCode ProgramStreamStep();
ResultCode TransportStreamStep();
// Frees and re-creates the transport-stream PES buffers, keeping each PID's
// stream type (duration search).
ResultCode ResetTransportBuffers();

}  // namespace sp
