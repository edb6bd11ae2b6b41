/*
 * Collects camera time codes, user words, dates and times and assigns them to pictures. They
 * arrive in two ways: ReadDvpkPacks stores a block's values directly as the current pack, while a
 * thread with its own input handle follows one transport stream PID and puts stamped packs into a
 * 16-entry ring. GetPictureTimecode takes packs from that ring by presentation time and counts the
 * time code on to the picture asked for. The ring has one writer and one reader, which share only
 * its atomic count; each moves its own index.
 */
#include "reader/camera_metadata.h"

#include <cstring>

#include "common/job_words.h"
#include "plat/clock.h"
#include "reader/reader_state.h"
#include "reader/stream_reader.h"
#include "reader/ts_packet.h"

namespace {

constexpr uint32_t kWaitStepMs = 250;
constexpr uint64_t kProbeMetaWindow = 20000;  // thousands of bytes

// Reset by StartTsPidReader before the thread starts, so wraps counted for an earlier source do
// not shift the new stamps.
StampUnwrapper gPackStamps;

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// A pack is kept when it has a time code or a user word, or both date and time.
bool PackWorthKeeping(const CameraPack& pack) {
  return pack.timeCode != -1 || pack.userWord != -1 || (pack.date != -1 && pack.time != -1);
}

void PushPack(const CameraPack& pack) {
  CameraPackRing& ring = gReader.packRing;
  // A full ring holds the writer back until the reader takes an entry; if the job stops meanwhile,
  // the pack is dropped.
  while (ring.count.load() >= 16) {
    if (!JobKeepsRunning()) return;
    plat::sleepMs(kWaitStepMs);
  }
  uint32_t w = ring.writeIndex;
  ring.entries[w] = pack;
  ring.writeIndex = (w + 1) % 16;
  // The count goes up last, so the other side never sees an entry that is still being written.
  ring.count.fetch_add(1);
}

// Two decimal digits per byte: 0x59 gives 5 * 10 + 9 = 59, and ToBcd turns 59 back into 0x59.
int32_t Bcd(uint32_t v) { return int32_t((v >> 4) * 10 + (v & 15)); }
uint32_t ToBcd(int32_t v) { return uint32_t((v / 10) << 4 | (v % 10)); }

}  // namespace

void ReadDvpkPacks(const uint8_t* data, uint32_t length) {
  if (length < 10 || memcmp(data + 1, "DVPK", 4) != 0) return;
  CameraPack found;
  uint32_t packs = (length - 5) / 5;
  for (uint32_t i = 0; i < packs; ++i) {
    const uint8_t* pack = data + 6 + 5 * i;
    // Widened to 64 bits without a sign, so a word of all ones stays 4294967295 and is not taken
    // for -1, which means absent.
    int64_t word = Le32(pack + 1);
    switch (pack[0]) {
      case 0x13:
        found.timeCode = word;
        break;
      case 0x14:
        found.userWord = word;
        break;
      case 0x92:
        found.date = word;
        break;
      case 0x93:
        found.time = word;
        break;
      default:
        break;
    }
  }
  if (!PackWorthKeeping(found)) return;
  // Replaces the pack as a whole, so no value of an earlier block remains beside the new ones.
  gReader.cameraPack = found;
}

int32_t HandleCameraPackPes(EsUnit* unit, bool last) {
  const uint8_t* d = unit->data;
  if (unit->used < 6 || d[0] != 0 || d[1] != 0 || d[2] != 1) {
    return last ? SetErrorEndOfInput() : SetErrorBadStream();
  }
  CameraPack pack;
  bool stamped = false;
  // Walks the items behind the six-byte start. Tags below 0x40 have four bytes of data and no
  // length byte; the others state their length. An item that runs past the end stops the walk, and
  // what was read before it still counts.
  uint32_t at = 6;
  while (at < unit->used) {
    uint32_t tag = d[at] & 0x7F;
    if (tag < 0x40) {
      if (at + 5 > unit->used) break;
      if (tag == 1) pack.userWord = Le32(d + at + 1);
      at += 5;
      continue;
    }
    if (at + 2 > unit->used) break;
    uint32_t len = d[at + 1];
    if (at + 2 + len > unit->used) break;
    const uint8_t* body = d + at + 2;
    // The flags are in byte 28, so at least 29 bytes are needed before they can be read.
    if (tag == 0x44 && len >= 29) {
      // The 33-bit stamp has its low 32 bits in bytes 8 to 11 and its top bit in byte 12.
      int64_t stamp = int64_t(Le32(body + 8)) | (int64_t(body[12]) << 32);
      pack.timestamp = gPackStamps.unwrap(stamp & 0x1FFFFFFFFll, gReader.stampAnchor);
      stamped = true;
      uint8_t flags = body[28];
      // Each value has a fixed place whether or not the ones before it are flagged, so each is
      // checked against the length on its own.
      if ((flags & 1) && len >= 33) pack.timeCode = Le32(body + 29);
      if ((flags & 2) && len >= 37) pack.date = Le32(body + 33);
      if ((flags & 4) && len >= 41) pack.time = Le32(body + 37);
    }
    at += 2 + len;
  }
  // Without a stamp a pack could not be matched to a picture, so it is passed over without an
  // error.
  if (!stamped || !PackWorthKeeping(pack)) return 1;
  PushPack(pack);
  return 1;
}

int32_t StartTsPidReader(const SourceFileGroup* source, uint32_t pid, uint32_t streamType) {
  StreamReaderState& r = gReader;
  // Stays 1 until the input is open and positioned, so a failure on the way leaves no one waiting
  // for a reader that never ran.
  r.metaReaderDone = 1;
  ReleaseEsUnit(r.metaUnit);
  r.metaUnit = nullptr;
  if (CreateEmptyEsUnit(&r.metaUnit) != 1) return GetJobResult();
  r.metaUnit->streamType = streamType;
  r.metaPid = pid;
  gPackStamps.reset();
  if (OpenSegmentedFile(&r.metaInput, source, 0, 65536) != 1) return GetJobResult();
  if (SeekFile(r.metaInput, r.startPosition, 0) < 0) return SetErrorSeek();
  // Cleared before the thread starts; otherwise GetPictureTimecode could find an empty ring and a
  // finished reader, and give up too early.
  r.metaReaderDone = 0;
  r.metaThread = new plat::Thread;
  if (!r.metaThread->start(TsPidReaderThread)) {
    r.metaReaderDone = 1;
    return SetErrorInternal();
  }
  return 1;
}

// Returns 1 after a packet of another PID, 0 at the end of input, or a result code. Packets of the
// wanted PID are gathered within the loop, and a unit is handled when the next one starts or the
// input ends.
int32_t TsPidReaderStep() {
  StreamReaderState& r = gReader;
  uint8_t packet[188];
  for (;;) {
    if (!ReadTsPacket(r.metaInput, packet)) {
      if (!r.endScan && r.metaUnit->used > 0) {
        int32_t rc = HandleCameraPackPes(r.metaUnit, true);
        r.metaUnit->used = 0;
        if (rc != 1) return rc;
      }
      return 0;
    }
    TsPacketView v;
    if (!ParseTsPacket(packet, &v)) return SetErrorBadStream();
    if (v.pid != r.metaPid) return 1;
    EsUnit* unit = r.metaUnit;
    if (v.unitStart) {
      if (unit->used > 0) {
        int32_t rc = HandleCameraPackPes(unit, false);
        unit->used = 0;
        if (rc != 1) return rc;
      }
    }
    if (AppendUnitPayload(unit, v) != 1) return GetJobResult();
  }
}

void TsPidReaderThread() {
  StreamReaderState& r = gReader;
  r.metaReaderDone = 0;
  uint64_t startK = TellFile(r.metaInput) / 1000;
  while (gJobState.load() < kJobStoppedByError && gCancelFlag.load() == 0) {
    if (TsPidReaderStep() != 1) break;
    // The probe needs only a sample, so it stops after 20 million bytes or when startState becomes
    // -1.
    if (r.probeRun &&
        (r.startState == -1 || TellFile(r.metaInput) / 1000 - startK >= kProbeMetaWindow)) {
      break;
    }
  }
  if (r.probeRun) {
    const CameraPack& first = r.packRing.entries[0];
    // The write index is back at 0 after 16 pushes, so the count is asked as well.
    bool received = r.packRing.writeIndex != 0 || r.packRing.count > 0;
    bool useful =
        first.timeCode != -1 || first.userWord != -1 || first.date != -1 || first.time != -1;
    if (!(received && useful)) r.cameraMetadataWanted = 0;
  }
  // Set last, so that whoever waits for it finds the probe's verdict already in place.
  r.metaReaderDone = 1;
}

// The job state must reach kJobStoppedByError, or the wait does not end. The thread is joined
// before the unit and the input are released, because it uses both.
void StopTsPidReader() {
  StreamReaderState& r = gReader;
  // Whatever mode a later PMT entry left, a metadata reader once started
  // is stopped here.
  if (r.metaThread == nullptr && r.metaUnit == nullptr && r.metaInput == nullptr) return;
  if (r.metaThread != nullptr) {
    while (gJobState.load() < kJobStoppedByError || r.metaReaderDone == 0) plat::sleepMs(100);
    r.metaThread->join();
    delete r.metaThread;
    r.metaThread = nullptr;
  }
  ReleaseEsUnit(r.metaUnit);
  r.metaUnit = nullptr;
  if (r.metaInput != nullptr) CloseSegmentedFile(&r.metaInput);
}

int64_t AdvanceTimecode(int64_t packWord, int32_t pictures, uint32_t frameRateNum,
                        uint32_t frameRateDen) {
  // The word holds BCD hours, minutes, seconds and frames from the top byte down. At 25 pictures
  // per second, 10:59:59:23 plus 4 gives frame 27, which becomes 11:00:00:02.
  uint32_t w = static_cast<uint32_t>(packWord);
  int32_t fps = static_cast<int32_t>(double(frameRateNum) / frameRateDen + 0.5);
  int32_t step = 1;
  // Time codes count at most 30 frames a second here, so at 59.94 the rate becomes 30 and two
  // pictures share a number.
  if (fps >= 50) {
    fps /= 2;
    step = 2;
  }
  // Film time codes are kept on a 30-frame scale. Frame 20 becomes 16 on the 24 scale, five
  // pictures make it 21, and 21 * 30 / 24 gives 26.
  bool film = fps == 24;
  if (film) fps = 30;
  int32_t hours = Bcd((w >> 24) & 0x3F);
  int32_t minutes = Bcd((w >> 16) & 0x7F);
  int32_t seconds = Bcd((w >> 8) & 0x7F);
  int32_t frames = Bcd(w & 0x3F);
  if (film) frames = frames * 24 / 30;
  frames += pictures / step;
  if (film) frames = frames * 30 / 24;
  if (frames < 0) frames = 0;
  if (frames >= fps) {
    frames -= fps;
    if (++seconds >= 60) {
      seconds = 0;
      if (++minutes >= 60) {
        minutes = 0;
        if (++hours >= 24) hours = 0;
      }
    }
  }
  // At most one second is carried; a larger step ends on the last frame of that second.
  if (frames >= fps) frames = fps - 1;
  // The mask keeps the bits of the old word that are not time digits.
  uint32_t out = (w & 0xC08080C0u) | (ToBcd(hours) << 24) | (ToBcd(minutes) << 16) |
                 (ToBcd(seconds) << 8) | ToBcd(frames);
  return static_cast<int64_t>(out);
}

void GetPictureTimecode(EsUnit* unit, int64_t* timeCode, int64_t* user, int64_t* date,
                        int64_t* time) {
  StreamReaderState& r = gReader;
  // Null outputs are allowed, and the others read -1 unless a value is found.
  for (int64_t* out : {timeCode, user, date, time}) {
    if (out != nullptr) *out = -1;
  }
  if (r.metadataMode == 0) return;
  if (r.metadataMode == 2) {
    if (unit->pictureFlags & 0x80) {
      r.pictureCounter = 0;
      r.packBase = 0;
    }
    bool reference = unit->pictureType == 1 || unit->pictureType == 2;
    // With entries at 1000, 4600 and 8200, a picture at 4600 discards the first, takes the second
    // and leaves the third for a later picture. An empty ring makes the call wait while the reader
    // is still at work.
    if (reference && unit->dts != -1) {
      CameraPackRing& ring = r.packRing;
      for (;;) {
        if (ring.count.load() == 0) {
          if (!JobKeepsRunning()) break;
          // The reader may push its last entry just before it says it is
          // done: look at the ring once more before giving up.
          if (r.metaReaderDone) {
            if (ring.count.load() == 0) break;
            continue;
          }
          plat::sleepMs(kWaitStepMs);
          continue;
        }
        uint32_t i = ring.readIndex;
        const CameraPack& entry = ring.entries[i];
        if (entry.timestamp > unit->pts) break;
        bool match = entry.timestamp == unit->pts;
        if (match) {
          // Copied before the count goes down, because the writer may then reuse the slot.
          r.cameraPack = entry;
          r.packBase = r.pictureCounter;
        }
        ring.readIndex = (i + 1) % 16;
        ring.count.fetch_sub(1);
        if (match) break;
      }
    }
  }
  const CameraPack& pack = r.cameraPack;
  if (timeCode != nullptr && pack.timeCode != -1) {
    // May be negative for a picture shown before the one the pack belongs to; AdvanceTimecode then
    // counts back, but not below frame 0.
    int32_t pictures = int32_t(unit->temporalRef) - int32_t(r.packBase);
    *timeCode = AdvanceTimecode(pack.timeCode, pictures, r.frameRateNum, r.frameRateDen);
  }
  if (user != nullptr) *user = pack.userWord;
  if (date != nullptr) *date = pack.date;
  if (time != nullptr) *time = pack.time;
}
