#pragma once
// The stream reader of a job: opens the source, tells a transport stream
// of 188- or 192-byte packets from anything else, and runs the reader
// thread that demultiplexes it, with a second thread for the audio.
#include <cstdint>

#include "reader/reader_state.h"

// workerCount: negative for the probe run, 0 for the sequential decoder,
// else the GOP decode workers. 1 or the job's result code.
int32_t OpenStreamReader(const SourceFileGroup* source, int64_t startPosition, int32_t workerCount,
                         SlotConsumer slotConsumer);
int32_t CloseStreamReader();

// Where a conversion run starts: a byte offset, or for a negative value
// -(per mille + 1) of the file; kept only with a measured GOP size, at
// least two GOPs before the end, on a packet border.
int64_t StartPositionFor(int64_t start, int64_t fileSize, int64_t gopBytes, uint32_t packetSize);
int32_t FinishProbeReader();

// Called on the reader thread right after it has started the transport
// audio reader; lets a test hold the reader thread there so that the audio
// reader runs ahead of it. Null in a job.
extern void (*gAudioReaderStartedHook)();

void StreamReaderThread();
// 1 more, 0 end of input, or a result code.
int32_t DemuxNextPacket();
void TsAudioReaderThread();
int32_t TsAudioReaderStep();

// The PAT (PMT and network PID, program count) and the SIT (its partial
// transport-stream descriptor) of a section start into gReader.
void HandlePat(const uint8_t* payload, uint32_t length);
void HandleSelectionInfo(const uint8_t* payload, uint32_t length);

// Reads the next packet of a transport stream into packet (188 bytes); a
// 192-byte packet's prefix is skipped. false at the end of input.
bool ReadTsPacket(SegmentedFile* file, uint8_t* packet);

// Unit path, after a packet start was handled: counts the start and appends
// the payload once the unit has seen a start. 1, or the job's result when
// the unit cannot grow.
struct EsUnit;
struct TsPacketView;
int32_t AppendUnitPayload(EsUnit* unit, const TsPacketView& v);

// Parses a PES packet start in a transport payload and appends what
// follows its header to buffer. 1, 2 when nothing follows the header, or
// -7 when the header does not fit.
struct StampedEsBuffer;
int32_t AppendTsPesPayload(StampedEsBuffer* buffer, const uint8_t* payload, uint32_t length,
                           bool unitStart, uint32_t* firstOffset, uint32_t* endOffset);
