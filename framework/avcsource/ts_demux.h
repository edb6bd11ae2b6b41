#pragma once
// The transport-stream demultiplexer of an H.264 source: its own state
// (packet size, dependent view, buffers being filled and parked, the view
// mode in force, the start rules), the packet walk with PAT, PMT and SIT,
// and the reader thread. What the framework's stages read (inputs, sizes,
// PIDs, descriptor stores, audio queue, stamps, end flags) is published in
// gReader.
#include <cstdint>

#include "avcsource/avc_es_buffer.h"
#include "avcsource/avc_sps.h"
#include "reader/reader_state.h"

struct AvcDemuxState {
  bool packetSizeKnown = false;  // kept from the probe for the conversion runs
  bool firstPacket = true;       // asks for packet-size detection
  uint32_t dependentPid = kNoPid;
  AvcEsBuffer* video = nullptr;
  AvcEsBuffer* audio = nullptr;
  AvcEsBuffer* dependent = nullptr;
  AvcEsBuffer* parkedVideo = nullptr;      // waits for its dependent view
  AvcEsBuffer* parkedDependent = nullptr;  // waits for its video
  int32_t viewModeInForce = 0;
  int64_t lastVideoPesPosition = 0;
  StampUnwrapper dependentStamps;

  // The sequential handler's start rules.
  int32_t startState = 0;  // 0, 9, 1, 2, 3
  uint32_t heldType = 0;
  AvcEsBuffer* heldField = nullptr;
  bool leadingDrop = false;
  bool openStart = false;
  int64_t firstUnitPosition = 0;
  AvcSpsInfo sps{};  // of the first usable unit, for the field test
  bool spsKnown = false;
};
extern AvcDemuxState gAvcDemux;

// Fresh buffers, empty descriptor stores, every PID unknown and one
// program; the probe run also forgets the packet size and the view mode.
// 1 or -2.
int32_t ResetTsDemuxState();
void FreeTsDemuxBuffers();
// A fresh video and dependent buffer that collect nothing before the next
// PES start (the tail scan starts anywhere). 1 or -2.
int32_t RestartVideoBuffers();

// Reads and handles one packet: 1 more, 0 at the end of the input, or the
// first error.
int32_t TsDemuxPacket();
void TsReaderThread();

// Joins the base and dependent view PES of one picture into out (null when
// a cut base PES is dropped at the end). Both inputs are released. 1 or -8.
int32_t MergeMvcViewPes(AvcEsBuffer** out, AvcEsBuffer* base, AvcEsBuffer* dependent, bool last);
