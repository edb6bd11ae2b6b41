#pragma once
// The text lines the stream report of an H.264 source sends the host
// behind the recording date: rates and length, the stream line, and the
// camcorder's divided-recording and file-break data.
#include <cstdint>

#include "common/source_stream_info.h"

// 1 "MPEG4 AVC", 2 "AVCHD", 14 "AVCHD 3D", 15 "MPEG4 MVC".
const char* AvcVideoKindName(int32_t kind);

// Sends them from the filled record; rate is the floating-point frame rate.
void SendAvcStreamTexts(const SourceStreamInfo& record, double rate);
