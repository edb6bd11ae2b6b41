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

// The pieces both the MPEG and the H.264 reports send and fill.
// "Length=", "Bitrate=" and "PeakRate=" of the record, each when nonzero,
// and a line end when any was sent; true then.
bool SendStreamRateTexts(const SourceStreamInfo& record);
// The camcorder's recording date and time (BCD words), when both are known.
void SendRecordingDateText(int64_t date, int64_t time);
// The record's audio line: name, channels, rate and bit rate.
void SendSourceAudioText(const SourceStreamInfo& record);
// The audio name index of a source kind (MPEG audio by the probed layer):
// 0 AC3, 1 LPCM, 2 MP2, 3 MP3, 4 MP1, 5 AAC; and its name.
int32_t SourceAudioNameIndex(int32_t kind);
const char* SourceAudioName(int32_t index);
// A descriptor store (length byte, then descriptors) whose first
// descriptor is a registration descriptor, else null.
const uint8_t* RegisteredDescriptors(const uint8_t* store);
// The bytes of demultiplexed audio a format probe of this source kind
// needs, and the wait for them (or for the end of the input or of the
// audio reader, or the job stopping).
uint32_t AudioProbeMinimum(int32_t kind);
// The decode format of the source audio of a kind through its decoder's
// probe: 1, or the probe's code; 1 for a kind without a probe.
int32_t ProbeSourceAudioFormat(int32_t kind);
void WaitForProbeAudio(int32_t kind);
// The partial-transport-stream descriptor (tag, length, body) and its peak
// rate, when it is one and long enough.
void FillPartialTsWords(SourceStreamInfo& record, const uint8_t* partial);
