/*
 * Builds small MPEG streams in memory, byte by byte, with picture data that is filler.
 * SyntheticVideo makes one unit per picture with its time stamps, and SyntheticMp2 makes a run of
 * audio frames; either wrapper then walks the pictures in order and deals out the audio in
 * 1152-byte pieces beside them. Both wrappers put pictures and sound through Pes, and the
 * transport one cuts the result into packets with Packetize. Audio left over when the pictures run
 * out is dropped. The tables open a transport stream once and are not repeated.
 */
#include "synthetic_streams.h"

#include <algorithm>
#include <cstring>

#include "probecommon/es_buffer.h"

namespace {

void Put(Bytes& b, std::initializer_list<int> v) {
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
}

// The prefix is set in the high nibble of the first byte before WritePesTimestamp gets the five
// bytes.
void PutTimestamp(Bytes& b, int prefix, int64_t t) {
  b.insert(b.end(), {static_cast<uint8_t>(prefix << 4), 0, 0, 0, 0});
  WritePesTimestamp(&b[b.size() - 5], t);
}

// A negative pts means no time stamps at all, and a negative dts means pts alone. The length field
// has 16 bits, so header and data must stay below 64 KB.
Bytes Pes(uint8_t sid, const uint8_t* data, size_t n, int64_t pts, int64_t dts) {
  Bytes h;
  Put(h, {0, 0, 1, sid, 0, 0, 0x80});
  int flags = pts < 0 ? 0 : dts < 0 ? 0x80 : 0xC0;
  h.push_back(static_cast<uint8_t>(flags));
  h.push_back(static_cast<uint8_t>(flags == 0xC0 ? 10 : flags ? 5 : 0));
  // The prefix tells a reader what follows: 2 for a lone PTS, 3 for a PTS with a DTS behind it, 1
  // for that DTS.
  if (flags) PutTimestamp(h, flags == 0xC0 ? 3 : 2, pts);
  if (flags == 0xC0) PutTimestamp(h, 1, dts);
  h.insert(h.end(), data, data + n);
  // The length leaves out the first six bytes. For 1152 bytes with a PTS it is 3 + 5 + 1152 =
  // 1160, stored as 0x04 0x88.
  size_t len = h.size() - 6;
  h[4] = static_cast<uint8_t>(len >> 8);
  h[5] = static_cast<uint8_t>(len);
  return h;
}

// Packets of one PES on pid; the last is padded by an adaptation field.
void Packetize(Bytes& out, uint16_t pid, const Bytes& pes, int& cc) {
  size_t pos = 0;
  bool first = true;
  while (pos < pes.size()) {
    size_t left = pes.size() - pos;
    size_t take = std::min<size_t>(left, 184);
    uint8_t pkt[188];
    std::memset(pkt, 0xFF, sizeof pkt);
    pkt[0] = 0x47;
    // The start flag 0x40 marks the packet in which a PES begins.
    pkt[1] = static_cast<uint8_t>((first ? 0x40 : 0) | (pid >> 8));
    pkt[2] = static_cast<uint8_t>(pid);
    size_t hdr = 4;
    if (take < 184) {
      pkt[3] = static_cast<uint8_t>(0x30 | (cc & 15));
      // The field's length byte does not count itself. With 100 bytes left afl is 83 and the
      // payload starts at 88, ending at 188; with 183 left afl is 0 and there is no flags byte.
      size_t afl = 183 - take;
      pkt[4] = static_cast<uint8_t>(afl);
      if (afl > 0) pkt[5] = 0;
      hdr = 5 + afl;
    } else {
      pkt[3] = static_cast<uint8_t>(0x10 | (cc & 15));
    }
    std::memcpy(pkt + hdr, pes.data() + pos, take);
    out.insert(out.end(), pkt, pkt + 188);
    pos += take;
    first = false;
    // The caller owns the counter, so it runs on from one PES to the next on the same PID; the low
    // four bits are what gets written.
    ++cc;
  }
}

// The section has to fit in the 183 bytes behind the pointer field, since it is not split. The
// 0xFF fill serves as stuffing after it.
void PsiPacket(Bytes& out, uint16_t pid, const Bytes& section) {
  uint8_t pkt[188];
  std::memset(pkt, 0xFF, sizeof pkt);
  pkt[0] = 0x47;
  pkt[1] = static_cast<uint8_t>(0x40 | (pid >> 8));
  pkt[2] = static_cast<uint8_t>(pid);
  pkt[3] = 0x10;
  pkt[4] = 0;  // pointer field
  std::memcpy(pkt + 5, section.data(), section.size());
  out.insert(out.end(), pkt, pkt + 188);
}

Bytes Section(uint8_t table_id, uint16_t ext, const Bytes& body) {
  Bytes s;
  // A four-byte body gives 13, and the whole section is 16 bytes with the three in front.
  size_t len = body.size() + 5 + 4;  // header after length, body, CRC
  Put(s, {table_id, 0xB0 | int(len >> 8), int(len & 0xFF), ext >> 8, ext & 0xFF, 0xC1, 0, 0});
  s.insert(s.end(), body.begin(), body.end());
  Put(s, {0, 0, 0, 0});  // the probe does not check the CRC
  return s;
}

uint8_t Bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

}  // namespace

// gop must not be zero, as it divides the picture number.
std::vector<VideoUnit> SyntheticVideo(int frames, int gop, const VideoOptions& o) {
  std::vector<VideoUnit> units;
  for (int i = 0; i < frames; ++i) {
    Bytes b;
    if (i % gop == 0) {
      // Sequence header: 720x576, 4:3, 25 frame/s, 15 Mbit/s (37500 units).
      Put(b, {0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, 0x20 | o.frame_rate_code, 0x24, 0x9F, 0x23, 0x80});
      // Sequence extension: MP@ML, interlaced, 4:2:0.
      Put(b, {0, 0, 1, 0xB5, 0x14, 0x82, 0x00, 0x01, 0x00, 0x00});
      // GOP header with the time code of frame i.
      // drop(1) hours(5) minutes(6) marker(1) seconds(6) pictures(6): 25 bits.
      int rate = o.film ? 30 : 25;
      // Picture 12 of a film starts at displayed frame 15.
      int shown = o.film ? i * 5 / 4 : i;  // 3:2 shows four pictures as five frames
      int secs = shown / rate, pics = shown % rate;
      if (o.frozen_timecode) secs = pics = 0;
      // Hours stay zero and minutes are not wrapped, so the sequence has to stay under an hour.
      // Picture 36 at 25 frame/s is 1 second and 11 pictures: 4096 + 64 + 11 = 4171.
      uint32_t v =
          (uint32_t(secs / 60) << 13) | (1u << 12) | (uint32_t(secs % 60) << 6) | uint32_t(pics);
      uint32_t w = v << 7;  // then closed_gop, broken_link, 5 zero bits
      Put(b, {0, 0, 1, 0xB8, int(w >> 24), int((w >> 16) & 0xFF), int((w >> 8) & 0xFF),
              int(w & 0xFF)});
    }
    int tref = i % gop;
    int type = tref == 0 ? 1 : 2;
    // Picture header: temporal_reference(10), type(3), vbv_delay(16) = 0xFFFF.
    uint32_t ph = uint32_t(tref) << 22 | uint32_t(type) << 19 | 0xFFFFu << 3;
    Put(b, {0, 0, 1, 0x00, int(ph >> 24), int((ph >> 16) & 0xFF), int((ph >> 8) & 0xFF),
            int(ph & 0xFF)});
    // Picture coding extension: frame picture, top field first, progressive_frame 0.
    int tff = 1, rff = 0, pframe = 0;
    if (o.film) {
      // Four pictures last 3, 2, 3 and 2 fields, five frames in all. After a three-field picture
      // the next one starts on the other field.
      static const int kTff[4] = {1, 0, 0, 1}, kRff[4] = {1, 0, 1, 0};
      tff = kTff[i % 4];
      rff = kRff[i % 4];
      pframe = 1;
    }
    Put(b, {0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF3, tff << 7 | rff << 1, pframe << 7});
    // One slice of filler.
    Put(b, {0, 0, 1, 0x01});
    // Filler without zero bytes cannot imitate a start code.
    b.insert(b.end(), 200, 0x55);
    // 3600 ticks of 90 kHz are 1/25 second. Starting at 90000 keeps the first dts at 86400, clear
    // of the negative values Pes takes as absent.
    int64_t pts = 90000 + int64_t(i) * 3600;
    units.push_back({b, pts, pts - 3600});
  }
  return units;
}

// At 192 kbit/s and 48 kHz a frame is 144 * 192000 / 48000 = 576 bytes: four of header and 572
// zeros.
Bytes SyntheticMp2(int frames) {
  Bytes b;
  for (int i = 0; i < frames; ++i) {
    Put(b, {0xFF, 0xFD, 0xA4, 0x04});
    b.insert(b.end(), 572, 0);
  }
  return b;
}

Bytes WrapProgramStream(const std::vector<VideoUnit>& video, const Bytes& audio) {
  Bytes out;
  size_t apos = 0;
  for (size_t i = 0; i < video.size(); ++i) {
    // MPEG-2 pack header, no stuffing.
    Put(out, {0, 0, 1, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8});
    Bytes v = Pes(0xE0, video[i].bytes.data(), video[i].bytes.size(), video[i].pts, video[i].dts);
    out.insert(out.end(), v.begin(), v.end());
    // Two audio frames go with each picture until they run out: 60 frames last for 30 pictures.
    size_t take = std::min<size_t>(1152, audio.size() - apos);
    if (take > 0) {
      Bytes a = Pes(0xC0, audio.data() + apos, take, video[i].pts, -1);
      out.insert(out.end(), a.begin(), a.end());
      apos += take;
    }
  }
  Put(out, {0, 0, 1, 0xB9});
  return out;
}

Bytes WrapTransportStream(const std::vector<VideoUnit>& video, const Bytes& audio,
                          const TsExtras& extras, bool m2ts) {
  Bytes out;
  PsiPacket(out, 0, Section(0, 1, {0, 1, 0xE0 | (kSynthPmtPid >> 8), kSynthPmtPid & 0xFF}));
  // The table body opens with the video PID as clock PID and an empty descriptor list; the stream
  // entries are appended before Section measures it.
  Bytes pmt = {0xE0 | (kSynthVideoPid >> 8), kSynthVideoPid & 0xFF, 0xF0, 0};
  auto entry = [&](uint8_t type, uint16_t pid) {
    Put(pmt, {type, 0xE0 | (pid >> 8), pid & 0xFF, 0xF0, 0});
  };
  entry(2, kSynthVideoPid);
  entry(3, kSynthAudioPid);
  if (extras.dv_packs) entry(0xA2, extras.dv_pid);
  if (extras.picture_records) entry(0xA1, extras.record_pid);
  PsiPacket(out, kSynthPmtPid, Section(2, 1, pmt));

  // Each PID needs a continuity counter of its own.
  int vcc = 0, acc = 0, rcc = 0;
  size_t apos = 0;
  for (size_t i = 0; i < video.size(); ++i) {
    if (extras.dv_packs && i % 12 == 0) {
      // DV time-code pack in the private data of an adaptation field.
      uint8_t pkt[188];
      std::memset(pkt, 0xFF, sizeof pkt);
      pkt[0] = 0x47;
      pkt[1] = static_cast<uint8_t>(extras.dv_pid >> 8);
      pkt[2] = static_cast<uint8_t>(extras.dv_pid);
      // Adaptation field without payload, for which the continuity counter does not advance, so it
      // stays 0.
      pkt[3] = 0x20;
      pkt[4] = 183;
      pkt[5] = 0x02;
      int secs = int(i) / 25, frames = int(i) % 25;
      // The leading 15 counts the private bytes after it. Minutes and hours are fixed at zero,
      // which suits streams under a minute.
      const uint8_t priv[] = {15,        'D', 'V', 'P',  'K', 0, 0x13, Bcd(frames),
                              Bcd(secs), 0,   0,   0x62, 0,   0, 0,    0};
      std::memcpy(pkt + 6, priv, sizeof priv);
      out.insert(out.end(), pkt, pkt + 188);
    }
    if (extras.picture_records) {
      Bytes rec(35, 0);
      rec[0] = 0x44;
      rec[1] = 33;
      int64_t dts = video[i].dts;
      // The low 32 bits go in least significant byte first, 86400 as 80 51 01 00 in hex, and bit
      // 32 follows in a byte of its own.
      for (int k = 0; k < 4; ++k) rec[10 + k] = static_cast<uint8_t>(dts >> (8 * k));
      rec[14] = static_cast<uint8_t>((dts >> 32) & 1);
      rec[30] = 1;
      int secs = int(i) / 25, frames = int(i) % 25;
      rec[31] = Bcd(frames);
      rec[32] = Bcd(secs);
      Bytes pes;
      // Stream id 0xBF has no optional PES header, so the record follows the length directly and
      // Pes is not used.
      Put(pes, {0, 0, 1, 0xBF, 0, int(rec.size())});
      pes.insert(pes.end(), rec.begin(), rec.end());
      Packetize(out, extras.record_pid, pes, rcc);
    }
    Packetize(out, kSynthVideoPid,
              Pes(0xE0, video[i].bytes.data(), video[i].bytes.size(), video[i].pts, video[i].dts),
              vcc);
    size_t take = std::min<size_t>(1152, audio.size() - apos);
    if (take > 0) {
      Packetize(out, kSynthAudioPid, Pes(0xC0, audio.data() + apos, take, video[i].pts, -1), acc);
      apos += take;
    }
  }
  if (!m2ts) return out;
  Bytes prefixed;
  // The writers above append whole packets, so the size divides by 188; four zero bytes in front
  // make each packet 192.
  for (size_t p = 0; p < out.size(); p += 188) {
    Put(prefixed, {0, 0, 0, 0});
    prefixed.insert(prefixed.end(), out.begin() + long(p), out.begin() + long(p + 188));
  }
  return prefixed;
}
