/*
 * Cuts an MPEG video stream from a byte queue into pictures and hands them out as stamped access
 * units. OpenVideoEsSource scans the first picture and fixes the field length; NextVideoAccessUnit
 * then makes the last scanned picture the anchor of a group, scans until the next anchor and emits
 * the entries one per call. The scan therefore runs one picture ahead: the picture that closes a
 * group opens the next. Stamps are counted in fields and turned into ticks when a unit goes out.
 */
#include "mux/video_es_source.h"

#include <new>

#include "common/job_words.h"
#include "probecommon/job_error.h"
#include "system/mux/mxe.h"

namespace {

// frame_rate_code 1 to 8 of MPEG-2 video.
const int32_t kRateNum[9] = {0, 24000, 24, 25, 30000, 30, 50, 60000, 60};
const int32_t kRateDen[9] = {0, 1001, 1, 1, 1001, 1, 1, 1001, 1};

// Start codes as QueueBitsPeek gives them in 32 bits, with the 0x000001 prefix included.
constexpr uint32_t kSequenceHeader = 0x1B3;
constexpr uint32_t kGroupHeader = 0x1B8;
constexpr uint32_t kPicture = 0x100;
constexpr uint32_t kSequenceEnd = 0x1B7;
constexpr uint32_t kExtension = 0x1B5;
constexpr uint32_t kUserData = 0x1B2;

// To the next 0x000001 on a byte boundary; false when the data ends first.
bool SeekVideoStartCode(QueueBitReader* r) {
  // Start codes lie on byte boundaries, so the search aligns first and moves by whole bytes. The
  // code found stays unread for the caller to peek at.
  QueueBitsAlign(r);
  while (QueueBitsPeek(r, 24) != 1) {
    if (QueueBitsExhausted(r)) return false;
    QueueBitsSkip(r, 8);
  }
  return !QueueBitsPastEnd(r);
}

// Counts fields. In a progressive sequence the repeat flag repeats whole frames, giving two frames
// (4) or, with topFieldFirst, three (6); otherwise it adds a single field, 2 to 3.
int32_t PictureDuration(const VideoEsSource* s) {
  if (s->fieldPicture != 0) return 1;
  if (s->progressiveSequence == 0) return s->repeatFirstField != 0 ? 3 : 2;
  if (s->repeatFirstField == 0) return 2;
  return s->topFieldFirst != 0 ? 6 : 4;
}

VideoPictureEntry EntryOfScan(const VideoEsSource* s) {
  VideoPictureEntry e;
  for (int i = 0; i < 4; ++i) e.flags[i] = s->seen[i];
  e.start = s->picStart;
  e.end = s->picEnd;
  e.duration = s->picDuration;
  e.header = s->picHeader;
  return e;
}

// Ends the stream after a group that outgrew the bounds: refused, never
// waited for.
void RefuseGroup(VideoEsSource* s, const char* what) {
  SetErrorBadStream();
  SendHostTextF("\nVideo group of pictures too large (%s)\n", what);
  s->state = 3;
}

}  // namespace

void ReadSequenceHeader(VideoEsSource* s) {
  QueueBitReader* r = &s->reader;
  QueueBitsGet(r, 24);  // width and height
  QueueBitsGet(r, 4);   // aspect
  s->frameRateCode = int32_t(QueueBitsGet(r, 4));
  // The rate comes in units of 400 bit/s, so 20000 is 8000000 bit/s. The buffer size below comes
  // in units of 2048 bytes.
  s->bitRate = int32_t(QueueBitsGet(r, 18)) * 400;
  QueueBitsGet(r, 1);
  s->vbvBytes = int32_t(QueueBitsGet(r, 10)) * 2048;
  QueueBitsGet(r, 1);
  if (QueueBitsGet(r, 1) != 0) {
    for (int i = 0; i < 64; ++i) QueueBitsGet(r, 8);
  }
  // This flag lies behind the first matrix, which is why that matrix is read through and not left
  // to the start code search.
  if (QueueBitsGet(r, 1) != 0) {
    for (int i = 0; i < 64; ++i) QueueBitsGet(r, 8);
  }
  // Values for a stream without a sequence extension; ReadVideoExtensions replaces them when it
  // meets one, so it has to run after this.
  s->mpeg2 = 0;
  s->progressiveSequence = 1;
  s->progressiveFrame = 1;
}

void ReadVideoExtensions(VideoEsSource* s) {
  QueueBitReader* r = &s->reader;
  for (;;) {
    if (!SeekVideoStartCode(r)) return;
    const uint32_t code = QueueBitsPeek(r, 32);
    if (code == kUserData) {
      QueueBitsTake32(r);
      continue;
    }
    if (code != kExtension) return;
    QueueBitsTake32(r);
    const uint32_t id = QueueBitsGet(r, 4);
    if (id == 1) {
      s->mpeg2 = 1;
      s->profileLevel = uint8_t(QueueBitsGet(r, 8));
      s->progressiveSequence = int32_t(QueueBitsGet(r, 1));
      QueueBitsGet(r, 2 + 2 + 2);  // chroma format, size extensions
      s->bitRate += int32_t(QueueBitsGet(r, 12)) * 104857600;
      QueueBitsGet(r, 1);
      // These 8 bits sit above the header's 10, so one step is 1024 x 2048 bytes, added to what
      // ReadSequenceHeader stored.
      s->vbvBytes += int32_t(QueueBitsGet(r, 8)) << 10 << 11;
      QueueBitsGet(r, 1);  // low_delay
      s->frameRateExtN = int32_t(QueueBitsGet(r, 2));
      s->frameRateExtD = int32_t(QueueBitsGet(r, 5));
    } else if (id == 8) {
      QueueBitsGet(r, 16);
      QueueBitsGet(r, 2);
      // Picture structure 3 is a whole frame; the other values are single fields.
      s->fieldPicture = QueueBitsGet(r, 2) != 3 ? 1 : 0;
      s->topFieldFirst = int32_t(QueueBitsGet(r, 1));
      QueueBitsGet(r, 5);
      s->repeatFirstField = int32_t(QueueBitsGet(r, 1));
      QueueBitsGet(r, 1);
      s->progressiveFrame = int32_t(QueueBitsGet(r, 1));
    }
  }
}

bool ScanVideoPicture(VideoEsSource* s, bool readSequence) {
  QueueBitReader* r = &s->reader;
  for (uint8_t& f : s->seen) f = 0;
  bool ended = !SeekVideoStartCode(r);
  while (!ended) {
    const uint32_t code = QueueBitsPeek(r, 32);
    if (code == kSequenceHeader || code == kGroupHeader || code == kPicture) {
      // A header after the picture belongs to the next one. It stays unread, so picEnd falls on it
      // and the next scan starts there.
      if (s->seen[2] != 0) break;
    }
    if (code == kSequenceHeader) {
      QueueBitsTake32(r);
      s->seen[0] = 1;
      // Later sequence headers are flagged but not parsed, so the rate that OpenVideoEsSource
      // worked out holds for the whole stream.
      if (readSequence) {
        ReadSequenceHeader(s);
        ReadVideoExtensions(s);
      }
    } else if (code == kGroupHeader) {
      QueueBitsTake32(r);
      s->seen[1] = 1;
    } else if (code == kPicture) {
      s->seen[2] = 1;
      s->picHeader = QueueBitsTell(r);
      QueueBitsTake32(r);
      QueueBitsGet(r, 10);
      s->codingType = int32_t(QueueBitsGet(r, 3));
      // Cleared first because a picture without a coding extension would otherwise keep the flags
      // of the one before it.
      s->fieldPicture = s->repeatFirstField = s->topFieldFirst = 0;
      ReadVideoExtensions(s);
    } else if (code == kSequenceEnd) {
      QueueBitsTake32(r);
      s->seen[3] = 1;
      break;
    } else {
      QueueBitsTake32(r);
    }
    ended = !SeekVideoStartCode(r);
  }
  // Pictures join without gaps: headers in front of a picture belong to its bytes, and so does a
  // sequence end code behind it.
  s->picStart = s->lastEnd;
  s->picEnd = QueueBitsTell(r);
  s->lastEnd = s->picEnd;
  s->picDuration = PictureDuration(s);
  return s->seen[2] != 0;
}

VideoEsSource* OpenVideoEsSource(ByteQueue* queue, const std::atomic<int32_t>* endFlag) {
  auto* s = new (std::nothrow) VideoEsSource();
  bool ok = s != nullptr && InitQueueBitReader(&s->reader, queue, endFlag) == 0 &&
            QueueBitsPeek(&s->reader, 32) == kSequenceHeader && ScanVideoPicture(s, true) &&
            s->codingType == 1;
  // Codes 0 and 9 to 15 have no frame rate.
  if (ok && (s->frameRateCode < 1 || s->frameRateCode > 8)) ok = false;
  if (!ok) {
    CloseVideoEsSource(s);
    SetErrorBadStream();
    return nullptr;
  }
  // A field is half a frame, hence 13500000, half of 27 MHz. At 25 frames it lasts 540000 ticks,
  // at 30000/1001 it lasts 450450.
  const int64_t num = int64_t(kRateNum[s->frameRateCode]) * (s->frameRateExtN + 1);
  const int64_t den = int64_t(kRateDen[s->frameRateCode]) * (s->frameRateExtD + 1);
  s->fieldTicksNum = 13500000 * den;
  s->fieldTicksDen = num;
  s->ptsCounter = 0;
  // The first anchor is decoded one frame, two fields, before it is shown at 0.
  s->dtsCounter = -2;
  s->state = 0;
  s->prevAnchorDuration = 2;
  return s;
}

int64_t FieldsToTicks(const VideoEsSource& s, int64_t fields) {
  // Integer division cuts towards zero, so negative counts need their own branch: at 24000/1001
  // one field is 563062.5 ticks, and -1 gives -563063.
  const int64_t t = fields * s.fieldTicksNum;
  // Rounded down, for the stamps before the first picture too.
  return t >= 0 ? t / s.fieldTicksDen : -((-t + s.fieldTicksDen - 1) / s.fieldTicksDen);
}

// Returns with au->length 0 when there is no further unit, at the end or after an error. au->data
// points into s->unit, which the next call overwrites.
void NextVideoAccessUnit(void* source, mxe_access_unit* au) {
  auto* s = static_cast<VideoEsSource*>(source);
  au->length = 0;
  for (;;) {
    if (s->state == 3) return;
    if (s->reader.overflowed != 0) {
      RefuseGroup(s, "copy");
      return;
    }
    if (s->state == 0) {
      // The last scanned picture is the group's anchor.
      VideoPictureEntry e = EntryOfScan(s);
      e.dts = s->dtsCounter;
      // An anchor takes as much decode time as the previous anchor is shown for. A field picture
      // uses 1 of it here, and its second field adds the rest.
      if (s->fieldPicture != 0) {
        s->dtsCounter += 1;
        s->secondFieldDue = true;
      } else {
        s->dtsCounter += s->prevAnchorDuration;
        s->secondFieldDue = false;
      }
      s->table.clear();
      s->table.push_back(e);
      s->table.push_back(VideoPictureEntry{});
      s->bCount = 0;
      s->state = 1;
    }
    if (s->state == 1) {
      for (;;) {
        const bool found = ScanVideoPicture(s, false);
        if (s->reader.overflowed != 0) {
          RefuseGroup(s, "copy");
          return;
        }
        int32_t type = s->codingType;
        // The end of the data and unknown types count as an anchor, so the group gathered so far
        // is still completed.
        if (!found || type < 1 || type > 4) type = 1;
        if (type != 3) {
          if (found && s->secondFieldDue) {
            VideoPictureEntry e = EntryOfScan(s);
            e.duration = 1;
            e.dts = s->dtsCounter;
            s->dtsCounter += s->prevAnchorDuration - 1;
            s->secondFieldDue = false;
            s->table[1] = e;
            continue;
          }
          break;  // the next anchor: the group is complete
        }
        if (s->table.size() + 2 > kMaxGroupEntries) {
          RefuseGroup(s, "pictures");
          return;
        }
        VideoPictureEntry e = EntryOfScan(s);
        e.pts = s->ptsCounter;
        e.dts = s->dtsCounter;
        s->table.push_back(e);
        // The empty entry keeps first fields and frames at even indexes and second fields at odd
        // ones, which the flags below rely on.
        if (s->fieldPicture == 0) s->table.push_back(VideoPictureEntry{});
        s->ptsCounter += e.duration;
        s->dtsCounter += e.duration;
        ++s->bCount;
      }
      VideoPictureEntry& a = s->table[0];
      VideoPictureEntry& b = s->table[1];
      // An anchor is shown after its B pictures, so its PTS is known only now. For frames of two
      // fields coded I P B B, the DTS are -2, 0, 2, 4 and the PTS 0, 6, 2, 4.
      a.pts = s->ptsCounter;
      b.pts = a.pts + a.duration;
      s->ptsCounter += a.duration + b.duration;
      s->prevAnchorDuration = a.duration + b.duration;
      s->emitIndex = 0;
      s->state = 2;
    }
    // State 2: the group's entries in coded order.
    const size_t count = s->table.size();
    size_t i = size_t(s->emitIndex);
    while (i < count && s->table[i].duration == 0) ++i;
    if (i >= count) {
      // seen still describes the scan that closed the group: with a picture it becomes the next
      // anchor, without one the stream is finished.
      s->state = s->seen[2] != 0 ? 0 : 3;
      continue;
    }
    const VideoPictureEntry& e = s->table[i];
    const uint32_t n = e.end - e.start;
    if (e.end < e.start || n > s->reader.copy.bound) {
      RefuseGroup(s, "picture");
      return;
    }
    if (s->unit.size() < n) {
      try {
        s->unit.resize(n);
      } catch (const std::bad_alloc&) {
        SetErrorNoMemory();
        s->state = 3;
        return;
      }
    }
    if (!QueueBitsTakeCopy(&s->reader, e.start, e.end, s->unit.data())) {
      s->state = 3;
      return;
    }
    const bool odd = (i & 1) != 0;
    const bool nextEmpty = i + 1 >= count || s->table[i + 1].duration == 0;
    // Bit 0x80 marks a second field, 0x40 the anchor's entries and 0x20 the last entry of a frame.
    // An anchor frame gets 0x61, an anchor's field pair 0x41 and 0xE1, before the group and
    // sequence end bits.
    uint8_t flags = odd ? 0x81 : 0x01;
    if (e.flags[1] != 0) flags |= 0x02;
    if (e.flags[3] != 0) flags |= 0x08;
    if (i < 2) flags |= 0x40;
    if (odd || nextEmpty) flags |= 0x20;
    au->data = s->unit.data();
    au->length = int32_t(n);
    au->flags = flags;
    au->start_offset = int32_t(e.header - e.start);
    au->pts = FieldsToTicks(*s, e.pts);
    au->dts = FieldsToTicks(*s, e.dts);
    au->end_time = FieldsToTicks(*s, e.pts + e.duration);
    s->emitIndex = int32_t(i + 1);
    return;
  }
}

void CloseVideoEsSource(VideoEsSource* s) {
  if (s == nullptr) return;
  FreeQueueBitReader(&s->reader);
  delete s;
}
