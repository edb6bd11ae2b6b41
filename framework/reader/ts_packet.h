#pragma once
// Views of one 188-byte transport packet and of the program tables it may
// carry. Every field is read inside the packet: lengths that point past it
// are cut at its end.
#include <cstdint>

struct TsPacketView {
  uint32_t pid = 0;
  bool unitStart = false;
  const uint8_t* adaptation = nullptr;  // the adaptation field's flags byte, when it has one
  uint32_t adaptationLength = 0;        // bytes behind the length byte
  const uint8_t* payload = nullptr;
  uint32_t payloadLength = 0;
};

// false when the sync byte is missing.
bool ParseTsPacket(const uint8_t* packet, TsPacketView* view);

// PES header length of the packet start in payload: the MPEG-2 form
// 9 + PES_header_data_length, or the MPEG-1 form with stuffing, STD buffer
// and stamps. -1 when the header does not fit into length bytes.
int32_t PesHeaderLength(const uint8_t* payload, uint32_t length);

struct PatEntry {
  uint32_t programNumber;
  uint32_t pid;
};

// The entries of a PAT section that lie inside the payload (pointer field
// taken as 0). Returns how many were stored (at most maxEntries); *total
// gets the entries the section claims and the packet holds.
uint32_t ParsePat(const uint8_t* payload, uint32_t length, PatEntry* entries, uint32_t maxEntries,
                  uint32_t* total);

struct PmtEntry {
  uint32_t streamType;
  uint32_t pid;
  const uint8_t* descriptors;  // inside the packet
  uint32_t descriptorLength;   // cut at the packet's end
};

struct PmtView {
  uint32_t pcrPid = 0x1FFF;
  PmtEntry entries[40];  // a 188-byte packet holds at most 35 entries
  uint32_t entryCount = 0;
  bool cut = false;  // the section claimed more than the packet holds
};

// false when the payload is too short for the fixed fields.
bool ParsePmt(const uint8_t* payload, uint32_t length, PmtView* view);

// Stores a descriptor loop as one length byte and the bytes, cut to fit a
// store of storeSize bytes.
void StoreDescriptors(uint8_t* store, uint32_t storeSize, const uint8_t* bytes, uint32_t length);

// An LPCM entry that a registration descriptor ("HDMV" or "HDPR", coding
// type 0x80) marks as 48 kHz stereo of 16 bits: the only LPCM taken.
bool IsHdmvStereoLpcm(const PmtEntry& entry);
