#pragma once
// Developer traces: silent unless HDTK_DEBUG_TRACE is set in the
// environment (then written to standard error), or a test installs a sink.

namespace img {

using TraceSink = void (*)(const char* text);

void debugTrace(const char* text);
// Null restores the default.
void setTraceSink(TraceSink sink);

}  // namespace img
