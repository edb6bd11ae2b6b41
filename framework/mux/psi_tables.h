#pragma once
// The program association and program map tables of a transport stream and
// its PCR-only stream, each an ordinary stream of the multiplexer's table
// whose pull hands out the same section (or an empty unit) at its interval.
#include <cstdint>

#include "system/mux/mxe.h"

constexpr int kMuxMaxStreams = 8;

// The multiplexer's stream table as the set-up fills it.
struct MuxStreamTable {
  mxe_stream entries[kMuxMaxStreams] = {};
  int32_t count = 0;
};

struct PsiTableBlock {
  int32_t bitRate = 0;
  uint8_t section[1024] = {};
  uint8_t* cursor = nullptr;
  int64_t nextTime = 0;  // 27 MHz
  // The multiplexer writes the CRC into the unit it is handed, so every
  // hand-out gets a copy of the section.
  uint8_t handedOut[1024] = {};
};

struct PsiProgram {
  uint16_t programNumber = 1;
  uint16_t pmtPid = 0;
  const MuxStreamTable* streams = nullptr;
};

struct PcrTimeRecord {
  int64_t time = 0;
};

void PsiPutBe16(uint32_t value, uint8_t* destination);
void PsiPutBe32(uint32_t value, uint8_t* destination);

// Each appends its entry to table; null after SetErrorNoMemory, or after
// -99 when the table is full.
PsiTableBlock* AddPatStream(MuxStreamTable& table, uint16_t transportStreamId, int32_t programCount,
                            const PsiProgram* programs);
// streamTypes: the stream_type of video entries, then of audio entries.
PsiTableBlock* AddPmtStream(MuxStreamTable& table, const PsiProgram& program,
                            const uint8_t streamTypes[2]);
PcrTimeRecord* AddPcrStream(MuxStreamTable& table, uint16_t pid);

void HandOutPsiTable(void* block, mxe_access_unit* au);
void HandOutPcrTick(void* record, mxe_access_unit* au);
void FreePsiBlock(PsiTableBlock* block);

// Section bytes from table_id to the end of the CRC.
inline uint32_t PsiSectionBytes(const PsiTableBlock& b) { return uint32_t(b.cursor - b.section); }
