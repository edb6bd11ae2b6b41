#pragma once
// What the AVCHD-to-MPEG-2 software converter does after a failed first
// run with decode workers. A group of pictures too long for a slot swaps
// group decoding and sliced sequential decoding; time stamps out of order
// or a group its decoder could not take on its own need the whole stream
// through one decoder and the sequential encoder.
#include <cstdint>

#include "job/worker_sizing.h"

namespace mp2 {

struct RerunMarks {
  bool fieldPairingFailed = false;  // the demultiplexer's mark
  bool gopDecodeFailed = false;     // the group decoders' mark
};

// true with the next plan in plan, and *videoSwitch set when the encode
// side must take the video itself; false when the result stands.
bool NextHdToMp2ParPlan(int32_t result, const RerunMarks& marks, WorkerPlan& plan,
                        int32_t* videoSwitch);

}  // namespace mp2
