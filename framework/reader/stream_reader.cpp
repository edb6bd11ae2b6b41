/*
 * Demultiplexes a job's source on a reader thread that takes one packet at a time: the PAT gives
 * the PMT's PID, the PMT gives the stream PIDs. Payloads then take one of two paths by
 * metadataMode: with 0 they are appended to a stamped buffer and scanned at once, otherwise they
 * are collected into a unit that is handed on at the next packet start. Once a PMT names audio, a
 * second thread reads the same source through its own handle, and the first passes audio packets
 * by. Both threads share gReader and raise an end flag when done; buffers are freed after the
 * threads are joined.
 */
#include "reader/stream_reader.h"

#include <cstring>

#include "common/job_timeline.h"
#include "common/job_words.h"
#include "plat/clock.h"
#include "plat/system.h"
#include "probecommon/es_buffer.h"
#include "reader/audio_scan.h"
#include "reader/camera_metadata.h"
#include "reader/frame_slots.h"
#include "reader/ts_packet.h"
#include "reader/ts_packet_size.h"
#include "reader/video_cutting.h"

namespace {

constexpr uint32_t kInputBuffer = 65536;
constexpr uint64_t kAudioStampWindow = 20000;  // thousands of bytes

// Waits for a thread's end flag in short steps: the probe's reader reads
// on until it is stopped, and the job's start waits on these flags.
void WaitFlag(const std::atomic<int32_t>& flag) {
  while (flag.load() == 0) plat::sleepMs(1);
}

// Returns null when the thread cannot start, with the object already deleted. Otherwise the caller
// owns it until JoinThread deletes it.
plat::Thread* StartThread(void (*body)()) {
  auto* t = new plat::Thread;
  if (!t->start(body)) {
    delete t;
    return nullptr;
  }
  return t;
}

// Clears the caller's pointer, so a second call does nothing: FinishProbeReader joins both threads
// and CloseStreamReader then joins them again.
void JoinThread(plat::Thread*& t) {
  if (t == nullptr) return;
  t->join();
  delete t;
  t = nullptr;
}

// Runs on the reader thread. Each failure sets audioReaderEnded, because StreamReaderThread waits
// for that flag whenever audioInput is open.
int32_t StartAudioReader() {
  StreamReaderState& r = gReader;
  if (OpenSegmentedFile(&r.audioInput, r.source, 0, kInputBuffer) != 1) {
    r.audioReaderEnded = 1;
    return GetJobResult();
  }
  if (SeekFile(r.audioInput, r.startPosition, 0) < 0) {
    r.audioReaderEnded = 1;
    return SetErrorSeek();
  }
  // Cleared before the start: a short-lived thread could raise the flag first, and clearing it
  // afterwards would leave the reader waiting forever.
  r.audioReaderEnded = 0;
  r.audioThread = StartThread(TsAudioReaderThread);
  if (r.audioThread == nullptr) {
    r.audioReaderEnded = 1;
    return SetErrorInternal();
  }
  if (gAudioReaderStartedHook != nullptr) gAudioReaderStartedHook();
  return 1;
}

// Takes the first video and the first audio entry and keeps them: a later PMT finds the PIDs set
// and leaves them alone, though it still updates the PCR PID. A PMT that does not parse is passed
// over with 1.
int32_t HandlePmt(const uint8_t* payload, uint32_t length) {
  StreamReaderState& r = gReader;
  PmtView pmt;
  if (!ParsePmt(payload, length, &pmt)) return 1;
  r.pcrPid = pmt.pcrPid;
  // Noted before the loop, so that only the PMT that first gives a video PID leads to the seek at
  // the end.
  bool videoWasKnown = r.videoPid != kNoPid;
  // The audio reader picks its path by the metadata mode, which an entry
  // behind the audio entry may still set: it starts once the whole loop is
  // read.
  bool startAudio = false;
  for (uint32_t i = 0; i < pmt.entryCount; ++i) {
    const PmtEntry& e = pmt.entries[i];
    switch (e.streamType) {
      case 0x01:
      case 0x02:
        if (r.videoPid == kNoPid) {
          r.videoPid = e.pid;
          r.videoUnit->streamType = e.streamType;
          StoreDescriptors(r.videoDescriptors, kDescriptorStoreSize, e.descriptors,
                           e.descriptorLength);
        }
        break;
      // 0x80 is a user-private stream type, so the entry counts as audio only once the check has
      // confirmed LPCM.
      case 0x80:
        if (!IsHdmvStereoLpcm(e)) break;
        [[fallthrough]];
      case 0x03:
      case 0x04:
      case 0x0F:
      case 0x81:
        if (r.audioPid == kNoPid) {
          r.audioPid = e.pid;
          r.audioUnit->streamType = e.streamType;
          StoreDescriptors(r.audioDescriptors, kDescriptorStoreSize, e.descriptors,
                           e.descriptorLength);
          startAudio = true;
        }
        break;
      // H.264 refuses the whole source, even behind an entry that was already taken. The audio
      // thread is not running on account of this PMT yet, as it starts after the loop.
      case 0x1B:
        return SetErrorBadStream();
      case 0xA1:
        if (r.metaPid == kNoPid) {
          r.metadataMode = 2;
          int32_t rc = StartTsPidReader(r.source, e.pid, 0xA1);
          if (rc != 1) return rc;
        }
        break;
      case 0xA2:
        if (r.packPid == kNoPid) {
          r.metadataMode = 1;
          r.packPid = e.pid;
        }
        break;
      default:
        break;
    }
  }
  if (startAudio) {
    int32_t rc = StartAudioReader();
    if (rc != 1) return rc;
  }
  // Reading began at the head of the file to find the tables. Now that the video PID is known it
  // moves to the start position; for a start at 0 this goes back over the packets that were passed
  // by while the PID was unknown.
  if (!videoWasKnown && r.videoPid != kNoPid) {
    if (SeekFile(r.input, r.startPosition, 0) < 0) return SetErrorSeek();
  }
  return 1;
}

// The private data of an adaptation field, behind PCR, OPCR and splice
// countdown; length 0 when there is none.
void HandleAdaptationPrivateData(const TsPacketView& v) {
  if (v.adaptation == nullptr) return;
  const uint8_t* a = v.adaptation;
  uint32_t n = v.adaptationLength;
  uint8_t flags = a[0];
  if ((flags & 0x02) == 0) return;
  // Steps over the optional fields to the private data's length byte. Flags 0x12 mean PCR and
  // private data: at becomes 1 + 6 = 7, and a[7] holds the length.
  uint32_t at = 1;
  if (flags & 0x10) at += 6;
  if (flags & 0x08) at += 6;
  if (flags & 0x04) at += 1;
  if (at >= n) return;
  // The private data goes on from its length byte, cut at the field's end.
  uint32_t privateLength = a[at];
  // With n = 20, at = 7 and a stated length of 30, 20 - 7 - 1 = 12 bytes remain.
  if (at + 1 + privateLength > n) privateLength = n - at - 1;
  if (privateLength >= 5 && memcmp(a + at + 1, "DVPK", 4) == 0) {
    ReadDvpkPacks(a + at, privateLength);
  }
}

// Unit path: collect the payload into unit, handing a full one on at each
// packet start.
int32_t CollectUnitPayload(EsUnit*& unit, const TsPacketView& v, bool video) {
  // A packet start closes the unit before it; the first start finds the unit empty and hands
  // nothing on. Video and audio differ in what follows: a full video unit is replaced by a new
  // one, while the audio unit is handled in place and filled again.
  if (v.unitStart) {
    if (unit->used > 0) {
      if (video) {
        EsUnit* next = nullptr;
        if (CreateEsUnit(&next, unit) != 1) return GetJobResult();
        EsUnit* full = unit;
        // unit refers to the pointer in gReader, so the new unit is already in place while
        // HandleVideoUnit works on the full one.
        unit = next;
        int32_t rc = HandleVideoUnit(full, false);
        if (rc != 1) return rc;
      } else {
        int32_t rc = HandleAudioPes(unit, false);
        // Emptied before the result is looked at, so a failed unit is not handled a second time.
        unit->used = 0;
        if (rc != 1) return rc;
      }
    }
  }
  return AppendUnitPayload(unit, v);
}

// LPCM's 0x80 also lands in the default case: ScanAudioFrames goes by audioFrameKind, not by the
// stream type.
int32_t ScanAudioByType(uint32_t first, uint32_t end) {
  switch (gReader.audioUnit->streamType & 0xFF) {
    case 0x81:
      return ScanAc3Frames(first, end);
    case 0x0F:
      return ScanAdtsFrames(first, end);
    default:
      return ScanAudioFrames(first, end);
  }
}

// False during the probe's second scan and after a stop request. The unit path then drops audio
// payloads, and neither thread flushes audio at the end of input.
bool AudioCollected() { return gReader.endScan == 0 && gReaderStopRequest.load() == 0; }

// Flushes what the last packets left behind; a scan call with 0, 0 adds no new bytes. Audio is
// flushed here only without a separate audio input, since that reader flushes for itself. Success
// is turned from 1 into 0, which ends the thread's loop.
int32_t DemuxEndOfInput() {
  StreamReaderState& r = gReader;
  int32_t rc = 1;
  if (r.metadataMode == 0) {
    if (r.videoPid != kNoPid) rc = SplitVideoEs(0, 0);
    if (rc == 1 && r.audioInput == nullptr && AudioCollected() && r.audioPid != kNoPid) {
      rc = ScanAudioFrames(0, 0);
    }
  } else {
    EsUnit* unit = r.videoUnit;
    // In GOP mode the closing call is made even with an empty unit; the sequential mode makes it
    // only when bytes are left.
    if (r.gopMode || unit->used > 0) {
      EsUnit* empty = nullptr;
      if (CreateEsUnit(&empty, unit) != 1) return GetJobResult();
      r.videoUnit = empty;
      rc = HandleVideoUnit(unit, true);
    }
    if (rc == 1 && r.audioInput == nullptr && AudioCollected() && r.audioUnit->used > 0) {
      rc = HandleAudioPes(r.audioUnit, true);
    }
  }
  return rc == 1 ? 0 : rc;
}

// Leaves a transport stream at offset 0, where its tables are looked for, and anything else at the
// start position.
int32_t DetectContainer() {
  StreamReaderState& r = gReader;
  uint8_t head[kTsPacketSizeProbeBytes];
  uint32_t n = ReadFileBytes(r.input, head, sizeof head);
  if (SeekFile(r.input, 0, 0) < 0) return SetErrorSeek();
  // A result of 0 does not withdraw an isTransport that is already set: neither branch below runs,
  // and the earlier packet size and prefix setting stay.
  const uint32_t packetSize = TsPacketSizeOf(head, n);
  if (packetSize != 0) {
    r.isTransport = 1;
    r.packetSize = packetSize;
    r.hasPacketPrefix = packetSize == 192 ? 1 : 0;
  } else if (!r.isTransport) {
    if (SeekFile(r.input, r.startPosition, 0) < 0) return SetErrorSeek();
    if (r.probeRun) {
      if (gProgramStreamForgetIds != nullptr) gProgramStreamForgetIds();
    } else if (r.savedAudioPid != kNoPid) {
      r.audioPid = r.savedAudioPid;
    }
  }
  return 1;
}

}  // namespace

void (*gAudioReaderStartedHook)() = nullptr;

void HandleSelectionInfo(const uint8_t* payload, uint32_t length) {
  StreamReaderState& r = gReader;
  // The loop length ends in byte 10, so a shorter payload cannot give it.
  if (length < 11) return;
  // The length has 12 bits, the upper four from byte 9: 0xF0 0x0A gives 10, and the loop ends at
  // 11 + 10 = 21 unless the payload ends sooner.
  uint32_t loopLength = ((payload[9] & 0x0F) << 8) | payload[10];
  uint32_t end = 11 + loopLength;
  if (end > length) end = length;
  uint32_t at = 11;
  while (at + 2 <= end) {
    uint32_t tag = payload[at];
    uint32_t len = payload[at + 1];
    // A descriptor that runs past the end stops the search, since nothing behind it can be
    // located.
    if (at + 2 + len > end) break;
    // Copied with tag and length, so the store's first byte becomes 0x63. DemuxNextPacket reads a
    // nonzero byte there as already stored and takes no further SIT.
    if (tag == 0x63 && 2 + len <= kDescriptorStoreSize) {
      memcpy(r.partialTsDescriptor, payload + at, 2 + len);
      return;
    }
    at += 2 + len;
  }
}

void HandlePat(const uint8_t* payload, uint32_t length) {
  StreamReaderState& r = gReader;
  PatEntry entries[64];
  uint32_t total = 0;
  uint32_t n = ParsePat(payload, length, entries, 64, &total);
  int32_t programs = 0;
  bool pmtTaken = false;
  for (uint32_t i = 0; i < n; ++i) {
    if (entries[i].programNumber == 0) {
      r.networkPid = entries[i].pid;
    } else {
      // Program number 0 names the network PID, the others a PMT. The first program listed is the
      // one that is demultiplexed; the rest are just counted.
      if (!pmtTaken) r.pmtPid = entries[i].pid;
      pmtTaken = true;
      ++programs;
    }
  }
  // The count never falls: a PAT with three programs followed by one with a single program leaves
  // 3.
  if (programs > r.programCount) r.programCount = programs;
}

int32_t AppendUnitPayload(EsUnit* unit, const TsPacketView& v) {
  // A count of 0 means that no start was seen, so a counter that wraps to 0 is put back to 1;
  // otherwise the payloads that follow would be dropped.
  if (v.unitStart && ++unit->packetCount == 0) unit->packetCount = 1;
  if (unit->packetCount != 0 && v.payloadLength > 0) {
    if (GrowEsUnit(unit, v.payloadLength) != 1) return GetJobResult();
    memcpy(unit->data + unit->used, v.payload, v.payloadLength);
    unit->used += v.payloadLength;
  }
  return 1;
}

bool ReadTsPacket(SegmentedFile* file, uint8_t* packet) {
  if (gReader.hasPacketPrefix) {
    uint8_t prefix[4];
    if (ReadFileBytes(file, prefix, 4) < 4) return false;
  }
  // A last packet that is cut short also counts as the end of input, and its bytes are not used.
  return ReadFileBytes(file, packet, 188) == 188;
}

int32_t AppendTsPesPayload(StampedEsBuffer* buffer, const uint8_t* payload, uint32_t length,
                           bool unitStart, uint32_t* firstOffset, uint32_t* endOffset) {
  int64_t pts = -1, dts = -1;
  uint32_t skip = 0;
  // Only a packet start carries a PES header. Other payloads are appended whole, with -1 for both
  // stamps.
  if (unitStart) {
    int32_t header = PesHeaderLength(payload, length);
    if (header < 0) return SetErrorEndOfInput();
    ReadPesPtsDts(payload, static_cast<uint32_t>(header), &pts, &dts);
    skip = static_cast<uint32_t>(header);
  }
  // Checked before the subtraction, which is unsigned. A 14-byte header in a 184-byte payload
  // leaves 170 bytes to append; a header of 184 bytes leaves none.
  if (skip >= length) return 2;
  return AppendStampedEsBuffer(nullptr, buffer, length - skip, payload + skip, pts, dts,
                               firstOffset, endOffset);
}

int64_t StartPositionFor(int64_t start, int64_t fileSize, int64_t gopBytes, uint32_t packetSize) {
  int64_t position = start;
  if (position < 0) {
    // -(per mille + 1), without overflow for any start: the product is
    // taken in 128 bits, and a per mille of 1000 or more is past the end.
    const uint64_t perMille = uint64_t(-(position + 1));
    // A start of -251 means 250 per mille, which is byte 2,000,000 of an 8,000,000-byte file.
    position = perMille >= 1000 ? 0 : int64_t(__int128(perMille) * fileSize / 1000);
  }
  if (position >= fileSize) position = 0;
  // Only a measured GOP size tells how far before the end a start still
  // finds a whole group to decode.
  if (gopBytes <= 0) return 0;
  // With 10,000,000 bytes, a GOP of 600,000 and a position of 9,500,000, only 500,000 bytes
  // remain, less than 1,200,000, so the start moves back to 8,800,000.
  if (fileSize - position < 2 * gopBytes) {
    position = fileSize - 2 * gopBytes;
    if (position < 0) position = 0;
  }
  // Rounding down keeps the two GOPs: 8,800,000 becomes 8,799,904 with 188-byte packets.
  // packetSize must not be 0.
  return position - position % packetSize;
}

// Returns to the thread's loop, where cancel and job state are checked, after a packet of no
// interest or a scanned payload. Payloads collected into units, and packets with nothing behind
// their header, are followed by the next packet within the same call.
int32_t DemuxNextPacket() {
  StreamReaderState& r = gReader;
  if (r.firstStep) {
    r.firstStep = 0;
    int32_t rc = DetectContainer();
    if (rc != 1) return rc;
  }
  if (!r.isTransport) return gProgramStreamStep();

  uint8_t packet[188];
  for (;;) {
    if (!ReadTsPacket(r.input, packet)) return DemuxEndOfInput();
    TsPacketView v;
    if (!ParseTsPacket(packet, &v)) return 1;
    if (v.pid == 0) {
      // Byte 0 is the pointer field and byte 1 the table id if the pointer is 0. The PMT and SIT
      // tests below rely on the same layout.
      if (v.unitStart && v.payloadLength > 1 && v.payload[1] == 0) {
        HandlePat(v.payload, v.payloadLength);
      }
      return 1;
    }
    if (v.pid == r.pmtPid) {
      if (v.unitStart && v.payloadLength > 1 && v.payload[1] == 2) {
        return HandlePmt(v.payload, v.payloadLength);
      }
      return 1;
    }
    if (v.pid == r.packPid) {
      HandleAdaptationPrivateData(v);
      return 1;
    }
    if (v.pid == r.networkPid) {
      if (r.partialTsDescriptor[0] == 0 && v.unitStart && v.payloadLength > 1 &&
          v.payload[1] == 0x7F) {
        HandleSelectionInfo(v.payload, v.payloadLength);
      }
      return 1;
    }
    bool isVideo = v.pid == r.videoPid;
    // Once the audio reader has its own input, audio packets are left to it; taking them here too
    // would deliver the audio twice.
    bool isAudio = !isVideo && v.pid == r.audioPid && r.audioInput == nullptr;
    if (!isVideo && !isAudio) return 1;

    if (r.metadataMode == 0) {
      r.cameraMetadataWanted = 0;
      StampedEsBuffer* buffer = isVideo ? r.videoBuffer : r.audioBuffer;
      uint32_t first = 0, end = 0;
      int32_t rc =
          AppendTsPesPayload(buffer, v.payload, v.payloadLength, v.unitStart, &first, &end);
      if (rc == 2) continue;
      if (rc != 1) return rc;
      if (isVideo) return SplitVideoEs(first, end);
      return ScanAudioByType(first, end);
    }
    if (isVideo) {
      int32_t rc = CollectUnitPayload(r.videoUnit, v, true);
      if (rc != 1) return rc;
    } else if (AudioCollected()) {
      int32_t rc = CollectUnitPayload(r.audioUnit, v, false);
      if (rc != 1) return rc;
    }
  }
}

// Gives 1 to go on, 0 to end the thread without an error, or a result code. Packets of other PIDs
// are passed over.
int32_t TsAudioReaderStep() {
  StreamReaderState& r = gReader;
  uint8_t packet[188];
  if (!ReadTsPacket(r.audioInput, packet)) {
    if (!AudioCollected()) return 0;
    if (r.metadataMode == 0) {
      int32_t rc = ScanAudioFrames(0, 0);
      return rc == 1 ? 0 : rc;
    }
    if (r.audioUnit->used > 0) {
      int32_t rc = HandleAudioPes(r.audioUnit, true);
      return rc == 1 ? 0 : rc;
    }
    return 0;
  }
  TsPacketView v;
  if (!ParseTsPacket(packet, &v)) return 1;
  if (v.pid != r.audioPid) return 1;
  if (r.metadataMode == 0) {
    r.cameraMetadataWanted = 0;
    // Settled once, at the first audio packet, from the stream type the PMT gave; later packets
    // keep the kind, including a scan that has given up.
    if (r.audioFrameKind == kAudioKindUnknown) {
      switch (r.audioUnit->streamType & 0xFF) {
        case 0x81:
          r.audioFrameKind = kAudioKindAc3;
          break;
        case 0x0F:
          r.audioFrameKind = kAudioKindAdts;
          break;
        case 0x80:
          // Transport LPCM travels packet by packet, each payload with its
          // own LPCM header; there are no frames to find.
          r.audioFrameKind = kAudioKindLpcm;
          break;
        default:
          r.audioFrameKind = kAudioKindMpeg;
          break;
      }
    }
    uint32_t first = 0, end = 0;
    int32_t rc =
        AppendTsPesPayload(r.audioBuffer, v.payload, v.payloadLength, v.unitStart, &first, &end);
    if (rc == 2) return 1;
    if (rc != 1) return rc;
    rc = ScanAudioByType(first, end);
    // Giving up is no failure of the job: the thread ends and the video goes on.
    if (rc == 1 && AudioScanGaveUp()) return 0;
    return rc;
  }
  if (!AudioCollected()) return 1;
  return CollectUnitPayload(r.audioUnit, v, false);
}

void TsAudioReaderThread() {
  StreamReaderState& r = gReader;
  // The window counts from where this reader started: from byte 50,000,000 a search without a
  // stamp ends at 70,000,000.
  uint64_t startK = TellFile(r.audioInput) / 1000;
  while (gJobState.load() < kJobStoppedByError) {
    if (gCancelFlag.load() != 0) break;
    if (TsAudioReaderStep() != 1) break;
    uint64_t advanced = TellFile(r.audioInput) / 1000 - startK;
    bool stampKnown = r.firstAudioStamp != kUnknownStamp;
    // A conversion ends early only when no stamp turns up within the window. The probe also stops
    // once it has a stamp and 80000 bytes of audio, and its second scan is not held to the window.
    if (!r.probeRun) {
      if (!stampKnown && advanced >= kAudioStampWindow) break;
    } else {
      if (stampKnown && r.audioBytes >= 80000) break;
      if (!stampKnown && r.endScan == 0 && advanced >= kAudioStampWindow) break;
    }
    if (gJobState.load() > kJobRunning) break;
  }
  // Every way out of the loop comes through here, as StreamReaderThread waits for this flag before
  // it finishes.
  r.audioReaderEnded = 1;
}

void StreamReaderThread() {
  StreamReaderState& r = gReader;
  job_timeline::NameThread("reader");
  job_timeline::Span reading("read");
  while (gJobState.load() < kJobStoppedByError && gCancelFlag.load() == 0) {
    int32_t rc = DemuxNextPacket();
    // Updated after the last step too: FinishProbeReader decides from it how much of the file was
    // covered.
    r.bytesRead = static_cast<int64_t>(TellFile(r.input));
    if (rc != 1) break;
  }
  gInputEnded = 1;
  // The audio thread must be done before the offset is settled, or it could still bring in a first
  // stamp.
  if (r.audioInput != nullptr) WaitFlag(r.audioReaderEnded);
  SettleAvStartOffsetAtEnd();
  if (r.probeRun) {
    // The probe has no use for a half-read structure: the source is bad.
    ResultCode result = GetJobResult();
    // AppendTsPesPayload gives -7 when a PES header does not fit into its packet.
    if (result == -7) {
      ClearJobError();
      SetErrorBadStream();
    }
  }
  // Raised last, since FinishProbeReader goes on to use the results and free the buffers after it.
  gReaderEnded = 1;
}

int32_t OpenStreamReader(const SourceFileGroup* source, int64_t startPosition, int32_t workerCount,
                         SlotConsumer slotConsumer) {
  StreamReaderState& r = gReader;
  uint64_t totalPhysical = gFrameSlotMemory().totalPhysical;
  // The probe counts as GOP mode too, with one worker.
  r.gopMode = workerCount != 0;
  r.probeRun = workerCount < 0;
  r.workerCount = workerCount > 0 ? workerCount : 1;
  // Four workers with more than 1008 MiB of memory get 5 decode slots and 5 frame slots. The probe
  // gets at least 2 decode slots and 3 frame slots.
  r.decodeSlotCount = r.workerCount + (totalPhysical > 0x3F000000ull ? 1 : 0);
  if (r.decodeSlotCount < 2) r.decodeSlotCount = 2;
  r.frameSlotCount = (r.workerCount > 2 ? r.workerCount : 2) + 1;
  r.slotConsumer = slotConsumer;
  gReaderEnded = 0;
  gInputEnded = 0;
  r.audioReaderEnded = 0;
  r.endScan = 0;
  gReaderStopRequest = 0;

  ResetStreamStamps();
  if (InitDemuxState() != 1) return GetJobResult();
  r.source = source;

  if (OpenSegmentedFile(&r.input, source, 0, kInputBuffer) != 1) return GetJobResult();
  SetJobInputFile(r.input);
  int64_t size = SeekFile(r.input, 0, 2);
  if (size < 0) return SetErrorSeek();
  r.fileSize = size;
  r.fileSizeKb = size / 1024;

  // The GOP size and packet size are those gReader already holds; DetectContainer looks at this
  // file only later, on the reader thread.
  int64_t position =
      r.probeRun ? 0 : StartPositionFor(startPosition, r.fileSize, r.gopBytes, r.packetSize);
  r.startPosition = position;
  r.startedMidFile = position != 0;
  if (SeekFile(r.input, 0, 0) < 0) return SetErrorSeek();
  r.bytesRead = 0;

  int32_t rc = r.gopMode ? CreateFrameSlots() : CreateSeqVideoQueue();
  if (rc != 1) return rc;
  if (CreateDemuxVideoBuffer() != 1) return GetJobResult();
  if ((rc = CreateAudioEsQueues()) != 1) return rc;

  // Started last, because the thread uses the queues and buffers created above from its first
  // packet on.
  r.readerThread = StartThread(StreamReaderThread);
  if (r.readerThread == nullptr) {
    gReaderEnded = 1;
    return SetErrorInternal();
  }
  return 1;
}

// Waits until the reader has ended and the job state is past kJobRunning, so a caller must move
// the state on first or the wait does not end.
int32_t CloseStreamReader() {
  StreamReaderState& r = gReader;
  StopTsPidReader();
  // Only the reader thread sets its end flag: without one there is nothing
  // to wait for.
  if (r.readerThread == nullptr) {
    gReaderEnded = 1;
  } else {
    while (gJobState.load() <= kJobRunning || gReaderEnded.load() == 0) plat::sleepMs(100);
  }
  // The reader thread is the one that creates audioThread, so it is joined first; after that the
  // pointer can no longer change. Both must be gone before the buffers are freed.
  JoinThread(r.readerThread);
  JoinThread(r.audioThread);
  FreeAudioEsQueues();
  FreeDemuxVideoBuffer();
  if (r.gopMode) {
    FreeGopReader();
  } else {
    FreeSeqVideoQueue();
  }
  FreeDemuxUnits();
  if (r.audioInput != nullptr) CloseSegmentedFile(&r.audioInput);
  SetJobInputFile(nullptr);
  return CloseSegmentedFile(&r.input);
}

// Ends the probe, with a second scan near the end of the file when the first covered no more than
// three quarters of it. Either way the reader is closed on return.
int32_t FinishProbeReader() {
  StreamReaderState& r = gReader;
  if (r.bytesRead > 3 * r.fileSize / 4) {
    gReaderStopRequest = 1;
    WaitFlag(gReaderEnded);
    // Set before the close, which would otherwise wait for the job to leave its running state.
    gJobState = kJobFinished;
    CloseStreamReader();
    return GetJobResult();
  }
  gJobState = kJobFinished;
  WaitFlag(gReaderEnded);
  JoinThread(r.readerThread);
  JoinThread(r.audioThread);
  // Freed and created anew, so that nothing left from the first scan mixes with data from another
  // place in the file.
  FreeAudioEsQueues();
  FreeDemuxVideoBuffer();
  int32_t rc = CreateAudioEsQueues();
  if (rc == 1) rc = CreateDemuxVideoBuffer() == 1 ? 1 : GetJobResult();
  if (rc == 1) {
    int64_t read = r.bytesRead;
    int64_t position = 0;
    // With 100,000,000 bytes and 10,000,000 read, the second scan starts near 80,000,000, on a
    // packet border. If half or more was read, it starts at 0.
    if (2 * read < r.fileSize) {
      position = r.fileSize - 2 * read;
      position -= position % r.packetSize;
    }
    if (SeekFile(r.input, position, 0) < 0) rc = SetErrorSeek();
  }
  if (rc == 1) {
    EsUnit* fresh = nullptr;
    rc = r.videoUnit != nullptr ? CreateEsUnit(&fresh, r.videoUnit) : CreateEmptyEsUnit(&fresh);
    if (rc == 1) {
      // The scan starts anywhere, mostly inside a PES packet: the unit
      // collects nothing before the next packet start.
      fresh->packetCount = 0;
      ReleaseEsUnit(r.videoUnit);
      r.videoUnit = fresh;
      r.videoBuffer->scanState = 0;
    }
  }
  if (rc == 1) {
    // State and flags go back before the thread starts; with gReaderEnded still set from the first
    // scan, the wait below would return at once.
    gJobState = kJobStarting;
    gReaderEnded = 0;
    gInputEnded = 0;
    r.endScan = 1;
    r.readerThread = StartThread(StreamReaderThread);
    if (r.readerThread == nullptr) {
      // No thread will raise the flag now, so it is set here to let the wait below pass.
      gReaderEnded = 1;
      SetErrorInternal();
    }
    WaitFlag(gReaderEnded);
  }
  gJobState = kJobFinished;
  CloseStreamReader();
  return GetJobResult();
}
