#pragma once
// The stream report of a job's H.264 source: a probe run of the job's own
// reader and decoder, then the texts and the one SourceStreamInfo record
// to the host, whose changes the job takes back.
#include <atomic>
#include <cstdint>

#include "probe/stream_info_report.h"
#include "probecommon/segmented_file.h"

// The video kind the last report found (1, 2, 14 or 15; 0 before one).
extern std::atomic<int32_t> gAvcVideoKind;

// 1 or the job's first error. beforeSend is called with the filled record
// right before it goes to the hook.
int32_t ReportAvcStreamInfo(const SourceFileGroup* source,
                            BeforeStreamInfoSent beforeSend = nullptr,
                            void* beforeContext = nullptr);

// The audio kind of the stream type recorded with the audio buffer: 3 and
// 4 MPEG audio, 0x81 AC-3, 0x0F AAC, 0x80 and 0xF0 LPCM, else none.
int32_t AvcAudioKindOf(uint32_t streamType);
