/*
 * Reads the source through its own file handle, keeps the packets of the audio PID and joins their
 * payloads into PES units in gAvcDemux.audio. A unit counts as complete when the next one starts
 * or the input ends; it is then parsed, may supply the first audio stamp, and its payload goes to
 * the audio queue. audioReaderEnded is set when the thread finishes or could not be started.
 */
#include "avcsource/audio_pid_reader.h"

#include <cstring>

#include "avcsource/avc_pes.h"
#include "avcsource/avc_source_state.h"
#include "avcsource/ts_demux.h"
#include "common/job_words.h"
#include "probecommon/job_error.h"
#include "reader/stream_reader.h"
#include "reader/ts_packet.h"

namespace {

constexpr uint32_t kAudioInputBuffer = 65536;
// Without a first audio stamp the reader gives up this far behind its start
// (in thousands of bytes).
constexpr uint64_t kStampSearchK = 8000;
// The probe needs only the first frames for the format.
constexpr uint64_t kProbeAudioBytes = 3840;
// The queue takes pieces it can always hold.
constexpr uint32_t kQueuePiece = 32768;

bool IsAudioType(uint32_t type) {
  switch (type & 0xFF) {
    case 0x03:
    case 0x04:
    case 0x0F:
    case 0x80:
    case 0x81:
    case 0xF0:
      return true;
    default:
      return false;
  }
}

bool Collecting() {
  return gAvcSource.tailScan.load() == 0 && gReaderStopRequest.load() == 0 &&
         gAvcSource.collectionStopped.load() == 0;
}

}  // namespace

int32_t AllocAudioByteQueue() {
  FreeAudioByteQueue();
  return CreateByteQueue(&gReader.audioQueue, kAudioQueueBytes);
}

void FreeAudioByteQueue() { DestroyByteQueue(&gReader.audioQueue); }

int32_t StartAudioPidReader() {
  StreamReaderState& r = gReader;
  if (OpenSegmentedFile(&r.audioInput, r.source, 0, kAudioInputBuffer) != 1) {
    r.audioReaderEnded = 1;
    return GetJobResult();
  }
  // Rounds down to a packet boundary: with 188-byte packets, position 1000 becomes 940.
  if (SeekFile(r.audioInput, r.startPosition - r.startPosition % r.packetSize, 0) < 0) {
    r.audioReaderEnded = 1;
    return SetErrorSeek();
  }
  // Cleared before the thread starts, or a thread that ends at once could have its end mark
  // overwritten.
  r.audioReaderEnded = 0;
  gAvcSource.audioThread = StartAvcThread(AudioPidReaderThread);
  if (gAvcSource.audioThread == nullptr) {
    r.audioReaderEnded = 1;
    return SetErrorInternal();
  }
  return 1;
}

int32_t HandleAudioPesAvc(AvcEsBuffer* b, bool last) {
  StreamReaderState& r = gReader;
  const int32_t rc = ParseAvcPes(b, last, r.audioStamps);
  // The input may break off inside its last PES, so a parse failure there is no error.
  if (rc != 1) return last ? 1 : SetJobError(-8);
  if (!IsAudioType(b->streamType)) return 1;
  if (b->pts != -1 && r.firstAudioStamp.load() == kUnknownStamp) {
    r.firstAudioStamp = b->pts;
    if (gInputEnded.load() != 0) UpdateAvStartOffset();
  }
  // The stamp is taken above this test, so it is recorded even when the payload has nowhere to go.
  if (r.audioReaderEnded.load() != 0 || r.audioQueue == nullptr) return 1;
  uint8_t* payload = b->data + b->headerLength;
  uint32_t left = b->payloadLength;
  // Only the LPCM header's quantisation bits are the decoder's business.
  if ((b->streamType & 0xFF) == 0x80 && left >= 4) payload[3] &= 0xC0;
  r.audioBytes += left;
  // A payload of 70000 bytes goes in as 32768, 32768 and 4464.
  while (left > 0) {
    const uint32_t n = left < kQueuePiece ? left : kQueuePiece;
    ByteQueuePutWaiting(r.audioQueue, n, payload);
    payload += n;
    left -= n;
  }
  return 1;
}

int32_t ReadAudioPidPacket() {
  StreamReaderState& r = gReader;
  AvcEsBuffer* b = gAvcDemux.audio;
  uint8_t packet[188];
  if (!ReadTsPacket(r.audioInput, packet)) {
    // No later unit start will complete the last PES, so it is handled here.
    if (Collecting() && b->packetCount != 0 && b->used > 0) {
      const int32_t rc = HandleAudioPesAvc(b, true);
      b->used = 0;
      return rc == 1 ? 0 : rc;
    }
    return 0;
  }
  TsPacketView v;
  // A packet that cannot be parsed or belongs to another PID is passed over; 1 tells the thread to
  // go on.
  if (!ParseTsPacket(packet, &v) || v.pid != r.audioPid.load() || !Collecting()) return 1;
  // The start of a new unit closes the one collected so far, which must be emptied before this
  // packet is appended.
  if (v.unitStart && b->packetCount != 0 && b->used > 0) {
    const int32_t rc = HandleAudioPesAvc(b, false);
    b->used = 0;
    if (rc != 1) return rc;
  }
  return AppendUnitPayload(b, v);
}

void AudioPidReaderThread() {
  StreamReaderState& r = gReader;
  const uint64_t startK = TellFile(r.audioInput) / 1000;
  while (gJobState.load() < kJobStoppedByError && gCancelFlag.load() == 0) {
    if (ReadAudioPidPacket() != 1) break;
    const bool stampKnown = r.firstAudioStamp.load() != kUnknownStamp;
    if (gAvcSource.probeRun && stampKnown && r.audioBytes.load() >= kProbeAudioBytes) break;
    if (!stampKnown && gAvcSource.tailScan.load() == 0 &&
        TellFile(r.audioInput) / 1000 - startK >= kStampSearchK) {
      break;
    }
  }
  r.audioReaderEnded = 1;
}
