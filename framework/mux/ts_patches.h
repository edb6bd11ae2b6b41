#pragma once
// Passes over the transport-stream blocks of the multiplexer before they
// are written. Each works on the block's whole 188-byte packets and leaves
// a trailing partial packet alone; a PID word of 0 turns its pass off.
#include <cstdint>

struct TsPatchWords {
  uint16_t pcrContinuityPid = 0;
  uint16_t audioStreamIdPid = 0;
  uint16_t cameraPackVideoPid = 0;
  uint16_t auxDataPid = 0;
};
extern TsPatchWords gTsPatchWords;
// The last continuity counter of the PCR-continuity PID. Its start value
// of 15 makes adaptation-only packets before the PID's first payload packet
// (counter 0) continuous with it.
extern uint8_t gPcrContinuityCounter;
// The words and the counter back to their start values: every job starts
// from them, whatever an earlier job of the process left.
void ResetTsPatches();

// Adaptation-only packets of the PID get the counter of its last packet
// with payload (the PCR-only stream shares the video PID).
void FixAdaptationOnlyContinuity(uint8_t* block, uint32_t length);
// A PES of the PID with stream id 0xC0 becomes 0xFD with the PES extension
// that carries its stream_id_extension, where the packet has the room (its
// adaptation stuffing); without room it stays 0xC0, which is valid. The
// multiplexer keeps that room in each start packet of the stream.
constexpr int32_t kAudioIdExtensionBytes = 3;
void RewriteAudioStreamId(uint8_t* block, uint32_t length);
// Camera packs of ids 0x13 and 0x14 that carry only 0xFF become id 0xFF.
void BlankEmptyCameraPacks(uint8_t* block, uint32_t length);
// A 'D' item whose four value bytes are all 0xFF loses its valid bit.
void ClearEmptyAuxDataFlag(uint8_t* block, uint32_t length);

// All four passes in order, each only when its PID is set.
void PatchTransportBlock(uint8_t* block, uint32_t length);
