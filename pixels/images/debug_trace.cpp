/*
 * An installed sink takes each trace. Otherwise the environment decides, read once at the first
 * such trace; empty or a leading 0 means off.
 */
#include "debug_trace.h"

#include <cstdio>
#include <cstdlib>

namespace img {
namespace {

TraceSink sink = nullptr;

bool enabledByEnvironment() {
  static const bool enabled = [] {
    const char* v = std::getenv("HDTK_DEBUG_TRACE");
    return v && *v && *v != '0';
  }();
  return enabled;
}

}  // namespace

void setTraceSink(TraceSink s) { sink = s; }

void debugTrace(const char* text) {
  if (sink)
    sink(text);
  else if (enabledByEnvironment())
    std::fputs(text, stderr);
}

}  // namespace img
