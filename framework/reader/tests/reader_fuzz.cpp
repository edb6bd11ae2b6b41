// Arbitrary bytes through the reader's parsers: transport packets and
// program tables, the video cutter with its start rules, the audio frame
// scans of every kind and the camera metadata readers. None may read
// outside what it was given, loop for ever or crash.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/job_words.h"
#include "probecommon/es_buffer.h"
#include "reader/audio_scan.h"
#include "reader/camera_metadata.h"
#include "reader/reader_state.h"
#include "reader/ts_packet.h"
#include "reader/video_cutting.h"

namespace {

// Plays the consumer, which a fuzz run does not have. Units are released one by one as their
// pointers come out; audio bytes are thrown away by reading to a null destination. Either queue
// may be missing.
void DrainQueues() {
  ByteQueue* v = gReader.seqVideoQueue;
  while (v != nullptr && v->stored.load() >= kPointerBytes) {
    EsUnit* unit = nullptr;
    ByteQueueGet(v, &unit, kPointerBytes);
    ReleaseEsUnit(unit);
  }
  ByteQueue* a = gReader.audioQueue;
  if (a != nullptr && a->stored.load() > 0) ByteQueueGet(a, nullptr, a->stored.load());
}

// Cuts the input into packets of 188 bytes and fills up a short last one with 0xFF. Each payload
// goes to the PAT, PMT and PES parsers alike, whatever its PID, so each of them sees arbitrary
// bytes.
void Packets(const uint8_t* data, size_t size) {
  uint8_t packet[188];
  for (size_t at = 0; at < size; at += 188) {
    size_t n = std::min<size_t>(188, size - at);
    memset(packet, 0xFF, sizeof packet);
    memcpy(packet, data + at, n);
    // Sets the sync byte, so that random input gets past the first check and reaches the parsers
    // behind it.
    packet[0] = 0x47;
    TsPacketView v;
    if (!ParseTsPacket(packet, &v)) continue;
    // Room for 8 entries only, while a payload may list more; the parser is told the limit and
    // reports its total separately.
    PatEntry entries[8];
    uint32_t total = 0;
    ParsePat(v.payload, v.payloadLength, entries, 8, &total);
    PmtView pmt;
    if (ParsePmt(v.payload, v.payloadLength, &pmt)) {
      uint8_t store[kDescriptorStoreSize];
      for (uint32_t i = 0; i < pmt.entryCount; ++i) {
        StoreDescriptors(store, sizeof store, pmt.entries[i].descriptors,
                         pmt.entries[i].descriptorLength);
      }
    }
    int32_t header = PesHeaderLength(v.payload, v.payloadLength);
    // Time stamps are read only behind a positive header length. The cast to unsigned would turn a
    // negative one into a huge length.
    if (header > 0) {
      int64_t pts, dts;
      ReadPesPtsDts(v.payload, uint32_t(header), &pts, &dts);
    }
  }
}

void Video(const uint8_t* data, size_t size) {
  // The first byte chooses the end scan setting and is not part of the stream, which begins at
  // data + 1. The input must therefore hold at least one byte.
  gReader.endScan = data[0] & 1;
  for (size_t at = 1; at < size; at += 48) {
    uint32_t n = uint32_t(std::min<size_t>(48, size - at));
    uint32_t first = 0, end = 0;
    if (AppendStampedEsBuffer(nullptr, gReader.videoBuffer, n, data + at, at, -1, &first, &end) !=
        1)
      return;
    // A refused piece ends the feeding but not the run: the closing call with an empty range is
    // still made, so the cutter's end handling is tried after an error too.
    if (SplitVideoEs(first, end) != 1) break;
    DrainQueues();
  }
  SplitVideoEs(0, 0);
  DrainQueues();
}

void Audio(const uint8_t* data, size_t size, int32_t kind) {
  gReader.audioFrameKind = kind;
  gReader.audioUnit->streamType = 3;
  for (size_t at = 0; at < size; at += 64) {
    uint32_t n = uint32_t(std::min<size_t>(64, size - at));
    // Every second piece gets a time stamp: offsets 0 and 128 are stamped with their own value, 64
    // and 192 with -1.
    uint32_t first = 0, end = 0;
    if (AppendStampedEsBuffer(nullptr, gReader.audioBuffer, n, data + at, at % 128 ? -1 : at, -1,
                              &first, &end) != 1)
      return;
    if (ScanAudioFrames(first, end) != 1) break;
    DrainQueues();
  }
  ScanAudioFrames(0, 0);
  DrainQueues();
}

void Camera(const uint8_t* data, size_t size) {
  // The length byte is capped at the bytes really present after it. With data[0] = 200 and 50
  // bytes of input, 49 is passed on.
  if (size >= 1) ReadDvpkPacks(data, uint32_t(std::min<size_t>(data[0], size - 1)));
  EsUnit* unit = nullptr;
  if (CreateEmptyEsUnit(&unit) != 1) return;
  if (GrowEsUnit(unit, uint32_t(size) + 6) == 1) {
    // A valid PES head goes in front, so the input is read as items instead of being refused for
    // its start code.
    const uint8_t head[6] = {0, 0, 1, 0xBF, 0, 0};
    memcpy(unit->data, head, 6);
    memcpy(unit->data + 6, data, size);
    unit->used = uint32_t(size) + 6;
    gReader.packRing.count = 0;
    HandleCameraPackPes(unit, false);
  }
  ReleaseEsUnit(unit);
  // The first four bytes form the time code and the fifth, taken as signed, the step. Steps run
  // from -128 to 127, so going backwards is tried as well.
  AdvanceTimecode(size >= 4 ? int64_t(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3] : 0,
                  size >= 5 ? int8_t(data[4]) : 0, 60000, 1001);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An empty input is turned away because data[0] is read below and in Video. The upper limit
  // keeps a single run short.
  if (size == 0 || size > 65536) return 0;
  ResetJobWords();
  ResetReaderForJob();
  gJobState = kJobRunning;
  gReader.audioPid = 0x101;
  gReader.audioReaderEnded = 0;
  // The slice count comes from the input too, so the cutter meets values from 0 to 255, which need
  // not fit the stream.
  gReader.sliceCount = data[0];
  FreeDemuxUnits();
  CreateEmptyEsUnit(&gReader.videoUnit);
  CreateEmptyEsUnit(&gReader.audioUnit);
  CreateDemuxVideoBuffer();
  CreateSeqVideoQueue();
  CreateAudioEsQueues();

  Packets(data, size);
  Video(data, size);
  for (int32_t kind :
       {kAudioKindUnknown, kAudioKindMpeg, kAudioKindAc3, kAudioKindAdts, kAudioKindLpcm}) {
    // The audio queues are built anew for each kind, so that bytes left by one scan are not
    // searched by the next.
    FreeAudioEsQueues();
    CreateAudioEsQueues();
    Audio(data, size, kind);
  }
  Camera(data, size);

  FreeAudioEsQueues();
  FreeSeqVideoQueue();
  FreeDemuxVideoBuffer();
  FreeDemuxUnits();
  return 0;
}
