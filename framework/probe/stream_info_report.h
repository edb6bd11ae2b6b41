#pragma once
// The probe of a job's source: the stream probe library reads the headers,
// a short run of the job's own reader reads the first audio frames, the
// camera metadata and the time stamps, and the source's stream information
// goes to the host once.
#include <cstdint>

#include "common/source_stream_info.h"
#include "probe/stream_format.h"
#include "probecommon/segmented_file.h"

struct FrameSlot;

// 1 or a result code (-15 without the library or its function).
int32_t RunStreamProbe(const SourceFileGroup* source);

// The hook while the stream probe runs: its texts stay inside.
int32_t ProbeMessageFilter(int32_t kind, void* value, void* info, void* context);

// The probe run's slot consumer: the first group of pictures is enough.
void MarkProbeDone(FrameSlot* slot);

// Called right before the record goes to the hook, with the record as
// filled (the settings' callback context is completed there).
using BeforeStreamInfoSent = void (*)(const SourceStreamInfo& record, void* context);

int32_t ReportMp2StreamInfo(const SourceFileGroup* source,
                            BeforeStreamInfoSent beforeSend = nullptr,
                            void* beforeContext = nullptr);

// The video and audio words of the record from the job's StreamFormat, the
// probe record and what the probe run found. Pure: the report's step 10.
struct ProbeRunFindings {
  const uint8_t* videoDescriptors = nullptr;  // length byte, then descriptors
  const uint8_t* audioDescriptors = nullptr;
  const uint8_t* partialTsDescriptor = nullptr;  // tag, length, body
  bool audioEnabled = true;
};
void FillVideoWords(SourceStreamInfo& record, const StreamFormat& format, const StreamFormat& coded,
                    const StreamProbeInfo& info, const ProbeRunFindings& findings);

// What the job keeps of the host's answer: the aspect pair (32:18 and 8:6
// halved; a changed pair drops the display pair) and the scan words.
void TakeBackStreamInfo(const SourceStreamInfo& record, StreamFormat& format);

// The one text line of the stream information after the probe run.
void SendStreamInfoTexts(const SourceStreamInfo& record, const StreamFormat& format);
