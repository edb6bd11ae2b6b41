// StreamProbe's exports. Callers load the library for each probe and unload
// it afterwards: its job error word is never cleared inside.
#pragma once

#include <cstdint>

#include "streamprobe/stream_probe_info.h"

struct SourceFileGroup;

extern "C" {
// 1 with min(size, 600) bytes of the record copied to buffer; a failure code
// (-2 .. -8) and nothing copied otherwise.
int32_t GetStreamProbeEx(const SourceFileGroup* source, void* buffer, uint32_t size);
// The same probe with its result mapped to the older code set.
int32_t GetStreamProbe(const SourceFileGroup* source, void* buffer, uint32_t size);

using GetStreamProbeExFn = int32_t (*)(const SourceFileGroup*, void*, uint32_t);
}
