/*
 * Walks a transport stream packet by packet and gathers the video and dependent-view payloads into
 * whole PES units for the video handlers. TsReaderThread calls TsDemuxPacket until it returns
 * something other than 1; PAT and PMT packets set the PIDs by which later packets are sorted. A
 * unit is complete when the next one starts on its PID or the input ends; with a dependent view in
 * use it is then parked or merged with its parked partner. ResetTsDemuxState has to run first,
 * since it makes the buffers and asks for packet-size detection.
 */
#include "avcsource/ts_demux.h"

#include <cstring>

#include "avcsource/audio_pid_reader.h"
#include "avcsource/avc_gop_reader.h"
#include "avcsource/avc_source_state.h"
#include "avcsource/avc_source_words.h"
#include "avcsource/video_pes_handler.h"
#include "common/job_timeline.h"
#include "common/job_words.h"
#include "plat/clock.h"
#include "probecommon/job_error.h"
#include "reader/stream_reader.h"
#include "reader/ts_packet.h"
#include "reader/ts_packet_size.h"

AvcDemuxState gAvcDemux;

namespace {

void Release(AvcEsBuffer*& b) {
  ReleaseEsUnit(b);
  b = nullptr;
}

int32_t FreshBuffer(AvcEsBuffer** b, uint32_t streamType) {
  Release(*b);
  if (CreateAvcEsBuffer(b) != 1) return GetJobResult();
  (*b)->streamType = streamType;
  return 1;
}

// Probes the start of the file and rewinds, so that packet reading begins at byte 0. A head that
// shows no packet size is an error only while none is known; later runs fall back on the probe's
// size.
int32_t DetectPacketSize() {
  StreamReaderState& r = gReader;
  AvcDemuxState& d = gAvcDemux;
  uint8_t head[kTsPacketSizeProbeBytes];
  const uint32_t n = ReadFileBytes(r.input, head, sizeof head);
  if (SeekFile(r.input, 0, 0) < 0) return SetErrorSeek();
  const uint32_t packetSize = TsPacketSizeOf(head, n);
  if (packetSize != 0) {
    r.packetSize = packetSize;
    r.hasPacketPrefix = packetSize == 192 ? 1 : 0;
  } else if (!d.packetSizeKnown) {
    return SetErrorBadStream();
  }
  d.packetSizeKnown = true;
  r.isTransport = 1;
  return 1;
}

// Rounds the start position down to a packet edge: 1000 with 192-byte packets gives 1000 - 40 =
// 960.
int64_t AlignedStart() {
  const StreamReaderState& r = gReader;
  return r.startPosition - r.startPosition % r.packetSize;
}

// A first byte of 0 marks an empty store, so a repeated PMT does not replace descriptors already
// held.
void StoreOnce(uint8_t* store, const PmtEntry& e) {
  if (store[0] == 0)
    StoreDescriptors(store, kDescriptorStoreSize, e.descriptors, e.descriptorLength);
}

int32_t HandleAvcPmt(const uint8_t* payload, uint32_t length) {
  StreamReaderState& r = gReader;
  AvcDemuxState& d = gAvcDemux;
  PmtView pmt;
  if (!ParsePmt(payload, length, &pmt)) return 1;
  r.pcrPid = pmt.pcrPid;
  // Noted before the loop so that only the PMT that first names the video causes the seek below.
  // Otherwise each repeated PMT would send the reader back to the start position.
  const bool videoWasKnown = r.videoPid != kNoPid;
  for (uint32_t i = 0; i < pmt.entryCount; ++i) {
    const PmtEntry& e = pmt.entries[i];
    switch (e.streamType) {
      // MPEG-1 and MPEG-2 video: one such entry is an error for the whole stream, even beside an
      // H.264 one.
      case 0x01:
      case 0x02:
        return SetErrorBadStream();
      case 0x1B:
        if (r.videoPid == kNoPid) {
          r.videoPid = e.pid;
          d.video->streamType = 0x1B;
          StoreOnce(r.videoDescriptors, e);
        }
        break;
      case 0x20:
        if (d.dependentPid == kNoPid && r.videoPid != kNoPid) {
          // Only modes 2 and 3 need the second view. In another mode the PID stays unknown, and
          // CompleteViewPes hands base units on unpaired.
          const int32_t mode = gAvcViewMode.load();
          if (mode == 2 || mode == 3) {
            d.dependentPid = e.pid;
            d.dependent->streamType = 0x20;
          }
          d.viewModeInForce = mode;
        }
        break;
      case 0x80:
        if (!IsHdmvStereoLpcm(e)) break;
        [[fallthrough]];
      case 0x03:
      case 0x04:
      case 0x0F:
      case 0x81:
        if (r.audioPid == kNoPid) {
          r.audioPid = e.pid;
          d.audio->streamType = e.streamType;
          StoreOnce(r.audioDescriptors, e);
          const int32_t rc = StartAudioPidReader();
          if (rc != 1) return rc;
        }
        break;
      default:
        break;
    }
  }
  // The tables are read from the start of the file; the pictures from the
  // job's start position.
  if (!videoWasKnown && r.videoPid != kNoPid && gAvcSource.tailScan.load() == 0) {
    if (SeekFile(r.input, AlignedStart(), 0) < 0) return SetErrorSeek();
  }
  return 1;
}

// Hands a completed base or dependent PES on: joined with its parked
// partner, parked itself, or (without a dependent view) to the handler.
int32_t CompleteViewPes(AvcEsBuffer* done, bool dependentView, bool last) {
  AvcDemuxState& d = gAvcDemux;
  if (d.dependentPid == kNoPid || gAvcSource.tailScan.load() != 0) {
    if (dependentView) {
      ReleaseEsUnit(done);
      return 1;
    }
    return HandleVideoUnitAvc(done, last);
  }
  AvcEsBuffer*& partner = dependentView ? d.parkedVideo : d.parkedDependent;
  AvcEsBuffer*& park = dependentView ? d.parkedDependent : d.parkedVideo;
  // The first of a pair parks and the second finds it, whichever view comes first. If base units
  // B1 and B2 come with nothing between, B2 finds no partner and takes the slot, and B1 is
  // released.
  if (partner == nullptr) {
    ReleaseEsUnit(park);  // a view whose partner never came
    park = done;
    return 1;
  }
  AvcEsBuffer* base = dependentView ? partner : done;
  AvcEsBuffer* dep = dependentView ? done : partner;
  // The slot is emptied before the merge, which releases both inputs; a pointer left here would be
  // released again later.
  partner = nullptr;
  AvcEsBuffer* joined = nullptr;
  const int32_t rc = MergeMvcViewPes(&joined, base, dep, last);
  if (rc != 1) return SetJobError(rc);
  if (joined == nullptr) return 1;
  return HandleVideoUnitAvc(joined, last);
}

int32_t CollectPes(AvcEsBuffer*& buffer, const TsPacketView& v, bool dependentView) {
  if (v.unitStart) {
    if (!dependentView) {
      // The packet has already been read, so its start is one packet back: position 1152 with
      // 192-byte packets gives 960.
      gAvcDemux.lastVideoPesPosition = int64_t(TellFile(gReader.input)) - gReader.packetSize;
    }
    if (buffer->packetCount != 0 && buffer->used > 0) {
      AvcEsBuffer* next = nullptr;
      // The replacement is made before the full buffer is given away, so a failed clone leaves the
      // state with a buffer. The payload of the starting packet is appended after the swap and so
      // opens the new unit.
      if (CloneAvcEsBuffer(&next, buffer) != 1) return GetJobResult();
      AvcEsBuffer* done = buffer;
      buffer = next;
      const int32_t rc = CompleteViewPes(done, dependentView, false);
      if (rc != 1) return rc;
    }
  }
  return AppendUnitPayload(buffer, v);
}

int32_t FlushAtEnd() {
  AvcDemuxState& d = gAvcDemux;
  int32_t rc = 1;
  // The base view goes first, so that the last dependent unit can find it parked.
  for (int view = 0; view < 2 && rc == 1; ++view) {
    AvcEsBuffer*& buffer = view == 0 ? d.video : d.dependent;
    if (buffer == nullptr || buffer->packetCount == 0 || buffer->used == 0) continue;
    AvcEsBuffer* next = nullptr;
    if (CloneAvcEsBuffer(&next, buffer) != 1) return GetJobResult();
    // A count of 0 marks the buffer as empty, so another call at the end does not hand the unit on
    // twice.
    next->packetCount = 0;
    AvcEsBuffer* done = buffer;
    buffer = next;
    rc = CompleteViewPes(done, view == 1, true);
  }
  Release(d.parkedVideo);
  Release(d.parkedDependent);
  if (rc == 1 && d.heldField != nullptr && gAvcSource.tailScan.load() == 0) {
    // A first field whose second never came: it stands alone.
    rc = HandleVideoPesAvc(nullptr, true);
  }
  // The GOP reader's last units wait in its pipeline.
  if (rc == 1 && gAvcSource.gopMode != 0 && gAvcSource.tailScan.load() == 0) {
    rc = HandleVideoPesAvcGop(nullptr, true);
  }
  // 1 would tell the caller to read on, so an end without error becomes 0.
  return rc == 1 ? 0 : rc;
}

}  // namespace

// Frees what an earlier run left before it sets up a new walk. The stores are zeroed because
// StoreOnce and the 0x7F check fill one only while its first byte is 0.
int32_t ResetTsDemuxState() {
  StreamReaderState& r = gReader;
  AvcDemuxState& d = gAvcDemux;
  FreeTsDemuxBuffers();
  if (FreshBuffer(&d.video, 0x1B) != 1 || FreshBuffer(&d.audio, 0) != 1 ||
      FreshBuffer(&d.dependent, 0x20) != 1) {
    return GetJobResult();
  }
  memset(r.videoDescriptors, 0, sizeof r.videoDescriptors);
  memset(r.audioDescriptors, 0, sizeof r.audioDescriptors);
  memset(r.partialTsDescriptor, 0, sizeof r.partialTsDescriptor);
  r.networkPid = r.pmtPid = r.pcrPid = r.videoPid = kNoPid;
  r.audioPid = kNoPid;
  d.dependentPid = kNoPid;
  r.programCount = 1;
  d.firstPacket = true;
  if (gAvcSource.probeRun) {
    d.packetSizeKnown = false;
    r.packetSize = 188;
    r.hasPacketPrefix = 0;
    d.viewModeInForce = 0;
  }
  d.lastVideoPesPosition = 0;
  d.dependentStamps.reset();
  d.startState = 0;
  d.heldType = 0;
  d.leadingDrop = false;
  d.openStart = false;
  d.firstUnitPosition = 0;
  d.spsKnown = false;
  return 1;
}

void FreeTsDemuxBuffers() {
  AvcDemuxState& d = gAvcDemux;
  Release(d.heldField);
  Release(d.parkedDependent);
  Release(d.parkedVideo);
  Release(d.dependent);
  Release(d.audio);
  Release(d.video);
}

// Parked units and the held field go too, as their partners will not follow after a jump. PIDs and
// start rules stay as they are.
int32_t RestartVideoBuffers() {
  AvcDemuxState& d = gAvcDemux;
  Release(d.parkedVideo);
  Release(d.parkedDependent);
  Release(d.heldField);
  if (FreshBuffer(&d.video, 0x1B) != 1 || FreshBuffer(&d.dependent, 0x20) != 1) {
    return GetJobResult();
  }
  return 1;
}

int32_t TsDemuxPacket() {
  StreamReaderState& r = gReader;
  AvcDemuxState& d = gAvcDemux;
  if (d.firstPacket) {
    d.firstPacket = false;
    const int32_t rc = DetectPacketSize();
    if (rc != 1) return rc;
  }
  uint8_t packet[188];
  if (!ReadTsPacket(r.input, packet)) return FlushAtEnd();
  TsPacketView v;
  if (!ParseTsPacket(packet, &v)) return 1;
  if (v.pid == 0) {
    // payload[0] is the pointer field; when it is 0, payload[1] is the table id: 0 for a PAT, 2
    // for a PMT, 0x7F for selection information.
    if (v.unitStart && v.payloadLength > 1 && v.payload[1] == 0)
      HandlePat(v.payload, v.payloadLength);
    return 1;
  }
  if (v.pid == r.pmtPid) {
    if (v.unitStart && v.payloadLength > 1 && v.payload[1] == 2) {
      return HandleAvcPmt(v.payload, v.payloadLength);
    }
    return 1;
  }
  if (v.pid == r.networkPid) {
    if (r.partialTsDescriptor[0] == 0 && v.unitStart && v.payloadLength > 1 &&
        v.payload[1] == 0x7F) {
      HandleSelectionInfo(v.payload, v.payloadLength);
    }
    return 1;
  }
  if (v.pid == r.videoPid) return CollectPes(d.video, v, false);
  if (v.pid == d.dependentPid && gAvcSource.tailScan.load() == 0) {
    return CollectPes(d.dependent, v, true);
  }
  return 1;
}

void TsReaderThread() {
  StreamReaderState& r = gReader;
  job_timeline::NameThread("reader");
  while (gJobState.load() < kJobStoppedByError && gCancelFlag.load() == 0) {
    const int32_t rc = TsDemuxPacket();
    r.bytesRead = int64_t(TellFile(r.input));
    if (rc != 1) break;
    const int64_t pause = gAvcSource.readPauseBytes.load();
    // Past the limit the reader waits here until a tail scan, a stop request, the end of the
    // collection or a stopped job lets it go on. A limit of 0 or less means no pause.
    while (pause > 0 && r.bytesRead.load() >= pause && gAvcSource.tailScan.load() == 0 &&
           gReaderStopRequest.load() == 0 && gAvcSource.collectionStopped.load() == 0 &&
           gJobState.load() < kJobStoppedByError) {
      plat::sleepMs(gAvcTiming.startStepMs);
    }
  }
  gInputEnded = 1;
  if (gAvcSource.audioThread != nullptr) WaitAvcFlag(r.audioReaderEnded, gAvcTiming.stopStepMs);
  SettleAvStartOffsetAtEnd();
  // Set last, so that whoever sees it finds the start offset settled and the wait for the audio
  // reader over.
  gReaderEnded = 1;
}
