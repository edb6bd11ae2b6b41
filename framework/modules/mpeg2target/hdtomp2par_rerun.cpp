/*
 * Edits the failed plan in place; when it returns false, neither the plan nor the switch has been
 * touched.
 */
#include "mpeg2target/hdtomp2par_rerun.h"

namespace mp2 {

bool NextHdToMp2ParPlan(int32_t result, const RerunMarks& marks, WorkerPlan& plan,
                        int32_t* videoSwitch) {
  // Zero workers is already the sequential plan, so there is nothing left to fall back to.
  if (plan.decodeWorkers == 0) return false;
  if (result == -32) {
    plan.decodeWorkers = -plan.decodeWorkers;
    return true;
  }
  const bool unordered = result == -29 && marks.fieldPairingFailed;
  const bool undecodable = result == -8 && marks.gopDecodeFailed;
  if (!unordered && !undecodable) return false;
  plan.decodeWorkers = 0;
  plan.encodeWorkers = 0;
  if (videoSwitch != nullptr) *videoSwitch = 1;
  return true;
}

}  // namespace mp2
