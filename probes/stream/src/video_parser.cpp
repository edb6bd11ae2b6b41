// MPEG-1/2 video headers into the record, with the time-code and PTS state
// that the duration is computed from; MPEG-4 visual and H.264 are only
// recognised.
#include <algorithm>

#include "parsers.h"
#include "probe_state.h"
#include "probecommon/bit_reader.h"
#include "probecommon/frame_rate.h"

namespace sp {

// Cuts the video elementary stream into units that begin at a picture, sequence or GOP start code,
// and examines each unit once the next one begins or the data ends. Sequence headers fill the
// record and set the frame rate, so GOPs and pictures are ignored until one has been seen. GOPs
// and pictures maintain the time codes, PTS limits and picture counts in g, measured in hundredths
// of a picture, that the duration formula reads. When the format is not known beforehand, a
// dispatcher first tells MPEG-4 from MPEG-1/2 by the order of start codes.
void ProbeFrameRate(uint32_t code, uint32_t* num, uint32_t* den) {
  *num = 30000;
  *den = 1001;
  MpegFrameRate(code & 15, num, den);
}

namespace {

// Slices, extensions and user data do not end a unit, so a header's extensions stay inside its
// unit, where the examining methods look for them.
bool IsUnitCode(uint8_t c) { return c == 0x00 || c == 0xB3 || c == 0xB8; }

// Offset of the next 00 00 01 in [from, end - 4), or end when none.
uint32_t FindStartCode(const uint8_t* d, uint32_t from, uint32_t end) {
  for (uint32_t p = from; p + 3 < end; ++p) {
    // A third byte above 1 cannot belong to a start code prefix at this or the next two offsets,
    // so the scan moves on by three.
    if (d[p + 2] > 1) {
      p += 2;
      continue;
    }
    if (d[p] == 0 && d[p + 1] == 0 && d[p + 2] == 1) return p;
  }
  return end;
}

void ApplyTimecode(int64_t t) {
  g.first_tc = g.first_tc == kNoTime ? t : std::min(g.first_tc, t);
  // The latest time may step back by up to one picture: after 5000, a code of 4900 is taken and
  // 4899 is ignored.
  if (t + 100 >= g.last_tc) g.last_tc = t;
}

void ParseSequenceExtension(const uint8_t* p, uint32_t n) {
  BitReader br;
  BitReaderInit(&br, p, n);
  StreamProbeInfo* r = g.rec;
  BitReaderGet(&br, 4);  // extension id
  BitReaderGet(&br, 1);  // escape bit
  uint32_t pl = BitReaderGet(&br, 7);
  uint32_t prog = BitReaderGet(&br, 1);
  uint32_t chroma = BitReaderGet(&br, 2);
  uint32_t hext = BitReaderGet(&br, 2);
  uint32_t vext = BitReaderGet(&br, 2);
  uint32_t brext = BitReaderGet(&br, 12);
  BitReaderGet(&br, 1);
  uint32_t vbvext = BitReaderGet(&br, 8);
  uint32_t lowdelay = BitReaderGet(&br, 1);
  uint32_t frn = BitReaderGet(&br, 2);
  uint32_t frd = BitReaderGet(&br, 5);
  // Nothing is stored until all fields have been read, so a truncated extension leaves the record
  // as it was.
  if (br.exhausted) return;
  r->profile_and_level = pl;
  r->progressive_sequence = prog;
  r->chroma_format = chroma;
  // The extension supplies the bits above the header's 12: a low part of 3584 with extension 1
  // gives 7680. Bit rate and VBV size are joined the same way above 18 and 10 bits.
  r->horizontal_size = (r->horizontal_size & 0xFFF) | hext << 12;
  r->vertical_size = (r->vertical_size & 0xFFF) | vext << 12;
  r->bit_rate = (r->bit_rate & 0x3FFFF) | brext << 18;
  r->vbv_buffer_size = (r->vbv_buffer_size & 0x3FF) | vbvext << 10;
  r->low_delay = lowdelay;
  r->frame_rate_extension_n = frn;
  r->frame_rate_extension_d = frd;
}

void ParseDisplayExtension(const uint8_t* p, uint32_t n) {
  BitReader br;
  BitReaderInit(&br, p, n);
  StreamProbeInfo* r = g.rec;
  BitReaderGet(&br, 4);
  uint32_t format = BitReaderGet(&br, 3);
  uint32_t cp = 0, tc = 0, mc = 0;
  bool colour = BitReaderGet(&br, 1) != 0;
  if (colour) {
    cp = BitReaderGet(&br, 8);
    tc = BitReaderGet(&br, 8);
    mc = BitReaderGet(&br, 8);
  }
  uint32_t dh = BitReaderGet(&br, 14);
  BitReaderGet(&br, 1);
  uint32_t dv = BitReaderGet(&br, 14);
  if (br.exhausted) return;
  r->video_format = format;
  if (colour) {
    r->colour_primaries = cp;
    r->transfer_characteristics = tc;
    r->matrix_coefficients = mc;
  }
  r->display_horizontal_size = dh;
  r->display_vertical_size = dv;
}

void ExamineSequence(const uint8_t* d, uint32_t s, uint32_t e) {
  if (e - s < 12) return;
  const uint8_t* h = d + s + 4;
  StreamProbeInfo* r = g.rec;
  g.seq_seen = true;
  g.seq_ext = false;
  // Two 12-bit sizes share three bytes: 2D 02 40 gives 720 by 576.
  r->horizontal_size = uint32_t(h[0]) << 4 | h[1] >> 4;
  r->vertical_size = uint32_t(h[1] & 0xF) << 8 | h[2];
  r->aspect_ratio_information = h[3] >> 4;
  r->frame_rate_code = h[3] & 0xF;
  r->bit_rate = uint32_t(h[4]) << 10 | uint32_t(h[5]) << 2 | h[6] >> 6;
  r->vbv_buffer_size = uint32_t(h[6] & 0x1F) << 5 | h[7] >> 3;
  // Counts as MPEG-1 until an extension is found below; a kind already set to 2 is not lowered.
  if (r->video_kind == 0) r->video_kind = 1;
  ProbeFrameRate(r->frame_rate_code, &g.frame_num, &g.frame_den);
  for (uint32_t q = FindStartCode(d, s + 12, e); q < e; q = FindStartCode(d, q + 4, e)) {
    if (q + 4 >= e || d[q + 3] != 0xB5) continue;
    uint32_t id = d[q + 4] >> 4;
    if (id != 1 && id != 2) continue;
    g.seq_ext = true;
    r->video_kind = 2;
    if (id == 1) {
      ParseSequenceExtension(d + q + 4, e - q - 4);
    } else {
      ParseDisplayExtension(d + q + 4, e - q - 4);
    }
  }
  // With an outside time-code source, pictures set only pic_seen_tc; pic_seen waits until a
  // following sequence or GOP header closes the group they were counted in.
  if (g.units_since_gop > 0) g.pic_seen = true;
  if (g.timecode_source == 1 && g.pending_dv != kNoTime) {
    // Needs the frame rate set above, because the conversion divides by it. The time code is used
    // once and belongs to the group that starts here.
    ApplyTimecode(DvTimecodeUnits(static_cast<uint32_t>(g.pending_dv)));
    g.pending_dv = kNoTime;
  }
  g.units_since_gop = 0;
}

void ExamineGop(const uint8_t* d, uint32_t s, uint32_t e) {
  if (!g.seq_seen || e - s < 8) return;
  const uint8_t* h = d + s + 4;
  ++g.gop_count;
  if (g.timecode_source == 0) {
    bool drop = (h[0] & 0x80) != 0;
    uint32_t hours = (h[0] >> 2) & 0x1F;
    uint32_t minutes = (h[0] & 3) << 4 | h[1] >> 4;
    uint32_t seconds = (h[1] & 7) << 3 | h[2] >> 5;
    uint32_t pictures = (h[2] & 0x1F) << 1 | h[3] >> 7;
    int64_t t = GopTimecodeUnits(hours, minutes, seconds, pictures, drop);
    if (g.first_tc == kNoTime) {
      g.first_tc = t;
    } else if (!g.second_pass && g.gop_count > 1) {
      // In the first scan each later GOP must lie after the first time code and at most 1024
      // pictures past it, else the duration falls back to PTS. The tail is exempt, being far from
      // the start by nature.
      if (t <= g.first_tc || t > g.first_tc + 102400) g.discontinuous = true;
    }
    if (t + 100 >= g.last_tc) g.last_tc = t;
  }
  if (g.units_since_gop > 0) g.pic_seen = true;
  // The pictures just counted are moved into the last time before the counter is cleared, or they
  // would be missing from the duration.
  if (g.timecode_source == 2) g.last_tc += g.units_since_gop;
  g.units_since_gop = 0;
  // Temporal references restart with each GOP, so PTS positions from the previous one cannot be
  // compared any more; 0x7FFFFFFF stands for no stamped picture yet.
  g.i_dts = kNoTime;
  g.last_pts = kNoTime;
  g.last_pts_tref = 0x7FFFFFFF;
  g.lead_units = 0;
  g.trail_units = 0;
}

void ExaminePicture(const uint8_t* d, uint32_t s, uint32_t e) {
  if (!g.seq_seen || e - s < 8) return;
  const uint8_t* h = d + s + 4;
  StreamProbeInfo* r = g.rec;
  if (g.timecode_source != 0) {
    g.pic_seen_tc = true;
  } else {
    g.pic_seen = true;
  }
  int tref = int(h[0]) << 2 | h[1] >> 6;
  int type = (h[1] >> 3) & 7;
  r->vbv_delay = uint32_t(h[1] & 7) << 13 | uint32_t(h[2]) << 5 | h[3] >> 3;

  EsBuffer* b = g.vbuf;
  EsTimestampSlot& slot = b->slot[b->read_slot & 1];
  // A time stamp belongs to the first picture that starts at or after its offset. Once used, the
  // slot is emptied and reading switches to the other of the two.
  if (slot.offset != kEsSlotEmpty && int64_t(s) >= slot.offset) {
    if (type == 1 && slot.dts != kNoTime && g.i_dts == kNoTime) g.i_dts = slot.dts;
    if (slot.pts != kNoTime) {
      g.min_pts = std::min(g.min_pts, slot.pts);
      g.max_pts = std::max(g.max_pts, slot.pts);
      g.last_pts = slot.pts;
      g.last_pts_tref = tref;
      g.lead_units = 0;
      g.trail_units = 0;
    }
    slot.offset = kEsSlotEmpty;
    slot.pts = slot.dts = kNoTime;
    b->read_slot ^= 1;
  }

  int64_t units = 100;
  if (g.seq_ext) {
    for (uint32_t q = FindStartCode(d, s + 8, e); q < e; q = FindStartCode(d, q + 4, e)) {
      uint8_t c = d[q + 3];
      // The extensions wanted here come before the first slice, so the search ends there.
      if (c >= 0x01 && c <= 0xAF) break;
      if (c != 0xB5 || q + 8 >= e || (d[q + 4] >> 4) != 8) continue;
      const uint8_t* x = d + q + 4;
      uint32_t structure = x[2] & 3;
      uint32_t tff = x[3] >> 7;
      uint32_t rff = (x[3] >> 1) & 1;
      uint32_t pframe = x[4] >> 7;
      if (!g.pic_ext_recorded) {
        g.pic_ext_recorded = true;
        r->picture_structure = structure;
        r->top_field_first = tff;
        r->repeat_first_field = rff;
        r->progressive_frame = pframe;
      }
      if (structure == 1 || structure == 2) {
        units = 50;
      } else if (structure == 3) {
        uint32_t prog = r->progressive_sequence & 1;
        // The index is progressive sequence * 4 + top field first * 2 + repeat first field. A
        // progressive frame with both flags in an interlaced sequence gives 3: 150 units, or three
        // fields. In a progressive sequence the same flags give 7: the frame is shown three times,
        // 300 units.
        uint32_t e3 = prog * 4 + tff * 2 + ((prog || pframe) ? rff : 0);
        static constexpr int kUnits[8] = {100, 150, 100, 150, 100, 200, 100, 300};
        static constexpr uint32_t kBits[8] = {2, 4, 2, 4, 1, 2, 1, 4};
        units = kUnits[e3];
        if (pframe) g.pulldown_bits |= kBits[e3];
      }
      break;
    }
  }
  g.units_since_gop += units;
  // Counts pictures shown after the last stamped one, and below, those shown before the earliest
  // stamped one; DurationFormula extends the PTS span by both.
  if (tref > g.last_pts_tref && g.last_pts_tref != 0x7FFFFFFF) g.trail_units += units;
  if (g.last_pts != kNoTime && g.last_pts == g.min_pts && tref < g.last_pts_tref) {
    g.lead_units += units;
  }
}

void ExamineUnit(uint32_t s, uint32_t e) {
  const uint8_t* d = g.vbuf->data;
  switch (d[s + 3]) {
    case 0xB3:
      ExamineSequence(d, s, e);
      break;
    case 0xB8:
      ExamineGop(d, s, e);
      break;
    default:
      ExaminePicture(d, s, e);
      break;
  }
}

void DropAll(EsBuffer* b) {
  // The scan offsets refer to the dropped bytes, so they are cleared with them.
  DropEsBufferBytes(b, 0, b->used);
  b->scan_state = 0;
  b->start_pos = 0;
  b->scan_end = 0;
}

}  // namespace

int64_t GopTimecodeUnits(uint32_t hours, uint32_t minutes, uint32_t seconds, uint32_t pictures,
                         bool drop_frame) {
  // Without drop-frame, a 30000/1001 stream numbers 30 pictures to the second, hence 1000: one
  // second is 3000 units. With drop-frame the true rate applies, and one minute is 179820 units.
  int64_t den = (!drop_frame && g.frame_den == 1001) ? 1000 : g.frame_den;
  int64_t secs = (int64_t(hours) * 60 + minutes) * 60 + seconds;
  return secs * g.frame_num * 100 / den + int64_t(pictures) * 100;
}

int64_t DvTimecodeUnits(uint32_t pack) {
  auto bcd = [](uint32_t v, uint32_t tens_mask) { return ((v >> 4) & tens_mask) * 10 + (v & 0xF); };
  uint32_t fb = pack & 0xFF;
  bool drop = (fb & 0x40) != 0;
  uint32_t frames = bcd(fb, 3);
  uint32_t secs = bcd((pack >> 8) & 0xFF, 7);
  uint32_t mins = bcd((pack >> 16) & 0xFF, 7);
  uint32_t hours = bcd((pack >> 24) & 0xFF, 3);
  int64_t den = (!drop && g.frame_den == 1001) ? 1000 : g.frame_den;
  // The pack holds BCD digits with hours in the top byte and frames in the lowest. 0x01020304 at
  // 25 frames per second is 3723 seconds and 4 frames, or 9307900 units. At 50 or 60 the frame
  // number counts pairs, so it is doubled.
  int64_t total = (int64_t(hours) * 60 + mins) * 60 + secs;
  int64_t m = (g.frame_num == 50 || g.frame_num == 60 || g.frame_num == 60000) ? 2 : 1;
  return total * g.frame_num * 100 / den + int64_t(frames) * m * 100;
}

// Held until the next sequence header applies it; a newer pack arriving before then replaces it.
void HandOverDvTimecode(uint32_t pack) { g.pending_dv = pack; }

void ApplyRecordTimecode(int64_t dts, uint32_t pack) {
  if (g.i_dts != kNoTime && dts == g.i_dts) ApplyTimecode(DvTimecodeUnits(pack));
}

ResultCode RunVideoParser(uint32_t start, uint32_t end) {
  EsBuffer* b = g.vbuf;
  bool final = start == end;
  if (!g.second_pass && VideoComplete()) {
    DropAll(b);
    return 1;
  }
  // Without an open unit the buffer holds only unscanned bytes.
  uint32_t p = 0;
  if (b->scan_state == 1) {
    // Resumes where the last call stopped, but not before the end of the open unit's own start
    // code.
    p = std::max<uint32_t>(uint32_t(std::max(b->scan_end, 0)), uint32_t(b->start_pos) + 4);
  }
  for (;;) {
    uint32_t q = FindStartCode(b->data, p, b->used);
    if (q >= b->used) break;
    if (!IsUnitCode(b->data[q + 3])) {
      p = q + 3;
      continue;
    }
    if (b->scan_state == 1) ExamineUnit(uint32_t(b->start_pos), q);
    if (!g.second_pass && VideoComplete()) {
      DropAll(b);
      return 1;
    }
    // The new unit is moved to the front of the buffer, so its start becomes 0 and the scan goes
    // on behind its 4-byte start code.
    DropEsBufferBytes(b, 0, q);
    b->scan_state = 1;
    b->start_pos = 0;
    p = 4;
  }
  // The last 3 bytes may be the beginning of a start code completed by the next packet, so they
  // are kept and scanned again.
  uint32_t tail = b->used > 3 ? b->used - 3 : 0;
  if (b->scan_state != 1) {
    DropEsBufferBytes(b, 0, tail);
    b->scan_end = 0;
  } else {
    b->scan_end = static_cast<int32_t>(std::max(tail, p));
  }
  if (final && b->scan_state == 1) {
    ExamineUnit(uint32_t(b->start_pos), b->used);
    DropAll(b);
  }
  return 1;
}

ResultCode MarkVideoKind(uint32_t kind) {
  // These formats are only recognised. The fields are set as if headers had been seen, which lets
  // the first scan finish without parsing any.
  g.rec->video_kind = kind;
  g.seq_seen = true;
  g.gop_count = std::max(g.gop_count, 2);
  g.pic_seen = true;
  DropAll(g.vbuf);
  return 1;
}

ResultCode RunVideoDispatcher(uint32_t start, uint32_t end) {
  EsBuffer* b = g.vbuf;
  if (g.dispatch == kDispatchMpeg12) return RunVideoParser(start, end);
  if (g.dispatch == kDispatchMpeg4) return MarkVideoKind(3);
  uint32_t p = uint32_t(std::max(b->scan_end, 0));
  for (uint32_t q = FindStartCode(b->data, p, b->used); q < b->used;
       q = FindStartCode(b->data, q + 4, b->used)) {
    uint32_t code = b->data[q + 3];
    if (g.dispatch_seq_seen) {
      // The four codes up to this one decide.
      uint32_t c[3];
      for (int k = 0; k < 3; ++k) {
        int i = g.ring_count - 3 + k;
        c[k] = i >= 0 ? g.start_ring[i % 16] : 0x100;
      }
      // The decision falls on the first start code after a B3. The sequence 00, 20, B3, B6 means
      // MPEG-4, while B3 followed by B5 means MPEG-1/2.
      bool mpeg4 = c[0] < 0x20 && c[1] >= 0x20 && c[1] <= 0x2F && c[2] == 0xB3 && code == 0xB6;
      g.dispatch = mpeg4 ? kDispatchMpeg4 : kDispatchMpeg12;
      // The dispatcher has dropped nothing so far, so the parser starts again from the first
      // buffered byte and still sees the sequence header.
      b->scan_end = 0;
      b->scan_state = 0;
      if (mpeg4) return MarkVideoKind(3);
      return RunVideoParser(0, b->used);
    }
    if (code == 0xB3) g.dispatch_seq_seen = true;
    g.start_ring[g.ring_count % 16] = code;
    ++g.ring_count;
  }
  b->scan_end = static_cast<int32_t>(b->used > 3 ? b->used - 3 : 0);
  (void)end;
  return 1;
}

}  // namespace sp
