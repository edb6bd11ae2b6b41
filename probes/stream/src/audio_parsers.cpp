// Audio header parsers: they hold the first possible frame header, confirm it
// by a second one a frame behind, and fill the record from the first frame.
#include <algorithm>

#include "audio_headers.h"
#include "layer2_mc_frame.h"
#include "parsers.h"
#include "probe_state.h"
#include "probecommon/bit_reader.h"

namespace sp {

namespace {

// An ADTS length has 13 bits, so this much data holds even the longest frame, 8191 bytes, plus the
// header after it.
constexpr uint32_t kDetectBytes = 9216;

void DropAll(EsBuffer* b) { DropEsBufferBytes(b, 0, b->used); }

// Gives up the held header: scan_state 1 means that start_pos holds the offset of a candidate.
// scan_end is left alone.
void Unhold(EsBuffer* b) {
  b->scan_state = 0;
  b->start_pos = 0;
}

// Arrangement code of word 59 by multichannel configuration 0..6.
constexpr uint32_t kArrangement[7] = {0x320000, 0x310000, 0x300000, 0x220000,
                                      0x210000, 0x200000, 0x100000};

// length is the distance to the confirming header, so it includes padding that MpaFrameLength
// leaves out.
void ReportMpegAudio(const uint8_t* frame, uint32_t length) {
  StreamProbeInfo* r = g.rec;
  r->audio_header =
      uint32_t(frame[0]) << 24 | uint32_t(frame[1]) << 16 | uint32_t(frame[2]) << 8 | frame[3];
  r->mpa[0] = (frame[1] >> 1) & 3;
  r->mpa[1] = frame[1] & 1;
  r->mpa[2] = frame[2] >> 4;
  r->mpa[3] = (frame[2] >> 2) & 3;
  r->mpa[4] = (frame[2] >> 1) & 1;
  r->mpa[5] = frame[2] & 1;
  r->mpa[6] = frame[3] >> 6;
  r->mpa[7] = (frame[3] >> 4) & 3;
  r->mpa[8] = (frame[3] >> 3) & 1;
  r->mpa[9] = (frame[3] >> 2) & 1;
  r->mpa[10] = frame[3] & 3;
  r->mpa[11] = (frame[1] >> 3) & 1;
  r->audio_kind = 1;
  // Cleared first, so a frame without a multichannel part reports 0.
  r->mc_config = 0;
  if (Layer2McFrame* mc = ParseLayer2McFrame(frame, length)) {
    for (int i = 0; i < 12; ++i) r->mc_header[i] = mc->mc_header[i];
    // Bits 0-3 take the multilingual field, bit 4 the LFE flag, bit 13 is set for surround value
    // 3, and the arrangement sits from bit 16 up. Configuration 0 with LFE alone gives 0x320010.
    uint32_t word = (mc->mc_header[kMcMultiLingual] & 0xF) | uint32_t(mc->mc_header[kMcLfe] & 1)
                                                                 << 4;
    if (mc->configuration >= 0 && mc->configuration < 7) word |= kArrangement[mc->configuration];
    if (mc->mc_header[kMcSurround] == 3) word |= 0x2000;
    r->mc_config = word;
    FreeLayer2McFrame(mc);
  }
  g.audio_found = true;
}

void ReportAdts(const uint8_t* h) {
  StreamProbeInfo* r = g.rec;
  r->audio_header = uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3];
  r->adts[0] = (h[1] >> 3) & 1;
  r->adts[1] = h[1] & 1;
  r->adts[2] = h[2] >> 6;
  r->adts[3] = (h[2] >> 2) & 0xF;
  r->adts[4] = (h[2] >> 1) & 1;
  // The channel configuration straddles two bytes: its top bit ends h[2], its low two bits start
  // h[3].
  r->adts[5] = (h[2] & 1) << 2 | h[3] >> 6;
  r->adts[6] = (h[3] >> 5) & 1;
  r->adts[7] = (h[3] >> 4) & 1;
  r->audio_kind = 5;
  g.audio_found = true;
}

// Reads the fields strictly in stream order, since each optional one shifts all that follow.
// Fields that are absent are not written and keep what the record held.
void ReportAc3(const uint8_t* frame, uint32_t size) {
  StreamProbeInfo* r = g.rec;
  r->audio_header =
      uint32_t(frame[0]) << 24 | uint32_t(frame[1]) << 16 | uint32_t(frame[2]) << 8 | frame[3];
  BitReader br;
  // Skips the sync word and the first CRC, four bytes in all.
  BitReaderInit(&br, frame + 4, size - 4);
  uint32_t* f = r->ac3;
  // Stores the field and also returns it, so a presence flag can be recorded and tested in one
  // step.
  auto get = [&](int field, int n) { return f[field] = BitReaderGet(&br, n); };
  get(kAc3Fscod, 2);
  get(kAc3Frmsizecod, 6);
  get(kAc3Bsid, 5);
  get(kAc3Bsmod, 3);
  uint32_t acmod = get(kAc3Acmod, 3);
  // The centre mix level exists only with three front channels, acmod 3, 5 or 7; the surround
  // level below needs acmod 4 to 7.
  if ((acmod & 1) && acmod != 1) get(kAc3Cmixlev, 2);
  if (acmod & 4) get(kAc3Surmixlev, 2);
  if (acmod == 2) get(kAc3Dsurmod, 2);
  get(kAc3Lfeon, 1);
  get(kAc3Dialnorm, 5);
  if (get(kAc3Compre, 1)) get(kAc3Compr, 8);
  if (get(kAc3Langcode, 1)) get(kAc3Langcod, 8);
  if (get(kAc3Audprodie, 1)) {
    get(kAc3Mixlevel, 5);
    get(kAc3Roomtyp, 2);
  }
  // acmod 0 is two independent mono programmes, and the second carries its own set of fields.
  if (acmod == 0) {
    get(kAc3Dialnorm2, 5);
    if (get(kAc3Compr2e, 1)) get(kAc3Compr2, 8);
    if (get(kAc3Langcod2e, 1)) get(kAc3Langcod2, 8);
    if (get(kAc3Audprodi2e, 1)) {
      get(kAc3Mixlevel2, 5);
      get(kAc3Roomtyp2, 2);
    }
  }
  get(kAc3Copyrightb, 1);
  get(kAc3Origbs, 1);
  if (get(kAc3Timecod1e, 1)) get(kAc3Timecod1, 14);
  if (get(kAc3Timecod2e, 1)) get(kAc3Timecod2, 14);
  // Only the length of the additional data is read, not the data itself.
  if (get(kAc3Addbsie, 1)) get(kAc3Addbsil, 6);
  r->audio_kind = 4;
  g.audio_found = true;
}

// The common frame search. Hold the first possible header, then confirm it
// with one at least (or, when exact, exactly) one frame length behind.
struct FrameRule {
  // Also the shortest frame length accepted, so a confirming header cannot overlap the held one.
  uint32_t header_bytes;  // bytes a header test needs
  bool (*possible)(const uint8_t*);
  uint32_t (*length)(const uint8_t*);
  bool (*agree)(const uint8_t*, const uint8_t*);
  // Exact suits ADTS, whose length field covers the whole frame. MPEG lengths here omit padding,
  // so the next header may come later.
  bool exact;
};

bool Ac3Possible(const uint8_t* p) {
  return p[0] == 0x0B && p[1] == 0x77 && Ac3FrameSize(p[4]) != 0;
}
uint32_t Ac3Length(const uint8_t* p) { return Ac3FrameSize(p[4]); }
// Byte 5 is compared as well, which is why kAc3Rule asks for 6 bytes although the length needs
// only byte 4.
bool Ac3Agree(const uint8_t* a, const uint8_t* b) { return a[4] == b[4] && a[5] == b[5]; }

constexpr FrameRule kMpegRule{4, IsMpaHeader, MpaFrameLength, MpaHeadersAgree, false};
constexpr FrameRule kAdtsRule{7, IsAdtsHeader, AdtsFrameLength, AdtsHeadersAgree, true};
constexpr FrameRule kAc3Rule{6, Ac3Possible, Ac3Length, Ac3Agree, false};

// Searches from p; on confirmation returns true with the held header at
// b->start_pos and the confirming one at *confirm. Otherwise keeps the hold
// (if any) and the resume point in b->scan_end.
bool SearchFrames(EsBuffer* b, const FrameRule& rule, uint32_t p, uint32_t* confirm) {
  const uint8_t* d = b->data;
  while (p + rule.header_bytes <= b->used) {
    if (b->scan_state == 1) {
      uint32_t held = static_cast<uint32_t>(b->start_pos);
      uint32_t len = rule.length(d + held);
      // Nothing inside the held frame can confirm it, so the search jumps to its computed end.
      if (p < held + len) p = held + len;
      // The next header has not arrived yet: the hold stays, and a later call goes on from p.
      if (p + rule.header_bytes > b->used) break;
      if (!rule.possible(d + p)) {
        if (rule.exact) {
          Unhold(b);
          // The candidate was a chance match. A real header may start inside the supposed frame,
          // so the search restarts one byte after it.
          p = held + 1;
        } else {
          // Tolerates padding or stray bytes by looking further on for the next header.
          ++p;
        }
        continue;
      }
      if (rule.agree(d + held, d + p)) {
        *confirm = p;
        return true;
      }
      // A header that disagrees discredits the held one, not itself; it can become a candidate
      // when the search reaches it again.
      Unhold(b);
      p = held + 1;
      continue;
    }
    if (rule.possible(d + p) && rule.length(d + p) >= rule.header_bytes) {
      b->scan_state = 1;
      b->start_pos = static_cast<int32_t>(p);
      // Goes round again with p still on the held header; the branch above then moves it one frame
      // on.
      continue;
    }
    ++p;
  }
  b->scan_end = static_cast<int32_t>(p);
  // Keep only what a later search still needs.
  uint32_t keep = b->scan_state == 1 ? static_cast<uint32_t>(b->start_pos) : std::min(p, b->used);
  if (keep > 0) DropEsBufferBytes(b, 0, keep);
  return false;
}

// With no saved state, steps back a little before the new data so that a header begun in the older
// bytes is not missed: start 100 and back 4 give 96, start 2 gives 0.
uint32_t ResumePoint(EsBuffer* b, uint32_t start, uint32_t back) {
  if (b->scan_state == 1 || b->scan_end > 0) return static_cast<uint32_t>(std::max(b->scan_end, 0));
  return start > back ? start - back : 0;
}

ResultCode ParseFrames(const FrameRule& rule, uint32_t start, uint32_t back,
                       void (*report)(const uint8_t*, uint32_t)) {
  EsBuffer* b = g.abuf;
  // The first confirmed frame settles the record; later data is only discarded so that the buffer
  // does not grow.
  if (g.audio_found) {
    DropAll(b);
    return 1;
  }
  uint32_t confirm = 0;
  if (SearchFrames(b, rule, ResumePoint(b, start, back), &confirm)) {
    uint32_t held = static_cast<uint32_t>(b->start_pos);
    // The report reads straight from the buffer, so it must run before DropAll.
    report(b->data + held, confirm - held);
    Unhold(b);
    b->scan_end = 0;
    DropAll(b);
  }
  return 1;
}

// A test over the whole buffer: does a frame follow the first possible header?
bool DetectFrames(const FrameRule& rule) {
  EsBuffer* b = g.abuf;
  const uint8_t* d = b->data;
  uint32_t p = 0;
  while (p + rule.header_bytes <= b->used) {
    if (!rule.possible(d + p)) {
      ++p;
      continue;
    }
    uint32_t len = rule.length(d + p);
    if (len < rule.header_bytes) {
      ++p;
      continue;
    }
    for (uint32_t q = p + len; q + rule.header_bytes <= b->used; ++q) {
      if (rule.possible(d + q)) {
        if (rule.agree(d + p, d + q) && (!rule.exact || q == p + len)) return true;
        // Only the first possible header after the frame counts; if it disagrees, the next start
        // position is tried.
        break;
      }
      if (rule.exact) break;
    }
    ++p;
  }
  return false;
}

void ReportMpegFrame(const uint8_t* f, uint32_t n) { ReportMpegAudio(f, n); }
void ReportAdtsFrame(const uint8_t* f, uint32_t) { ReportAdts(f); }
void ReportAc3Frame(const uint8_t* f, uint32_t n) { ReportAc3(f, n); }

}  // namespace

ResultCode RunAudioParser(uint32_t start, uint32_t end) {
  (void)end;
  EsBuffer* b = g.abuf;
  switch (g.audio_parser) {
    case kAudioDetect:
      if (g.audio_found) {
        DropAll(b);
        return 1;
      }
      if (b->used < kDetectBytes) return 1;
      // ADTS goes first because its rule is stricter: the second header must stand exactly at the
      // stated length.
      if (DetectFrames(kAdtsRule)) {
        g.audio_parser = kAudioAdts;
      } else if (DetectFrames(kMpegRule)) {
        g.audio_parser = kAudioMpeg;
      } else {
        // This choice is final: later calls reach the default case and drop their data.
        g.audio_parser = kAudioUnrecognised;
        DropAll(b);
        return 1;
      }
      // Detection consumed nothing, so the chosen parser starts clean at offset 0. audio_parser
      // has changed by now, so the call nests only once.
      b->scan_state = 0;
      b->scan_end = 0;
      return RunAudioParser(0, b->used);
    case kAudioMpeg:
      return ParseFrames(kMpegRule, start, 4, ReportMpegFrame);
    case kAudioAdts:
      return ParseFrames(kAdtsRule, start, 6, ReportAdtsFrame);
    case kAudioAc3:
      return ParseFrames(kAc3Rule, start, 6, ReportAc3Frame);
    default:
      DropAll(b);
      return 1;
  }
}

ResultCode ReadDvdLpcmHeader(const uint8_t* h) {
  StreamProbeInfo* r = g.rec;
  if (!g.audio_found) {
    // The three header bytes fill the upper part of the word and the low byte stays 0: 00 01 80
    // becomes 0x00018000.
    r->audio_header = (uint32_t(h[0]) << 16 | uint32_t(h[1]) << 8 | h[2]) << 8;
    r->lpcm[0] = h[0] >> 7;
    r->lpcm[1] = (h[0] >> 6) & 1;
    r->lpcm[2] = h[1] >> 6;
    r->lpcm[3] = (h[1] >> 4) & 3;
    r->lpcm[4] = h[1] & 7;
    r->lpcm[5] = h[2];
    r->audio_kind = 6;
    g.audio_found = true;
  }
  DropAll(g.abuf);
  return 1;
}

ResultCode ReadTsLpcmHeader(const uint8_t* h) {
  StreamProbeInfo* r = g.rec;
  if (!g.audio_found) {
    r->audio_header = uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3];
    // The first two bytes go only into audio_header; the fields come from the last two, so 0x31 in
    // h[2] gives 3 and 1.
    r->ts_lpcm[0] = h[2] >> 4;
    r->ts_lpcm[1] = h[2] & 0xF;
    r->ts_lpcm[2] = h[3] >> 6;
    r->audio_kind = 9;
    g.audio_found = true;
  }
  DropAll(g.abuf);
  return 1;
}

// For kinds recorded without reading any header. As with the other reports, the first kind found
// stays.
ResultCode MarkAudioKind(uint32_t kind) {
  if (!g.audio_found) {
    g.rec->audio_kind = kind;
    g.audio_found = true;
  }
  DropAll(g.abuf);
  return 1;
}

}  // namespace sp
