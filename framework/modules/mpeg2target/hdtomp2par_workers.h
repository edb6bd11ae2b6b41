#pragma once
// The worker table of the AVCHD-to-MPEG-2 software converter: how many
// groups of pictures are decoded in parallel (negative: sequential decoding
// with twice as many slice threads), how many runs of groups are encoded in
// parallel, and how many groups each run holds, from the entry's worker
// words, the scaling and the machine.
//
// The address space of a 64-bit process never limits the budget, so a
// machine counts as large on its physical memory alone.
#include "job/worker_sizing.h"

namespace mp2 {

WorkerPlan SizeHdToMp2ParWorkers(const WorkerSizingInput& in);

}  // namespace mp2
