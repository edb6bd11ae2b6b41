/*
 * Builds the PAT and PMT sections and a PCR time record, and feeds each to the multiplexer through
 * a pull callback. An Add function allocates a block, writes its starting state, then appends a
 * table entry carrying that block as encoder, which the hand-out function gets back as its first
 * argument. The caller receives the same pointer, so the block must outlive the entry's use.
 * AddPmtStream reads the program's stream table as it stands, so elementary and PCR streams have
 * to be entered before it.
 */
#include "mux/psi_tables.h"

#include <cstring>
#include <new>

#include "common/job_words.h"
#include "probecommon/job_error.h"

namespace {

constexpr int64_t kPsiInterval = 2700000;  // 100 ms at 27 MHz
constexpr int64_t kPcrInterval = 1080000;  // 40 ms

// Ten hand-outs a second of the section behind its pointer_field, in whole
// 184-byte payloads.
int32_t TableBitRate(uint32_t sectionBytes) {
  // Adding 184 rather than 183 leaves room for the pointer_field byte: 183 section bytes still fit
  // one packet, 184 need two. One packet gives 184 * 8 * 10 = 14720 bit/s.
  const int32_t packets = int32_t((sectionBytes + 184) / 184);
  return packets * 184 * 8 * 10;
}

mxe_stream* NextEntry(MuxStreamTable& table) {
  if (table.count >= kMuxMaxStreams) {
    SetErrorInternal();
    return nullptr;
  }
  mxe_stream* e = &table.entries[table.count];
  *e = mxe_stream{};
  return e;
}

// section_length counts from the byte after it to the end of the CRC.
void FinishSection(PsiTableBlock* b) {
  std::memset(b->cursor, 0, 4);
  b->cursor += 4;
  // A PAT with one program has 8 + 4 + 4 = 16 bytes, so the length is 13 and the field becomes
  // 0xB00D.
  const uint32_t length = uint32_t(b->cursor - b->section) - 3;
  PsiPutBe16(0xB000u | length, b->section + 1);
  b->bitRate = TableBitRate(PsiSectionBytes(*b));
}

}  // namespace

void PsiPutBe16(uint32_t v, uint8_t* d) {
  d[0] = uint8_t(v >> 8);
  d[1] = uint8_t(v);
}

void PsiPutBe32(uint32_t v, uint8_t* d) {
  d[0] = uint8_t(v >> 24);
  d[1] = uint8_t(v >> 16);
  d[2] = uint8_t(v >> 8);
  d[3] = uint8_t(v);
}

PsiTableBlock* AddPatStream(MuxStreamTable& table, uint16_t tsid, int32_t programCount,
                            const PsiProgram* programs) {
  // Testing for a full table before allocating means NextEntry below cannot return null, so no
  // block is left without an entry.
  if (table.count >= kMuxMaxStreams) return SetErrorInternal(), nullptr;
  auto* b = new (std::nothrow) PsiTableBlock;
  if (b == nullptr) return SetErrorNoMemory(), nullptr;
  uint8_t* p = b->section;
  p[0] = 0x00;
  PsiPutBe16(tsid, p + 3);
  p[5] = 0xC1;
  p[6] = 0;
  p[7] = 0;
  b->cursor = p + 8;
  for (int32_t i = 0; i < programCount; ++i) {
    PsiPutBe16(programs[i].programNumber, b->cursor);
    PsiPutBe16(0xE000u | programs[i].pmtPid, b->cursor + 2);
    b->cursor += 4;
  }
  FinishSection(b);
  // Earlier than the PMT's -2 and the PCR record's 0, so the PAT carries the lowest first time of
  // the three.
  b->nextTime = -3;
  mxe_stream* e = NextEntry(table);
  e->stream_id = 0;
  e->pid = 0;
  e->bit_rate = b->bitRate;
  e->encoder = b;
  e->pull = HandOutPsiTable;
  ++table.count;
  return b;
}

PsiTableBlock* AddPmtStream(MuxStreamTable& table, const PsiProgram& program,
                            const uint8_t types[2]) {
  if (table.count >= kMuxMaxStreams) return SetErrorInternal(), nullptr;
  auto* b = new (std::nothrow) PsiTableBlock;
  if (b == nullptr) return SetErrorNoMemory(), nullptr;
  // 0x1FFF says the program has no PCR; the last entry with option bit 0 set replaces it, even one
  // the loop then leaves out of the list.
  uint16_t pcrPid = 0x1FFF;
  uint8_t* p = b->section;
  p[0] = 0x02;
  PsiPutBe16(program.programNumber, p + 3);
  p[5] = 0xC1;
  p[6] = 0;
  p[7] = 0;
  PsiPutBe16(0xF000u, p + 10);  // program_info_length 0
  b->cursor = p + 12;
  const MuxStreamTable& streams = *program.streams;
  for (int32_t i = 0; i < streams.count; ++i) {
    const mxe_stream& s = streams.entries[i];
    if (s.options & 1) pcrPid = s.pid;
    uint8_t type = 0;
    if (s.stream_id >= 0xE0) {
      type = types[0];
    } else if (s.stream_id >= 0xC0 && s.stream_id <= 0xDF) {
      type = types[1];
    } else {
      continue;  // tables, the PCR-only stream, private ids
    }
    b->cursor[0] = type;
    PsiPutBe16(0xE000u | s.pid, b->cursor + 1);
    PsiPutBe16(0xF000u, b->cursor + 3);
    b->cursor += 5;
  }
  // Filled in after the loop because the PCR entry may stand anywhere in the table.
  PsiPutBe16(0xE000u | pcrPid, p + 8);
  FinishSection(b);
  b->nextTime = -2;
  mxe_stream* e = NextEntry(table);
  e->stream_id = 0;
  e->pid = program.pmtPid;
  e->bit_rate = b->bitRate;
  e->encoder = b;
  e->pull = HandOutPsiTable;
  ++table.count;
  return b;
}

PcrTimeRecord* AddPcrStream(MuxStreamTable& table, uint16_t pid) {
  if (table.count >= kMuxMaxStreams) return SetErrorInternal(), nullptr;
  auto* r = new (std::nothrow) PcrTimeRecord;
  if (r == nullptr) return SetErrorNoMemory(), nullptr;
  mxe_stream* e = NextEntry(table);
  e->stream_id = 0;
  e->pid = pid;
  e->options = 1;
  // Equals 25 packets of 188 bytes a second, the pace of kPcrInterval: 25 * 188 * 8 = 37600.
  e->bit_rate = 37600;
  e->encoder = r;
  e->pull = HandOutPcrTick;
  ++table.count;
  return r;
}

void HandOutPsiTable(void* block, mxe_access_unit* au) {
  auto* b = static_cast<PsiTableBlock*>(block);
  const uint32_t n = PsiSectionBytes(*b);
  // The buffer is reused, so a unit's bytes hold only until the next pull of the same block.
  std::memcpy(b->handedOut, b->section, n);
  *au = mxe_access_unit{};
  au->data = b->handedOut;
  au->length = int32_t(n);
  au->pts = au->dts = b->nextTime;
  b->nextTime += kPsiInterval;
}

// An empty unit on a data stream is a PCR occasion for the multiplexer, not
// the end of the stream: data streams never end, the run ends with the
// elementary streams.
void HandOutPcrTick(void* record, mxe_access_unit* au) {
  auto* r = static_cast<PcrTimeRecord*>(record);
  *au = mxe_access_unit{};
  // No bytes, but a real address: the multiplexer copies length 0 from it.
  static const uint8_t kNothing = 0;
  au->data = &kNothing;
  au->pts = au->dts = r->time;
  r->time += kPcrInterval;
}

void FreePsiBlock(PsiTableBlock* block) { delete block; }
