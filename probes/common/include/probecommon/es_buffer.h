#pragma once

#include <cstdint>

#include "probecommon/job_error.h"

struct SegmentedFile;

// The time stamps of one PES packet and the buffer offset of the first byte
// they belong to.
struct EsTimestampSlot {
  int64_t pts;     // -1 when absent
  int64_t dts;     // -1 when absent
  int32_t offset;  // kEsSlotEmpty when the slot holds nothing
};

constexpr int32_t kEsSlotEmpty = INT32_MIN;  // 0x80000000

// The payload of one elementary stream with the stamps of the two newest
// stamped packets.
struct EsBuffer {
  uint8_t* data;        // owned, grown by reallocation
  uint32_t capacity;    // bytes allocated
  uint32_t high_water;  // capacity * 3 / 4
  uint32_t used;        // bytes held
  int32_t start_pos;    // start of the unit the parser examines
  int32_t scan_end;     // how far the parser has looked for the unit's end
  uint8_t scan_state;   // parser state (0 no unit, 1 unit start found, 2 resume at start)
  EsTimestampSlot slot[2];
  uint32_t write_slot;  // slot that the next stamped append fills
  uint32_t read_slot;   // slot that the parser examines next
  // The range [appended_from, appended_to) of the latest append: the new
  // bytes that the caller hands to its parsers.
  uint32_t appended_from;
  uint32_t appended_to;
};

// A plain growable buffer (whole PES packets assembled from TS packets).
struct ByteBuffer {
  uint8_t* data;       // owned
  uint32_t capacity;   // bytes allocated
  uint32_t used;       // bytes held
  int32_t unit_count;  // PES starts counted by the transport-stream reader
  uint8_t tag;         // the stream type of the PID
};

constexpr uint32_t kEsAppendStep = 131072;
constexpr uint32_t kPesAssemblyStep = 65536;

ResultCode CreateEsBuffer(EsBuffer** out);
// Makes room for n more bytes; capacity grows by n rounded up to step.
ResultCode GrowEsBuffer(EsBuffer* buffer, uint32_t n, uint32_t step);
// Appends n bytes from source, or from the job's input file when source is
// null (-7 when it holds fewer). pts and dts are -1 when absent.
ResultCode AppendEsBuffer(EsBuffer* buffer, uint32_t n, const void* source, int64_t pts,
                          int64_t dts);
// Moves the bytes [from, used) down to to and corrects every offset.
// Returns the number of bytes removed.
uint32_t DropEsBufferBytes(EsBuffer* buffer, uint32_t to, uint32_t from);

ResultCode CreateByteBuffer(ByteBuffer** out);
ResultCode GrowByteBuffer(ByteBuffer* buffer, uint32_t n, uint32_t step);
// Frees data and record and nulls the pointer; null is accepted.
void FreeByteBuffer(ByteBuffer** buffer);
void FreeByteBuffer(EsBuffer** buffer);

// The input file of the running job, read by AppendEsBuffer with a null
// source. One per library image, like the job error word.
void SetJobInputFile(SegmentedFile* file);
SegmentedFile* GetJobInputFile();

// The 33-bit time stamp of a 5-byte PES header field, marker bits dropped.
uint64_t ReadPesTimestamp(const uint8_t* bytes);
// Writes a 33-bit time stamp into the five bytes of a PES PTS or DTS field.
// The high nibble of byte 0 (the field's prefix) is kept; the marker bits
// are set.
void WritePesTimestamp(uint8_t* bytes, int64_t value);
// PTS and DTS of a PES packet given from its start code; both -1 when the
// header carries none. Trusts the caller that the header bytes are present.
void ReadPesPtsDts(const uint8_t* pes, int64_t* pts, int64_t* dts);
// The same for bytes from outside: reads nothing at or beyond length.
// Returns false (stamps -1) when the header is cut short.
bool ReadPesPtsDts(const uint8_t* pes, uint32_t length, int64_t* pts, int64_t* dts);
