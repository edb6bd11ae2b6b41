// Program streams and bare elementary files: one pack header, PES packet or
// buffer of a bare file per call.
#include <cstring>
#include <vector>

#include "audio_headers.h"
#include "file_cursor.h"
#include "parsers.h"
#include "probe_state.h"
#include "scanners.h"

namespace sp {

namespace {

constexpr uint64_t kNoStartCodeLimit = 8000000;

bool StartsWith(const uint8_t* d, uint32_t n, const void* sig, uint32_t len, uint32_t at = 0) {
  return n >= at + len && std::memcmp(d + at, sig, len) == 0;
}

// Recognises containers and images by their leading bytes. The ftyp mark is looked for at offset 4
// because a box size precedes it.
bool RefusedFormat(const uint8_t* d, uint32_t n) {
  static const uint8_t kAsf[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                   0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  static const uint8_t kJpeg[2] = {0xFF, 0xD8};
  return StartsWith(d, n, "RIFF", 4) || StartsWith(d, n, "ftyp", 4, 4) ||
         StartsWith(d, n, kAsf, 16) || StartsWith(d, n, kJpeg, 2) || StartsWith(d, n, kPng, 8) ||
         StartsWith(d, n, "GIF", 3) || StartsWith(d, n, "BM", 2) || StartsWith(d, n, "II", 2) ||
         StartsWith(d, n, "MM", 2);
}

// A sequence header, then at most one GOP, one picture and a slice behind it.
bool LooksLikeBareVideo(const uint8_t* d, uint32_t n) {
  // State is 1 at the start, becomes 3 after a GOP and gains 0x10 with a picture. A GOP is
  // accepted only in state 1, so a second GOP or one behind a picture fails, and a slice decides
  // the result by whether a picture came first.
  uint32_t state = 1;
  for (uint32_t p = 4; p + 3 < n; ++p) {
    if (d[p] != 0 || d[p + 1] != 0 || d[p + 2] != 1) continue;
    uint8_t c = d[p + 3];
    if (c == 0xB8) {
      if (state != 1) return false;
      state = 3;
    } else if (c == 0x00) {
      if (state & 0x10) return false;
      state |= 0x10;
    } else if (c >= 0x01 && c <= 0xAF) {
      return (state & 0x10) != 0;
    }
    // Together with the loop's own increment this steps over the whole four-byte start code.
    p += 3;
  }
  return false;
}

// Jumps from header to header by frame length and stops early once one agrees with the header
// taken before it. With a 417-byte frame at 0, an agreeing header at 417 returns 2.
int CountMpegAudioHeaders(const uint8_t* d, uint32_t n) {
  int count = 0;
  int64_t taken = -1;
  uint32_t len = 0;
  for (uint32_t p = 0; p + 4 <= n;) {
    if (!IsMpaHeader(d + p)) {
      ++p;
      continue;
    }
    if (taken >= 0 && p - uint64_t(taken) < len) {
      ++p;
      continue;
    }
    if (taken >= 0 && MpaHeadersAgree(d + taken, d + p)) return count + 1;
    taken = p;
    len = MpaFrameLength(d + p);
    ++count;
    p += len > 0 ? len : 1;
  }
  return count;
}

int CountAdtsHeaders(const uint8_t* d, uint32_t n) {
  int count = 0;
  int64_t taken = -1;
  uint32_t len = 0;
  for (uint32_t p = 0; p + 7 <= n; ++p) {
    if (!IsAdtsHeader(d + p)) continue;
    if (taken >= 0 && p - uint64_t(taken) < len) continue;
    // Agreement counts only at exactly one frame length from the last header taken; header
    // patterns inside that frame were already passed over above.
    if (taken >= 0 && p - uint64_t(taken) == len && AdtsHeadersAgree(d + taken, d + p)) {
      return count + 1;
    }
    taken = p;
    len = AdtsFrameLength(d + p);
    ++count;
  }
  return count;
}

// Frames must follow one another from the first byte, and bytes 4 and 5 must equal those of the
// first frame. The last frame may be cut off, as only its first six bytes are examined.
int CountAc3Frames(const uint8_t* d, uint32_t n) {
  int count = 0;
  for (uint32_t p = 0; p + 6 <= n && d[p] == 0x0B && d[p + 1] == 0x77;) {
    if (count > 0 && (d[p + 4] != d[4] || d[p + 5] != d[5])) break;
    uint32_t size = Ac3FrameSize(d[p + 4]);
    if (size == 0) break;
    ++count;
    p += size;
  }
  return count;
}

// Looks at the bytes without consuming them, so the step that follows reads them again from the
// start. An ID3 tag is the exception and is skipped for good.
ResultCode FirstCallTests() {
  SegmentedFile* f = g.file;
  uint32_t n = Buffered(f);
  const uint8_t* d = BufferedBytes(f);
  if (RefusedFormat(d, n)) return SetErrorBadStream();
  if (StartsWith(d, n, "\x00\x00\x01\xB3", 4) && LooksLikeBareVideo(d, n)) {
    g.source_kind = kSourceBareVideo;
    return 1;
  }
  if (StartsWith(d, n, "ID3", 3) && n >= 10) {
    // The tag size has seven bits per byte and excludes its ten-byte header: size bytes 0, 0, 2, 1
    // give 257, so 267 bytes are skipped.
    uint32_t size = (uint32_t(d[6] & 0x7F) << 21 | uint32_t(d[7] & 0x7F) << 14 |
                     uint32_t(d[8] & 0x7F) << 7 | (d[9] & 0x7F)) +
                    10;
    // The tag may run past the buffer; skipping through the file reads no
    // further than the file holds.
    SkipFileBytes(f, size);
    // The skip moves the read position and may refill the buffer, so the earlier pointer and count
    // no longer hold.
    n = Buffered(f);
    d = BufferedBytes(f);
  }
  // MPEG audio and ADTS both begin with twelve set bits, so a single header proves little; two are
  // required before the file is taken as bare audio.
  if (n >= 2 && d[0] == 0xFF && (d[1] & 0xF0) == 0xF0) {
    if (n > 4 && CountMpegAudioHeaders(d, n) >= 2) {
      g.source_kind = kSourceBareAudio;
      return 1;
    }
    if (n > 6 && CountAdtsHeaders(d, n) >= 2) {
      g.source_kind = kSourceBareAudio;
      return 1;
    }
  } else if (n > 6 && d[0] == 0x0B && d[1] == 0x77 && CountAc3Frames(d, n) >= 2) {
    g.source_kind = kSourceBareAc3;
    return 1;
  }
  g.source_kind = kSourceStream;
  return 1;
}

ResultCode BareStep() {
  SegmentedFile* f = g.file;
  uint32_t n = Buffered(f);
  if (n == 0) return 0;
  EsBuffer* b = g.source_kind == kSourceBareVideo ? g.vbuf : g.abuf;
  // The old fill level marks where the new bytes begin, which is the range handed to the parser.
  uint32_t from = b->used;
  ResultCode rc = AppendEsBuffer(b, n, BufferedBytes(f), kNoTime, kNoTime);
  // Must come after the append, because consuming moves the position from which BufferedBytes
  // points.
  Consume(f, n);
  if (rc != 1) return GetJobResult();
  if (g.source_kind == kSourceBareVideo) {
    g.rec->flags |= kProbeHasVideo;
    rc = RunVideoDispatcher(from, b->used);
  } else {
    g.rec->flags |= kProbeHasAudio;
    if (g.audio_parser == kAudioNone) {
      g.audio_parser = g.source_kind == kSourceBareAc3 ? kAudioAc3 : kAudioDetect;
    }
    rc = RunAudioParser(from, b->used);
  }
  return rc == 1 ? 1 : GetJobResult();
}

// Running out of data is a normal end (0) once video or audio has been found, and an error
// otherwise.
ResultCode EndOfData() {
  if (g.rec->flags & (kProbeHasVideo | kProbeHasAudio)) return 0;
  return SetErrorEndOfInput();
}

// Appends a payload to an elementary buffer and runs its parser.
ResultCode Feed(EsBuffer* b, const uint8_t* p, uint32_t n, int64_t pts, int64_t dts,
                ResultCode (*parser)(uint32_t, uint32_t)) {
  if (n == 0) return 1;
  uint32_t from = b->used;
  if (AppendEsBuffer(b, n, p, pts, dts) != 1) return GetJobResult();
  return parser(from, b->used) == 1 ? 1 : GetJobResult();
}

ResultCode HandlePes(uint8_t sid, const std::vector<uint8_t>& pkt) {
  StreamProbeInfo* r = g.rec;
  const uint8_t* d = pkt.data();
  uint32_t total = static_cast<uint32_t>(pkt.size());
  uint32_t hdr;
  // Top bits 10 mark an MPEG-2 header, whose byte 8 counts the header bytes after it: a value of 5
  // puts the payload at 14. A packet too short to hold that byte is treated as having no payload.
  if (total > 6 && (d[6] & 0xC0) == 0x80) {
    hdr = total > 8 ? d[8] + 9u : total;
    r->flags |= kProbeMpeg2Pes;
    r->ps_flags |= kPsMpeg2Pes;
  } else {
    // An MPEG-1 header is walked field by field: 0xFF stuffing, an optional two-byte buffer field,
    // then 10 bytes for PTS and DTS, 5 for PTS alone, or a single byte.
    uint32_t p = 6;
    while (p < total && d[p] == 0xFF) ++p;
    if (p < total && (d[p] & 0xC0) == 0x40) p += 2;
    if (p < total && (d[p] & 0xF0) == 0x30) {
      p += 10;
    } else if (p < total && (d[p] & 0xF0) == 0x20) {
      p += 5;
    } else {
      p += 1;
    }
    hdr = p;
    r->ps_flags |= kPsMpeg1Pes;
  }
  if (hdr >= total) return 1;
  int64_t pts, dts;
  ReadPesPtsDts(d, total, &pts, &dts);
  const uint8_t* pay = d + hdr;
  uint32_t n = total - hdr;

  if (sid == g.video_sid) {
    r->flags |= kProbeHasVideo;
    // stream_ids keeps the video id in the top byte, the audio id in bits 8 to 15 and a private
    // substream id in the lowest byte.
    r->stream_ids = (r->stream_ids & 0x00FFFFFF) | uint32_t(sid) << 24;
    return Feed(g.vbuf, pay, n, pts, dts, RunVideoDispatcher);
  }
  if (sid == g.audio_sid) {
    r->flags |= kProbeHasAudio;
    r->stream_ids = (r->stream_ids & 0xFFFF00FF) | uint32_t(sid) << 8;
    if (g.audio_parser == kAudioNone) g.audio_parser = kAudioDetect;
    return Feed(g.abuf, pay, n, pts, dts, RunAudioParser);
  }
  // Private stream 1: the first substream met is followed.
  if (n <= 1) return 1;
  uint8_t sub = pay[0];
  bool followable = (sub >= 0x80 && sub <= 0x97) || (sub >= 0xA0 && sub <= 0xA7);
  // The choice is made once per probe, and packets of other substreams are then ignored without an
  // error.
  if (g.private_sid < 0 && followable) g.private_sid = sub;
  if (sub != g.private_sid) return 1;
  r->flags |= kProbeHasAudio;
  r->stream_ids = (r->stream_ids & 0xFF000000) | 0xBDu << 8 | sub;
  switch (sub & 0xF8) {
    case 0x80:
      if (n <= 4) return 1;
      g.audio_parser = kAudioAc3;
      return Feed(g.abuf, pay + 4, n - 4, pts, dts, RunAudioParser);
    case 0x88:
    case 0x90: {
      ResultCode rc = Feed(g.abuf, pay + 1, n - 1, pts, dts, [](uint32_t, uint32_t) { return 1; });
      if (rc != 1) return rc;
      return MarkAudioKind((sub & 0xF8) == 0x88 ? 7 : 8);
    }
    default: {  // 0xA0: DVD LPCM
      if (n < 7) return 1;
      ResultCode rc = Feed(g.abuf, pay + 7, n - 7, pts, dts, [](uint32_t, uint32_t) { return 1; });
      if (rc != 1) return rc;
      return ReadDvdLpcmHeader(pay + 4);
    }
  }
}

}  // namespace

// Returns 1 when there is more to do, 0 at the end of the data, or a failure code, so it is meant
// to be called repeatedly.
ResultCode ProgramStreamStep() {
  if (g.first_call) {
    g.first_call = false;
    ResultCode rc = FirstCallTests();
    if (rc != 1) return rc;
  }
  if (g.source_kind != kSourceStream) return BareStep();

  SegmentedFile* f = g.file;
  // Find the next start code 00 00 01 xx with xx >= 0xB9.
  uint32_t window = 0xFFFFFFFF;
  uint64_t searched = 0;
  uint8_t code = 0;
  for (;;) {
    uint32_t n = Buffered(f);
    if (n == 0) return EndOfData();
    const uint8_t* d = BufferedBytes(f);
    uint32_t i = 0;
    bool found = false;
    for (; i < n; ++i) {
      // The last four bytes live outside the buffer loop, so a start code split across two refills
      // is still found.
      window = window << 8 | d[i];
      if ((window & 0xFFFFFF00) == 0x100 && (window & 0xFF) >= 0xB9) {
        found = true;
        // Counts the code byte itself, so that Consume leaves the file at the first byte behind
        // the start code.
        ++i;
        break;
      }
    }
    Consume(f, i);
    searched += i;
    if (found) {
      code = window & 0xFF;
      break;
    }
    if (!g.second_pass && searched > kNoStartCodeLimit) return SetErrorBadStream();
  }

  if (code >= 0xE0 && code <= 0xEF && g.video_sid == kUnknownId) g.video_sid = code;
  if (code >= 0xC0 && code <= 0xDF && g.audio_sid == kUnknownId) g.audio_sid = code;

  if (code == 0xB9) return 0;
  if (code == 0xBA) {
    uint8_t h[10];
    if (ReadFileBytes(f, h, 1) != 1) return SetErrorEndOfInput();
    // Top bits 01 mean an MPEG-2 pack header of 10 bytes plus up to 7 stuffing bytes; the other
    // form has 8 bytes in total.
    if ((h[0] & 0xC0) == 0x40) {
      if (ReadFileBytes(f, h + 1, 9) != 9) return SetErrorEndOfInput();
      uint32_t stuffing = h[9] & 7;
      if (SkipFileBytes(f, stuffing) != stuffing) return SetErrorEndOfInput();
    } else if (ReadFileBytes(f, h + 1, 7) != 7) {
      return SetErrorEndOfInput();
    }
    g.rec->ps_flags |= kPsPackHeader;
    return 1;
  }
  uint8_t len[2];
  if (ReadFileBytes(f, len, 2) != 2) return SetErrorEndOfInput();
  uint32_t length = uint32_t(len[0]) << 8 | len[1];
  if (code != g.video_sid && code != g.audio_sid && code != 0xBD) {
    return SkipFileBytes(f, length) == length ? 1 : SetErrorEndOfInput();
  }
  // The six bytes already read are put back in front, because HandlePes counts its offsets from
  // the start code.
  std::vector<uint8_t> pkt(6 + length);
  pkt[0] = 0;
  pkt[1] = 0;
  pkt[2] = 1;
  pkt[3] = code;
  pkt[4] = len[0];
  pkt[5] = len[1];
  if (ReadFileBytes(f, pkt.data() + 6, length) != length) return SetErrorEndOfInput();
  return HandlePes(code, pkt);
}

}  // namespace sp
