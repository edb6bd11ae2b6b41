#pragma once
// The function through which a converter module talks to its host:
// progress, texts and the source's stream information.
#include <cstdint>

// kind, value, info, context -> answer. context is the host's own and is
// handed back unchanged.
using HostCallback = int32_t (*)(int32_t kind, void* value, void* info, void* context);

enum HostCallbackKind : int32_t {
  // value -> 32-bit kilobytes read, info -> 32-bit source size in kilobytes;
  // an answer of 0 cancels the job.
  kHostProgress = 0,
  // value -> NUL-terminated text with info null, or value -> the
  // SourceStreamInfo record with info -> a 32-bit 1.
  kHostText = 1,
  kHostBoardQuery = 2,
  kHostChildReportFirst = 100,
  kHostChildReportLast = 102,
};
