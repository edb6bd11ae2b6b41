/*
 * Reads sources that are not transport streams, one step per call through the hooks set at the
 * bottom. The first step after a reset classifies the opening bytes; bare video then goes in
 * chunks to the video cutter, while a program stream is taken apart packet by packet. Its audio is
 * normally read by a second thread, which runs the same PsStep through its own file handle and
 * shares gReader and gProgramStream with the main reader. A step returns 1 to go on, 0 at the end
 * of the stream and another value on an error.
 */
#include "progstream/ps_reader.h"

#include <cstring>
#include <memory>

#include "common/job_words.h"
#include "plat/clock.h"
#include "probecommon/es_buffer.h"
#include "progstream/format_check.h"
#include "reader/audio_scan.h"
#include "reader/reader_state.h"
#include "reader/stream_reader.h"
#include "reader/ts_packet.h"
#include "reader/video_cutting.h"

ProgramStreamState gProgramStream;

namespace {

constexpr uint32_t kInputBuffer = 65536;
// In the probe run a source without a start code in this many bytes is not
// a program stream.
constexpr uint64_t kStartCodeLimit = 20000ull * 1000 * 1000;
constexpr uint64_t kAudioStampWindow = 20000;  // thousands of bytes

bool IsVideoId(uint32_t id) { return id >= 0xE0 && id <= 0xEF; }
bool IsAudioId(uint32_t id) { return id >= 0xC0 && id <= 0xDF; }
bool IsAc3Sub(uint32_t sub) { return (sub & 0xF8) == 0x80; }
bool IsLpcmSub(uint32_t sub) { return (sub & 0xF8) == 0xA0; }
bool IsPrivateAudioSub(uint32_t sub) {
  uint32_t top = sub & 0xF8;
  return top == 0x80 || top == 0x88 || top == 0x90 || top == 0xA0;
}

// One PES packet, header included, as read from the file. Each packet is
// read in whole before it is looked at, so the buffer is not cleared first.
struct PacketBuffer {
  // Sized for the largest 16-bit packet length plus the 6 bytes of start code and length field, so
  // no packet can overrun it.
  std::unique_ptr<uint8_t[]> bytes = std::make_unique_for_overwrite<uint8_t[]>(6 + 65535);
};

// Scans for 00 00 01 xx with xx at least 0xB9, reading the buffer of f
// directly. false at the end of the input (or, with limit, after limit
// bytes without one: *overLimit).
bool NextStartCode(SegmentedFile* f, uint32_t* code, int64_t* position, uint64_t limit,
                   bool* overLimit) {
  // Starts as all ones because zeros would count as the first bytes of a start code: input
  // beginning 01 BA would match at once.
  uint32_t window = 0xFFFFFFFF;
  uint64_t scanned = 0;
  *overLimit = false;
  for (;;) {
    // The window outlives a refill, so a start code split between two buffers is still found.
    if (f->available == 0) {
      FillFileBuffer(f);
      if (f->available == 0) return false;
    }
    uint8_t b = f->buffer[f->consumed];
    ++f->consumed;
    --f->available;
    window = (window << 8) | b;
    if ((window & 0xFFFFFF00u) == 0x00000100u && b >= 0xB9) {
      *code = b;
      *position = static_cast<int64_t>(TellFile(f)) - 4;
      return true;
    }
    if (limit != 0 && ++scanned >= limit) {
      *overLimit = true;
      return false;
    }
  }
}

bool ReadExactly(SegmentedFile* f, void* d, uint32_t n) { return ReadFileBytes(f, d, n) == n; }

// The empty range (0, 0) tells a scanner that no more bytes will come, so it can finish what it
// holds. Stream types other than these two need no such call.
int32_t FlushAudio() {
  switch (gReader.audioUnit->streamType & 0xFF) {
    case 0x03:
      return ScanMpegAudioFrames(0, 0);
    case 0x81:
      return ScanAc3Frames(0, 0);
    default:
      return 1;
  }
}

int32_t AppendAndScan(const uint8_t* payload, uint32_t n, int64_t pts, int64_t dts,
                      int32_t (*scan)(uint32_t, uint32_t)) {
  if (n == 0) return 1;
  uint32_t first = 0, end = 0;
  int32_t rc =
      AppendStampedEsBuffer(nullptr, gReader.audioBuffer, n, payload, pts, dts, &first, &end);
  if (rc != 1) return rc;
  return scan(first, end);
}

void MarkAudio(uint32_t streamType, int32_t frameKind) {
  StreamReaderState& r = gReader;
  // There is no packet id in a program stream; 0 only says that audio was found, which ends the
  // wait in OpenPsAudioReader.
  if (r.audioPid == kNoPid) r.audioPid = 0;
  r.audioUnit->streamType = streamType;
  if (frameKind != 0) r.audioFrameKind = frameKind;
}

// The payload of private stream 1.
int32_t HandlePrivateStream(const uint8_t* payload, uint32_t n, int64_t pts, int64_t dts) {
  ProgramStreamState& s = gProgramStream;
  StreamReaderState& r = gReader;
  if (n == 0) return 1;
  uint32_t sub = payload[0];
  // The first audio substream seen is kept until the ids are forgotten, and packets of the others
  // are dropped, so two tracks do not mix in one audio buffer.
  if (IsPrivateAudioSub(sub) && s.privateSubstreamId == kNoStreamId) s.privateSubstreamId = sub;
  if (sub != s.privateSubstreamId) return 1;
  if (IsAc3Sub(sub)) {
    if (n <= 4) return 1;
    MarkAudio(0x81, kAudioKindAc3);
    return AppendAndScan(payload + 4, n - 4, pts, dts, ScanAc3Frames);
  }
  if (IsLpcmSub(sub)) {
    if (n < 7) return 1;
    CheckLpcmHeader(payload + 4);
    if (r.lpcmState < 0) return 1;
    MarkAudio(0x80, kAudioKindLpcm);
    uint32_t at = 7;
    // The first packet accepted must start on a frame. The pointer counts from payload byte 3, so
    // 4 means byte 7, right after the headers, and 10 means byte 13. Later packets continue the
    // data and are taken from byte 7.
    if (r.lpcmState == 1) {
      uint32_t frames = payload[1];
      uint32_t pointer = (uint32_t(payload[2]) << 8) | payload[3];
      if (frames == 0 || pointer < 4) return 1;
      at += pointer - 4;
      if (at > n) return 1;
      r.lpcmState = 2;
    }
    return AppendAndScan(payload + at, n - at, pts, dts, ScanLpcmFrames);
  }
  return 1;
}

// One step of a program stream over f; the audio reader takes only audio.
int32_t PsStep(SegmentedFile* f, bool audioReader, PacketBuffer& packet) {
  ProgramStreamState& s = gProgramStream;
  StreamReaderState& r = gReader;
  uint32_t code = 0;
  int64_t position = 0;
  bool overLimit = false;
  uint64_t limit = 0;
  if (r.probeRun && r.endScan == 0) {
    // The audio reader's own limit is kept by its thread.
    if (!audioReader) limit = kStartCodeLimit;
  }
  if (!NextStartCode(f, &code, &position, limit, &overLimit)) {
    if (overLimit) return SetErrorBadStream();
    int32_t rc = 1;
    if (!audioReader) rc = SplitVideoEs(0, 0);
    // Only the reader that owns the audio may flush it: the main one does so just when no audio
    // reader was opened.
    if (rc == 1 && (audioReader || r.audioInput == nullptr)) rc = FlushAudio();
    return rc == 1 ? 0 : rc;
  }

  if (!audioReader) {
    if (IsVideoId(code) && s.videoStreamId == kNoStreamId) s.videoStreamId = code;
    if (IsAudioId(code) && s.audioStreamId == kNoStreamId) s.audioStreamId = code;
    // Outside the probe run the ids are expected to be known already; with no audio id there is
    // nothing to read, so the audio side is marked as ended and no thread is started.
    if (!r.probeRun && s.audioStreamId == kNoStreamId && s.privateSubstreamId == kNoStreamId) {
      r.audioReaderEnded = 1;
    } else if (r.audioInput == nullptr) {
      // The thread starts at this very start code, so it sees the same packet and misses no audio
      // before it.
      int32_t rc = OpenPsAudioReader(position);
      if (rc != 1) return rc;
    }
  } else if (IsAudioId(code) && s.audioStreamId == kNoStreamId) {
    s.audioStreamId = code;
  }

  if (code == 0xB9) {
    int32_t rc = 1;
    if (!audioReader) rc = SplitVideoEs(0, 0);
    if (rc == 1 && (audioReader || r.audioInput == nullptr)) rc = FlushAudio();
    return rc == 1 ? 0 : rc;
  }
  if (code == 0xBA) {
    uint8_t h[10];
    if (!ReadExactly(f, h, 1)) return SetErrorEndOfInput();
    // Top bits 01 mark an MPEG-2 pack header: 10 bytes after the start code, the last giving 0 to
    // 7 stuffing bytes. Otherwise it is the MPEG-1 form with 8 bytes.
    if ((h[0] >> 6) != 1) return ReadExactly(f, h + 1, 7) ? 1 : SetErrorEndOfInput();
    if (!ReadExactly(f, h + 1, 9)) return SetErrorEndOfInput();
    uint32_t stuffing = h[9] & 7;
    return SkipFileBytes(f, stuffing) == stuffing ? 1 : SetErrorEndOfInput();
  }

  uint8_t* p = packet.bytes.get();
  if (!ReadExactly(f, p + 4, 2)) return SetErrorEndOfInput();
  uint32_t length = (uint32_t(p[4]) << 8) | p[5];
  bool wanted = code == 0xBD ||
                (code == s.audioStreamId && (audioReader || r.audioInput == nullptr)) ||
                (!audioReader && code == s.videoStreamId);
  if (!wanted) return SkipFileBytes(f, length) == length ? 1 : SetErrorEndOfInput();
  // Private stream packets count as wanted for both readers, so the main one has to leave them to
  // the audio reader here.
  if (code == 0xBD && !audioReader && r.audioInput != nullptr) {
    return SkipFileBytes(f, length) == length ? 1 : SetErrorEndOfInput();
  }

  // The start code was consumed by the scan; it is put back because the PES helpers expect the
  // packet from its first byte.
  p[0] = 0;
  p[1] = 0;
  p[2] = 1;
  p[3] = static_cast<uint8_t>(code);
  if (!ReadExactly(f, p + 6, length)) return SetErrorEndOfInput();
  const uint32_t total = 6 + length;
  int32_t header = PesHeaderLength(p, total);
  // A packet whose header does not fit its own length carries nothing.
  if (header < 0 || static_cast<uint32_t>(header) >= total) return 1;
  int64_t pts = -1, dts = -1;
  ReadPesPtsDts(p, static_cast<uint32_t>(header), &pts, &dts);
  const uint8_t* payload = p + header;
  const uint32_t n = total - static_cast<uint32_t>(header);

  if (code == s.videoStreamId) {
    uint32_t first = 0, end = 0;
    int32_t rc = AppendStampedEsBuffer(nullptr, r.videoBuffer, n, payload, pts, dts, &first, &end);
    if (rc != 1) return rc;
    return SplitVideoEs(first, end);
  }
  if (code == 0xBD) return HandlePrivateStream(payload, n, pts, dts);
  int32_t rc = AppendAndScan(payload, n, pts, dts, ScanAudioFrames);
  if (rc != 1) return rc;
  if (r.audioFrameKind == kAudioKindMpeg) MarkAudio(3, 0);
  if (r.audioFrameKind == kAudioKindAdts) MarkAudio(0x0F, 0);
  return 1;
}

// A bare video elementary stream: everything goes to the video cutter
// without stamps.
int32_t ElementaryVideoStep(uint8_t* chunk) {
  StreamReaderState& r = gReader;
  // Without stamps or audio, time starts at 0 and the audio side counts as ended, so that nothing
  // waits for it.
  r.firstVideoStamp = 0;
  r.firstAudioStamp = 0;
  r.avStartOffset = 0;
  r.audioReaderEnded = 1;
  uint32_t n = ReadFileBytes(r.input, chunk, kInputBuffer);
  if (n == 0) {
    int32_t rc = SplitVideoEs(0, 0);
    return rc == 1 ? 0 : rc;
  }
  uint32_t first = 0, end = 0;
  int32_t rc = AppendStampedEsBuffer(nullptr, r.videoBuffer, n, chunk, -1, -1, &first, &end);
  if (rc != 1) return rc;
  return SplitVideoEs(first, end);
}

int32_t CheckFormatOnce() {
  ProgramStreamState& s = gProgramStream;
  SegmentedFile* f = gReader.input;
  s.psFirstStep = 0;
  FillFileBuffer(f);
  // Looks at the buffered bytes without consuming them, so the first real step still reads from
  // the start.
  switch (ClassifySourceStart(f->buffer + f->consumed, f->available)) {
    case SourceKind::kRefused:
      return SetErrorBadStream();
    case SourceKind::kElementaryVideo:
      s.elementaryVideo = 1;
      return 1;
    case SourceKind::kProgramStream:
      s.elementaryVideo = 0;
      return 1;
  }
  return 1;
}

}  // namespace

int32_t CheckLpcmHeader(const uint8_t* header) {
  StreamReaderState& r = gReader;
  if (r.lpcmState != 0) return 1;
  uint8_t b = header[1];
  // Accepts 16-bit, 48 kHz stereo only: 0x01 passes, 0x41 with its other sample size does not. The
  // verdict stands until lpcmState is 0 again, since later headers return early.
  r.lpcmState = ((b >> 6) == 0 && ((b >> 4) & 3) == 0 && (b & 7) == 1) ? 1 : -1;
  return 1;
}

int32_t ReadProgramStreamPacket() {
  StreamReaderState& r = gReader;
  r.cameraMetadataWanted = 0;
  if (gProgramStream.psFirstStep) {
    int32_t rc = CheckFormatOnce();
    if (rc != 1) return rc;
  }
  if (gProgramStream.elementaryVideo) {
    // Filled by each read before it is used: not cleared.
    static thread_local std::unique_ptr<uint8_t[]> chunk =
        std::make_unique_for_overwrite<uint8_t[]>(kInputBuffer);
    return ElementaryVideoStep(chunk.get());
  }
  static thread_local PacketBuffer packet;
  return PsStep(r.input, false, packet);
}

void ForgetProgramStreamIds() {
  ProgramStreamState& s = gProgramStream;
  s.videoStreamId = s.audioStreamId = s.privateSubstreamId = kNoStreamId;
  s.elementaryVideo = 0;
  s.psFirstStep = 1;
}

void PsAudioReaderThread() {
  StreamReaderState& r = gReader;
  PacketBuffer packet;
  uint64_t startK = TellFile(r.audioInput) / 1000;
  while (gJobState.load() < kJobStoppedByError) {
    if (gCancelFlag.load() != 0) break;
    if (PsStep(r.audioInput, true, packet) != 1) break;
    if (AudioScanGaveUp()) break;
    // Both positions are in thousands of bytes, so the window of 20000 is 20,000,000 bytes from
    // where the thread began.
    uint64_t advanced = TellFile(r.audioInput) / 1000 - startK;
    bool stampKnown = r.firstAudioStamp != kUnknownStamp;
    if (!r.probeRun) {
      if (!stampKnown && advanced >= kAudioStampWindow) break;
    } else {
      // The probe needs only a sample: a known stamp and 80000 bytes of audio are enough. A full
      // run stops early only if no stamp appears within the window.
      if (stampKnown && r.audioBytes >= 80000) break;
      if (!stampKnown && r.audioPid == kNoPid && r.endScan == 0 && advanced >= kAudioStampWindow) {
        break;
      }
    }
    if (gJobState.load() > kJobRunning) break;
  }
  // Set on each way out of the loop, as the wait in OpenPsAudioReader ends on it when no audio is
  // found.
  r.audioReaderEnded = 1;
}

int32_t OpenPsAudioReader(int64_t position) {
  StreamReaderState& r = gReader;
  if (OpenSegmentedFile(&r.audioInput, r.source, 0, kInputBuffer) != 1) {
    r.audioReaderEnded = 1;
    return GetJobResult();
  }
  if (SeekFile(r.audioInput, position, 0) < 0) {
    r.audioReaderEnded = 1;
    return SetErrorSeek();
  }
  // Cleared before the thread starts; done afterwards, it could wipe out the mark of a thread that
  // had already finished.
  r.audioReaderEnded = 0;
  auto* t = new plat::Thread;
  if (!t->start(PsAudioReaderThread)) {
    delete t;
    r.audioReaderEnded = 1;
    return SetErrorInternal();
  }
  r.audioThread = t;
  if (gJobState.load() > kJobRunning) return 1;
  // Holds the main reader until the audio kind is known or the thread gives up, looking every 100
  // ms. A source without audio also returns 1, so its video is still read.
  while (r.audioPid == kNoPid && gCancelFlag.load() == 0 && r.audioReaderEnded == 0 &&
         gJobState.load() < kJobStoppedByError) {
    plat::sleepMs(100);
  }
  return 1;
}

void InstallProgramStreamReader() {
  gProgramStreamStep = ReadProgramStreamPacket;
  gProgramStreamForgetIds = ForgetProgramStreamIds;
}
