#include "probecommon/job_error.h"

#include <atomic>

namespace {
// Stages of one job run on several threads; compare-and-swap keeps the first
// failure even when two are recorded at once.
std::atomic<int32_t> g_jobError{0};
}  // namespace

ResultCode SetJobError(ResultCode code) {
  int32_t expected = 0;
  g_jobError.compare_exchange_strong(expected, code, std::memory_order_acq_rel);
  return code;
}

ResultCode SetErrorNoMemory() { return SetJobError(-2); }
ResultCode SetErrorOpenInput() { return SetJobError(-3); }
ResultCode SetErrorCreateOutput() { return SetJobError(-4); }
ResultCode SetErrorSeek() { return SetJobError(-5); }
ResultCode SetErrorWrite() { return SetJobError(-6); }
ResultCode SetErrorEndOfInput() { return SetJobError(-7); }
ResultCode SetErrorBadStream() { return SetJobError(-8); }

ResultCode GetJobResult() {
  int32_t word = g_jobError.load(std::memory_order_acquire);
  return word != 0 ? word : 1;
}

void ClearJobError() { g_jobError.store(0, std::memory_order_release); }

void StoreJobError(ResultCode code) { g_jobError.store(code, std::memory_order_release); }
