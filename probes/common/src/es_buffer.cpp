/*
 * Collects stream payload in a growing block, where an append adds bytes at the end and a drop
 * closes a gap by moving the tail down. Positions are kept as offsets from the start of data, so
 * they survive a reallocation, but each drop has to correct them. An append without a source reads
 * from the job's input file, which must have been set before.
 */
#include "probecommon/es_buffer.h"

#include <cstdlib>
#include <cstring>

#include "probecommon/segmented_file.h"

namespace {

// Borrowed: it is neither closed nor freed here.
SegmentedFile* g_inputFile = nullptr;

// Grows data so that used + n bytes fit; false when that fails.
bool growData(uint8_t** data, uint32_t* capacity, uint32_t used, uint32_t n, uint32_t step) {
  // The sum is taken in 64 bits so that it cannot wrap and pass for a small one.
  if (static_cast<uint64_t>(*capacity) >= static_cast<uint64_t>(used) + n) return true;
  if (step == 0) step = 1;
  // Grows from the capacity, not from used, so the result always has room for n. With step 131072,
  // an empty buffer asked for 200,000 bytes gets 262,144.
  const uint64_t grown = *capacity + (static_cast<uint64_t>(n) + step - 1) / step * step;
  if (grown > UINT32_MAX) return false;
  auto* bigger = static_cast<uint8_t*>(std::realloc(*data, grown));
  // The old block is still valid and owned by the buffer, so its contents survive the failure.
  if (!bigger) return false;
  *data = bigger;
  *capacity = static_cast<uint32_t>(grown);
  return true;
}

}  // namespace

ResultCode CreateEsBuffer(EsBuffer** out) {
  auto* buffer = static_cast<EsBuffer*>(std::calloc(1, sizeof(EsBuffer)));
  *out = buffer;
  if (!buffer) return SetErrorNoMemory();
  for (EsTimestampSlot& slot : buffer->slot) {
    slot.pts = -1;
    slot.dts = -1;
    slot.offset = kEsSlotEmpty;
  }
  return 1;
}

ResultCode GrowEsBuffer(EsBuffer* buffer, uint32_t n, uint32_t step) {
  if (!growData(&buffer->data, &buffer->capacity, buffer->used, n, step)) {
    return SetErrorNoMemory();
  }
  buffer->high_water = static_cast<uint32_t>(static_cast<uint64_t>(buffer->capacity) * 3 / 4);
  return 1;
}

ResultCode AppendEsBuffer(EsBuffer* buffer, uint32_t n, const void* source, int64_t pts,
                          int64_t dts) {
  // Gives the job's first recorded failure, which may be older than this one.
  if (GrowEsBuffer(buffer, n, kEsAppendStep) != 1) return GetJobResult();
  const uint32_t p = buffer->used;
  if (source) {
    if (n > 0) std::memcpy(buffer->data + p, source, n);
  } else {
    SegmentedFile* input = g_inputFile;
    const uint32_t got = input ? ReadFileBytes(input, buffer->data + p, n) : 0;
    if (got < n) {
      // Only the bytes really read are held, so no parser sees bytes that
      // were never filled.
      buffer->used = p + got;
      buffer->appended_from = p;
      buffer->appended_to = buffer->used;
      return SetErrorEndOfInput();
    }
  }
  buffer->used = p + n;
  buffer->appended_from = p;
  buffer->appended_to = buffer->used;
  if (pts == -1 && dts == -1) return 1;
  // The two slots are filled in turn, so a third stamped append overwrites the oldest stamps.
  EsTimestampSlot& slot = buffer->slot[buffer->write_slot & 1];
  slot.pts = pts;
  slot.dts = dts;
  slot.offset = static_cast<int32_t>(p);
  buffer->write_slot = (buffer->write_slot & 1) ^ 1;
  return 1;
}

uint32_t DropEsBufferBytes(EsBuffer* buffer, uint32_t to, uint32_t from) {
  if (from > buffer->used) from = buffer->used;
  if (to >= from) return 0;
  std::memmove(buffer->data + to, buffer->data + from, buffer->used - from);
  const uint32_t d = from - to;
  buffer->used -= d;
  const int32_t sd = static_cast<int32_t>(d);
  const int32_t sto = static_cast<int32_t>(to);
  const int32_t sfrom = static_cast<int32_t>(from);

  // A start inside the removed range has lost its byte and moves to to, where the kept tail now
  // begins.
  if (buffer->start_pos >= sfrom) {
    buffer->start_pos -= sd;
  } else if (buffer->start_pos > sto) {
    buffer->start_pos = sto;
  }
  if (buffer->scan_end > sto) {
    buffer->scan_end -= sd;
    // Keeps the scan from ending before the unit's start when its old end lay in the removed
    // range.
    if (buffer->scan_end < buffer->start_pos) buffer->scan_end = buffer->start_pos;
  }
  for (EsTimestampSlot& slot : buffer->slot) {
    if (slot.offset == kEsSlotEmpty) continue;
    // A drop from the front also moves older stamps, which can turn negative: offset 50 with 200
    // bytes dropped becomes -150. A drop further in leaves stamps before from alone.
    if (to != 0 && slot.offset < sfrom) continue;
    // Stamps of bytes already dropped stay valid for a while: the unit they
    // open may still be in the buffer's front.
    const int64_t moved = static_cast<int64_t>(slot.offset) - d;
    slot.offset = moved < -0x40000000 ? kEsSlotEmpty : static_cast<int32_t>(moved);
  }
  // With to 10 and from 30, position 50 becomes 30, 20 becomes 10, and 5 stays.
  auto shift = [&](uint32_t& v) { v = v >= from ? v - d : (v > to ? to : v); };
  shift(buffer->appended_from);
  shift(buffer->appended_to);
  return d;
}

ResultCode CreateByteBuffer(ByteBuffer** out) {
  *out = static_cast<ByteBuffer*>(std::calloc(1, sizeof(ByteBuffer)));
  return *out ? 1 : SetErrorNoMemory();
}

ResultCode GrowByteBuffer(ByteBuffer* buffer, uint32_t n, uint32_t step) {
  return growData(&buffer->data, &buffer->capacity, buffer->used, n, step) ? 1 : SetErrorNoMemory();
}

void FreeByteBuffer(ByteBuffer** buffer) {
  if (!buffer || !*buffer) return;
  std::free((*buffer)->data);
  std::free(*buffer);
  *buffer = nullptr;
}

void FreeByteBuffer(EsBuffer** buffer) {
  if (!buffer || !*buffer) return;
  std::free((*buffer)->data);
  std::free(*buffer);
  *buffer = nullptr;
}

void SetJobInputFile(SegmentedFile* file) { g_inputFile = file; }
SegmentedFile* GetJobInputFile() { return g_inputFile; }
