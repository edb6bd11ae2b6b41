// Arbitrary sequences of video PES packets into the GOP reader: the unit
// checks, the field pairing, the three-unit pipeline with both decision
// tables, the shared reference-only I picture, the slot overflow and the
// flush at the end. Input: one option byte (bit 0 interlaced, bit 1 camera
// metadata, bit 2 the larger look-ahead), then packets, each behind a
// 2-byte big-endian length. Every published slot is emptied at once, as a
// worker would, so the reader never waits.
#include <cstdint>

#include "avcsource/avc_gop_reader.h"
#include "avcsource/avc_source_state.h"
#include "avcsource/avc_source_words.h"
#include "avcsource/ts_demux.h"
#include "avcsource/video_pes_handler.h"
#include "common/job_words.h"
#include "probecommon/job_error.h"
#include "reader/frame_slots.h"
#include "reader/reader_state.h"

namespace {

MachineInfo SmallMachine() { return MachineInfo{1536ull << 20, 4}; }

void EmptySlot(FrameSlot* slot) {
  while (EsUnit* unit = TakeFrameSlotUnit(slot)) ReleaseEsUnit(unit);
  slot->busy = 0;
  slot->freeEvent.set();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  ResetJobWords();
  ResetReaderForJob();
  ResetAvcSourceWords();
  ClearJobError();
  SetAvcStreamDescription(25, 1, (options & 1) ? 0 : 1, 0);
  gAvcCameraMetadata = (options & 2) ? 1 : 0;
  gAvcCameraItems = (options & 2) ? 7 : 0;
  gAvcGopLookAheadMode = (options & 4) ? 2 : 1;
  gJobState = kJobRunning;
  AvcSourceState& s = gAvcSource;
  s.probeRun = 0;
  s.gopMode = 1;
  s.frameSlots = 3;
  s.machine = SmallMachine;
  if (ResetTsDemuxState() == 1 && CreateAvcFrameSlots() == 1) {
    gReader.slotConsumer = EmptySlot;
    size_t at = 1;
    int32_t rc = 1;
    while (rc == 1 && at + 2 <= size) {
      const size_t n = size_t(data[at]) << 8 | data[at + 1];
      at += 2;
      if (n > size - at) break;
      AvcEsBuffer* unit = nullptr;
      if (CreateEmptyEsUnit(&unit) != 1) break;
      if (GrowEsUnit(unit, uint32_t(n)) != 1) {
        ReleaseEsUnit(unit);
        break;
      }
      for (size_t i = 0; i < n; ++i) unit->data[i] = data[at + i];
      unit->used = uint32_t(n);
      at += n;
      rc = HandleVideoUnitAvc(unit, false);
    }
    if (rc == 1) HandleVideoUnitAvc(nullptr, true);
  }
  FreeAvcGopReader();
  FreeTsDemuxBuffers();
  gReader.slotConsumer = nullptr;
  gAvcGopLookAheadMode = 1;
  s.gopMode = 0;
  s.machine = CurrentMachine;
  return 0;
}
