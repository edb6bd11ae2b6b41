// The debug trace record: kept for callers that set it; nothing reads it.
#include "aac/aaccodec.h"

namespace {

struct DebugTrace {
  aac_debug_trace_func trace;
  int32_t value1, value2;
};

DebugTrace g_trace;

}  // namespace

extern "C" AAC_API void aac_set_debug_trace(aac_debug_trace_func trace, int32_t value1,
                                            int32_t value2) {
  g_trace = DebugTrace{trace, value1, value2};
}
