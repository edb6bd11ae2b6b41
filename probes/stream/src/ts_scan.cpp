// Transport streams of 188-byte packets, or of 192-byte packets behind a
// 4-byte prefix: PAT, the first program's PMT, and whole PES packets of the
// followed PIDs.
#include <cstring>
#include <initializer_list>

#include "file_cursor.h"
#include "parsers.h"
#include "probe_state.h"
#include "scanners.h"

namespace sp {

namespace {

// Takes a transport stream one packet per step and routes each by its PID. The PAT yields the
// PMT's PID, and the PMT yields the PIDs and stream types of one video, one audio and two kinds of
// time-code stream. Payload is gathered per PID until the next unit start, then parsed as a whole
// PES packet and passed to the video or audio parser through the elementary-stream buffers.
// Packets of a PID not yet known are skipped, so the file is rewound once if the video PID was
// learned late. At the end of the data the pending video and audio packets are parsed too.
constexpr uint32_t kTsPacket = 188;

uint32_t Pid(const uint8_t* p) { return (uint32_t(p[1] & 0x1F) << 8) | p[2]; }
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

ResultCode EndOfData() {
  if (g.rec->flags & (kProbeHasVideo | kProbeHasAudio)) return 0;
  return SetErrorEndOfInput();
}

// Picture records of the record PID carry a DTS and a time code per picture.
ResultCode ParseRecordPes(ByteBuffer* buf, bool final) {
  const uint8_t* d = buf->data;
  uint32_t used = buf->used;
  if (used < 6 || d[0] != 0 || d[1] != 0 || d[2] != 1) return SetErrorBadStream();
  // A length of 0 means unbounded, so all gathered bytes count. Otherwise the gathered size must
  // be exactly the length plus the 6 header bytes.
  uint32_t n = uint32_t(d[4]) << 8 | d[5];
  if (n == 0) n = used - 6;
  if (used > n + 6) return SetErrorBadStream();
  if (used < n + 6) return final ? SetErrorEndOfInput() : SetErrorBadStream();
  bool have_dts = false, have_tc = false;
  int64_t dts = 0;
  uint32_t tc = 0;
  for (uint32_t p = 6; p < used;) {
    // An item without bit 0x40 is 5 bytes long; one with it gives the count of its remaining bytes
    // in its second byte.
    if (!(d[p] & 0x40)) {
      p += 5;
      continue;
    }
    if (p + 2 > used) break;
    uint32_t len = 2u + d[p + 1];
    // An item that runs past the packet is damaged: the walk ends there.
    if (p + len > used) break;
    const uint8_t* rec = d + p;
    if ((rec[0] & 0x7F) == 0x44 && len >= 15) {
      // The 33-bit DTS is stored low byte first, with bit 32 in byte 14: four zero bytes followed
      // by a 1 give 4294967296.
      dts = int64_t(Le32(rec + 10)) | int64_t(rec[14] & 1) << 32;
      have_dts = true;
      if (len >= 35 && (rec[30] & 1)) {
        tc = Le32(rec + 31);
        have_tc = true;
      }
    }
    p += len;
  }
  if (have_dts && have_tc) ApplyRecordTimecode(dts, tc);
  return 1;
}

ResultCode ParsePes(ByteBuffer* buf, bool final) {
  if (buf == g.ts.record_pes) return ParseRecordPes(buf, final);
  const uint8_t* d = buf->data;
  uint32_t used = buf->used;
  if (used < 3 || d[0] != 0 || d[1] != 0 || d[2] != 1) return SetErrorBadStream();
  // The header is 9 bytes plus the optional part counted in d[8], so a count of 10 puts the
  // payload at 19. A packet cut off by the end of the file is an ordinary end, while a short one
  // in mid-stream is a bad stream.
  if (used <= 8 || used < d[8] + 9u) return final ? EndOfData() : SetErrorBadStream();
  StreamProbeInfo* r = g.rec;
  r->flags |= kProbeTransport;
  r->ps_flags = 6;
  int64_t pts, dts;
  ReadPesPtsDts(d, used, &pts, &dts);
  uint32_t hdr = d[8] + 9u;
  const uint8_t* pay = d + hdr;
  uint32_t n = used - hdr;
  uint8_t sid = d[3];
  bool video = buf == g.ts.video_pes;
  EsBuffer* es = video ? g.vbuf : g.abuf;
  if (video) {
    r->flags |= kProbeHasVideo;
    r->stream_ids = (r->stream_ids & 0x00FFFFFF) | uint32_t(sid) << 24;
  } else {
    r->flags |= kProbeHasAudio;
    r->stream_ids = (r->stream_ids & 0xFFFF00FF) | uint32_t(sid) << 8;
  }
  uint32_t from = es->used;
  if (n > 0 && AppendEsBuffer(es, n, pay, pts, dts) != 1) return GetJobResult();
  uint32_t to = es->used;
  ResultCode rc = 1;
  switch (buf->tag) {
    case 1:
    case 2:
      // The PMT's stream type settles the format, so the start-code dispatcher is bypassed;
      // FinishParsers also looks at this value to flush the right parser.
      g.dispatch = kDispatchMpeg12;
      rc = RunVideoParser(from, to);
      break;
    case 16:
      g.dispatch = kDispatchMpeg4;
      rc = MarkVideoKind(3);
      break;
    case 27:
      rc = MarkVideoKind(4);
      break;
    case 3:
    case 4:
      g.audio_parser = kAudioMpeg;
      rc = RunAudioParser(from, to);
      break;
    case 15:
      g.audio_parser = kAudioAdts;
      rc = RunAudioParser(from, to);
      break;
    case 17:
      rc = MarkAudioKind(3);
      break;
    case 128:
      if (n >= 4) {
        rc = ReadTsLpcmHeader(pay);
      } else {
        DropEsBufferBytes(es, 0, es->used);
      }
      break;
    case 129:
      g.audio_parser = kAudioAc3;
      rc = RunAudioParser(from, to);
      break;
    default:
      DropEsBufferBytes(es, 0, es->used);
      break;
  }
  return rc == 1 ? 1 : GetJobResult();
}

void HandlePat(const uint8_t* pay, uint32_t n) {
  if (n < 4 || pay[1] != 0) return;
  uint32_t section = (uint32_t(pay[2] & 0xF) << 8) | pay[3];
  if (section <= 12) return;
  // The section length counts 5 more header bytes and a 4-byte CRC besides the 4-byte entries: 13
  // gives one entry, 17 gives two.
  uint32_t entries = (section - 9) / 4;
  // The section may claim more entries than the packet holds.
  uint32_t room = n > 9 ? (n - 9) / 4 : 0;
  if (entries > room) entries = room;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t* e = pay + 9 + 4 * i;
    uint32_t program = uint32_t(e[0]) << 8 | e[1];
    uint32_t pid = (uint32_t(e[2] & 0x1F) << 8) | e[3];
    if (program == 0) {
      g.ts.network_pid = pid;
    } else if (g.ts.pmt_pid == kUnknownId) {
      g.ts.pmt_pid = pid;
      g.rec->ts_pmt_pcr_pid = (g.rec->ts_pmt_pcr_pid & 0xFFFF) | pid << 16;
    }
  }
}

// Returns true when the file was rewound to read the packets before the PMT.
bool HandlePmt(const uint8_t* pay, uint32_t n, ResultCode* rc) {
  *rc = 1;
  if (n < 13 || pay[1] != 2) return false;
  uint32_t section = (uint32_t(pay[2] & 0xF) << 8) | pay[3];
  uint32_t pcr = (uint32_t(pay[9] & 0x1F) << 8) | pay[10];
  uint32_t info = (uint32_t(pay[11] & 0xF) << 8) | pay[12];
  StreamProbeInfo* r = g.rec;
  r->ts_pmt_pcr_pid = (r->ts_pmt_pcr_pid & 0xFFFF0000) | pcr;
  g.ts.pcr_pid = pcr;
  bool made_video_known = false;
  // The section length includes 9 fixed bytes, the 4-byte CRC and the program descriptors. A
  // length of 23 without descriptors leaves 10, two bare entries; the signed type lets a too small
  // length end the walk at once.
  int64_t left = int64_t(section) - 13 - info;
  uint64_t pos = 13 + uint64_t(info);
  // Entries are walked by the section's lengths but never past the packet.
  while (left >= 5 && pos + 5 <= n) {
    const uint8_t* e = pay + pos;
    uint32_t type = e[0];
    uint32_t pid = (uint32_t(e[1] & 0x1F) << 8) | e[2];
    uint32_t es_info = (uint32_t(e[3] & 0xF) << 8) | e[4];
    // The first stream of each kind wins. Its type is kept as the buffer's tag, by which ParsePes
    // later chooses the parser.
    if ((type == 1 || type == 2 || type == 16 || type == 27) && g.ts.video_pid == kUnknownId) {
      g.ts.video_pid = pid;
      g.ts.video_pes->tag = static_cast<uint8_t>(type);
      r->ts_av_pid = (r->ts_av_pid & 0xFFFF) | pid << 16;
      made_video_known = true;
    } else if ((type == 3 || type == 4 || type == 15 || type == 17 || type == 128 || type == 129) &&
               g.ts.audio_pid == kUnknownId) {
      g.ts.audio_pid = pid;
      g.ts.audio_pes->tag = static_cast<uint8_t>(type);
      r->ts_av_pid = (r->ts_av_pid & 0xFFFF0000) | pid;
    } else if (type == 0xA1 && g.ts.record_pid == kUnknownId) {
      g.ts.record_pid = pid;
      g.ts.record_pes->tag = static_cast<uint8_t>(type);
      g.timecode_source = 2;
    } else if (type == 0xA2 && g.ts.dv_pid == kUnknownId) {
      g.ts.dv_pid = pid;
      g.timecode_source = 1;
    }
    left -= 5 + int64_t(es_info);
    pos += 5 + uint64_t(es_info);
  }
  // Video packets before the PMT were skipped while their PID was unknown, so the file is read
  // again from the start. The video PID is learned only once, which limits this to one rewind;
  // with the PMT among the first two packets there is too little to recover.
  if (!g.second_pass && made_video_known && g.ts.packet_counter > 2) {
    if (SeekFile(g.file, 0, 0) < 0) {
      *rc = GetJobResult();
      return false;
    }
    g.ts.packet_counter = 0;
    return true;
  }
  return false;
}

void HandleDvPacks(const uint8_t* pkt) {
  if (!(pkt[3] & 0x20)) return;
  uint32_t afl = pkt[4];
  if (afl == 0 || afl > 183) return;
  uint32_t end = 5 + afl;
  uint8_t flags = pkt[5];
  if (!(flags & 0x02)) return;
  // The private data follows the optional PCR, OPCR and splice countdown. With flags 0x12 only the
  // PCR is present, so its length byte is at 12.
  uint32_t pos = 6;
  if (flags & 0x10) pos += 6;
  if (flags & 0x08) pos += 6;
  if (flags & 0x04) pos += 1;
  if (pos >= end) return;
  uint32_t len = pkt[pos];
  if (pos + 1 + len > end) return;
  if (len <= 9 || std::memcmp(pkt + pos + 1, "DVPK", 4) != 0) return;
  // The length covers the 4-byte mark, one more byte and packs of 5 bytes: 10 holds one pack, 15
  // two. If several packs carry a time code, the last one is used.
  uint32_t count = (len - 5) / 5;
  bool found = false;
  uint32_t tc = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* pack = pkt + pos + 6 + 5 * i;
    if (pack[0] == 0x13) {
      tc = Le32(pack + 1);
      found = true;
    }
  }
  if (found) HandOverDvTimecode(tc);
}

ResultCode AssemblePes(ByteBuffer* buf, const uint8_t* pkt, const uint8_t* pay, uint32_t n) {
  if (pkt[1] & 0x40) {
    if (buf->used > 0) {
      ResultCode rc = ParsePes(buf, false);
      // Emptied before the result is tested, so a packet that failed is not parsed a second time.
      buf->used = 0;
      if (rc != 1) return GetJobResult();
    }
    buf->unit_count++;
  }
  // Until a unit start has been counted, payload is dropped. This keeps the buffer starting at a
  // PES header when reading begins in the middle of a packet, as after a seek.
  if (buf->unit_count > 0 && n > 0) {
    if (GrowByteBuffer(buf, n, kPesAssemblyStep) != 1) return GetJobResult();
    std::memcpy(buf->data + buf->used, pay, n);
    buf->used += n;
  }
  return 1;
}

ResultCode FinishPending() {
  for (ByteBuffer* buf : {g.ts.video_pes, g.ts.audio_pes}) {
    if (buf->used == 0) continue;
    ResultCode rc = ParsePes(buf, true);
    buf->used = 0;
    // A result of 0 is only a packet cut short by the end of the file, so the other buffer still
    // gets its turn.
    if (rc < 0) return GetJobResult();
  }
  return EndOfData();
}

}  // namespace

void RunPacketSizeTest() {
  g.packet_test_done = true;
  uint32_t n = Buffered(g.file);
  const uint8_t* d = BufferedBytes(g.file);
  // Five packets of 188 bytes make 940, which also covers the fifth sync byte of the 192-byte
  // layout at 772. The test only looks at buffered bytes and consumes nothing.
  if (n < 940) return;
  auto syncs = [&](uint32_t first, uint32_t step) {
    for (int i = 0; i < 5; ++i) {
      if (d[first + i * step] != 0x47) return false;
    }
    return true;
  };
  if (syncs(0, 188)) {
    g.is_transport = true;
  } else if (syncs(4, 192)) {
    g.is_transport = true;
    g.ts.prefixed = true;
    g.ts.packet_size = 192;
  }
  g.ts.transport = g.is_transport;
}

ResultCode TransportStreamStep() {
  SegmentedFile* f = g.file;
  for (;;) {
    uint8_t local[192];
    const uint8_t* raw;
    uint32_t size = g.ts.packet_size;
    if (Buffered(f) >= size) {
      raw = BufferedBytes(f);
      Consume(f, size);
    } else {
      if (ReadFileBytes(f, local, size) != size) return FinishPending();
      raw = local;
    }
    const uint8_t* pkt = g.ts.prefixed ? raw + 4 : raw;
    g.ts.packet_counter++;
    // A packet without the sync byte is skipped whole; the next step stays on the same packet
    // grid.
    if (pkt[0] != 0x47) return 1;

    uint32_t start = 4, n = 184;
    if (pkt[3] & 0x20) {
      uint32_t afl = pkt[4];
      // A length above 183 is damage: such a packet carries no payload.
      if (afl > 183) {
        start = kTsPacket;
        n = 0;
      } else {
        // An adaptation field of 7 bytes puts the payload at 12 with 176 bytes left; one of 183
        // leaves none.
        start = 5 + afl;
        n = 183 - afl;
      }
    }
    const uint8_t* pay = pkt + start;
    uint32_t pid = Pid(pkt);
    bool pusi = (pkt[1] & 0x40) != 0;

    if (pid == g.ts.pat_pid) {
      if (pusi) HandlePat(pay, n);
      return 1;
    }
    if (pid == g.ts.pmt_pid) {
      if (!pusi) return 1;
      ResultCode rc;
      if (HandlePmt(pay, n, &rc)) continue;
      return rc;
    }
    ByteBuffer* buf = nullptr;
    if (pid == g.ts.video_pid) {
      buf = g.ts.video_pes;
    } else if (pid == g.ts.audio_pid) {
      buf = g.ts.audio_pes;
    } else if (pid == g.ts.record_pid) {
      buf = g.ts.record_pes;
    }
    if (buf) {
      return AssemblePes(buf, pkt, pay, n);
    }
    if (pid == g.ts.dv_pid) HandleDvPacks(pkt);
    return 1;
  }
}

ResultCode ResetTransportBuffers() {
  for (ByteBuffer** slot : {&g.ts.video_pes, &g.ts.audio_pes, &g.ts.record_pes}) {
    // HandlePmt stores a tag only while the PID is still unknown, so a PMT met later in the tail
    // would not restore one lost here. On the first call there is no buffer yet and the tag is 0.
    uint8_t tag = *slot ? (*slot)->tag : 0;
    FreeByteBuffer(slot);
    if (CreateByteBuffer(slot) != 1) return GetJobResult();
    (*slot)->tag = tag;
  }
  return 1;
}

}  // namespace sp
