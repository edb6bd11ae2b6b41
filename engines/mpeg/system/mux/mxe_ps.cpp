// Program stream output: per-stream set-up and mux rate, the slot clock and
// SCR, the choice of stream per slot under the P-STD model, pack, system,
// PES and padding packets, and the VCD/SVCD opening and closing packs.
#include "system/mux/mxe_ps.h"

#include <algorithm>
#include <cstring>

#include "support/dbg.h"

namespace {

// Writes a program stream slot by slot, deriving the SCR from the slot's byte position and the mux
// rate. Set-up fixes the stream states and that rate, and the first pulls shift all stream times
// onto the slot clock. For each slot the run loop drains decoded bytes from the buffer models,
// chooses a stream and writes its packet, pulling further units on the way, until no pulled bytes
// are pending. The header writers append at m->wpos, and mxe_emit hands over the result.
constexpr int64_t kClockBits = 216000000;

// Covers the six bytes up to the length field and the largest time stamps, but not the 3-byte
// MPEG-2 buffer extension, which is added when due. MPEG-2 video is 6 + 3 + 10 = 19; LPCM is
// audio's 14 plus 7 substream bytes.
int header_size(mxe_kind k, bool mpeg2) {
  switch (k) {
    case mxe_kind_video:
      return mpeg2 ? 19 : 18;
    case mxe_kind_audio:
      return mpeg2 ? 14 : 13;
    case mxe_kind_lpcm:
      return mpeg2 ? 21 : 20;
    case mxe_kind_ac3:
      return mpeg2 ? 18 : 17;
    default:
      return 0;
  }
}

bool is_private(const mxe_ps_stream& s) {
  return s.kind == mxe_kind_lpcm || s.kind == mxe_kind_ac3;
}

// Scale 1 counts 1024-byte units, scale 0 counts 128. 4096 at scale 0 gives 32, written as 0x40
// 0x20; 237568 at scale 1 gives 232, written as 0x60 0xE8.
void write_buffer_field(uint8_t* p, int scale, int32_t size) {
  const uint32_t v = static_cast<uint32_t>(size / (scale ? 1024 : 128)) & 0x1FFF;
  p[0] = static_cast<uint8_t>(0x40 | (scale << 5) | (v >> 8));
  p[1] = static_cast<uint8_t>(v);
}

// The PES header after the length field: h - 6 bytes.
void write_pes_header(mxe_instance* m, mxe_ps_stream& s, int starts, int64_t dts, int64_t pts,
                      int h, int32_t buffer_size) {
  uint8_t* p = m->buffer + m->wpos;
  const int body = h - 6;
  std::memset(p, 0xFF, body);
  // Only video reserves room for a DTS.
  const bool both = starts > 0 && pts != dts && s.kind == mxe_kind_video;
  if (m->mpeg2_present) {
    // Zero means the buffer extension is due. Callers use the same test to add its 3 bytes to h,
    // so the tests must agree.
    const bool ext = s.pstd_countdown == 0;
    p[0] = static_cast<uint8_t>(0x80 | ((m->mpeg2.pes_flags & 0x1F) << 1) |
                                (m->mpeg2.copy_status & 1));
    p[1] = static_cast<uint8_t>((starts > 0 ? (both ? 0xC0 : 0x80) : 0) | (ext ? 0x01 : 0));
    p[2] = static_cast<uint8_t>(h - 9);
    int q = 3;
    if (starts > 0) {
      mxe_write_time_stamp(p + q, both ? 3 : 2, pts);
      q += 5;
      if (both) {
        mxe_write_time_stamp(p + q, 1, dts);
        q += 5;
      }
    }
    if (ext) {
      p[q++] = 0x1E;
      write_buffer_field(p + q, s.buffer_scale, buffer_size);
      q += 2;
      // The decrement below counts this packet too: a repeat of 3 puts the extension in packets 1,
      // 4 and 7, while -1 stays put and leaves it to the first packet.
      s.pstd_countdown = m->mpeg2.pstd_repeat > 0 ? static_cast<int32_t>(m->mpeg2.pstd_repeat) : -1;
    }
  } else {
    const int stamps = starts == 0 ? 1 : both ? 10 : 5;
    // MPEG-1 stuffing precedes the fields, so they are laid against the header's end. Video with
    // only a PTS has 12 - 2 - 5 = 5 stuffing bytes.
    const int stuffing = body - 2 - stamps;
    int q = stuffing;
    write_buffer_field(p + q, s.buffer_scale, buffer_size);
    q += 2;
    if (starts == 0) {
      p[q] = 0x0F;
    } else {
      mxe_write_time_stamp(p + q, both ? 3 : 2, pts);
      if (both) mxe_write_time_stamp(p + q + 5, 1, dts);
    }
  }
  if (s.pstd_countdown > 0) --s.pstd_countdown;
  m->wpos += body;
}

// Averages the headers over the slots until their pattern repeats; *slot returns the bytes those
// slots cover. With 2048-byte packets and slots, one packet per pack and no repeats, MPEG-2 audio
// gets 2048 - 14 - 14 = 2020 per 2048.
int64_t payload_per_slot(const mxe_instance* m, const mxe_ps_stream& s, int64_t* slot) {
  const mxe_params& p = m->params;
  *slot = m->slot_bytes;
  if (s.fixed_payload > 0) return s.fixed_payload;
  int64_t pay = p.packet_bytes - s.header_size - s.packet_reserve;
  if (m->mpeg2_present && m->mpeg2.pstd_repeat > 0) {
    *slot *= m->mpeg2.pstd_repeat;
    pay = pay * m->mpeg2.pstd_repeat - 3;
  }
  pay = pay * p.packets_per_pack - m->pack_header_size;
  *slot *= p.packets_per_pack;
  if (p.packs_per_system_header > 0) {
    pay = pay * p.packs_per_system_header - m->system_header_size;
    *slot *= p.packs_per_system_header;
  }
  return pay;
}

}  // namespace

bool mxe_ps_setup(mxe_instance* m) {
  mxe_params& p = m->params;
  if (p.stream_count > mxe_ps_max_streams) {
    // There are slots for four program-stream states only.
    dbg_printf("\a\a\a exceed max stream ERROR !\n");
    return false;
  }
  if (p.packet_bytes <= 0 || p.packet_bytes > mxe_output_bytes || p.packets_per_pack < 1 ||
      p.packs_per_system_header < 0)
    return false;
  const bool mpeg2 = m->mpeg2_present;
  m->pack_header_size = mpeg2 ? 14 : 12;
  m->system_header_size = m->mode == 3 ? 24 : 12 + 3 * p.stream_count;
  if (m->slot_bytes <= 0) m->slot_bytes = p.packet_bytes;
  int64_t buffers = 0, rates = 0;
  for (int i = 0; i < p.stream_count; ++i) {
    const mxe_stream& e = p.streams[i];
    mxe_ps_stream& s = m->ps[m->ps_count++];
    s.kind = mxe_classify(e.stream_id);
    s.substream = static_cast<uint8_t>(e.stream_id);
    switch (s.kind) {
      case mxe_kind_video:
        s.buffer_size = e.buffer_bytes / 1024 * 1024;
        if (m->mode == 1) s.buffer_size = 47104;
        if (m->mode == 2) s.buffer_size = 235520;
        if (m->mode == 3) s.buffer_size = 237568;
        s.packet_reserve = m->mode >= 1 && m->mode <= 3 ? 0 : e.packet_reserve;
        s.buffer_scale = 1;
        if (!e.pull) s.pull = mxe_pull_video;
        ++m->video_bound;
        break;
      case mxe_kind_audio:
        s.buffer_size = 4096;
        s.packet_reserve = m->mode == 1 ? 20 : 0;
        s.buffer_scale = 0;
        if (!e.pull) s.pull = mxe_pull_audio;
        ++m->audio_bound;
        break;
      case mxe_kind_lpcm:
      case mxe_kind_ac3:
        s.buffer_size = m->mode == 3 ? 4096 : e.buffer_bytes / 1024 * 1024;
        s.packet_reserve = m->mode == 3 ? 0 : e.packet_reserve;
        s.buffer_scale = 1;
        if (!e.pull && s.kind == mxe_kind_lpcm) s.pull = mxe_pull_lpcm;
        m->pub.head.flags |= s.kind == mxe_kind_ac3 ? mxe_has_ac3 : mxe_has_lpcm;
        ++m->audio_bound;
        break;
      default:
        dbg_printf("stream id %02X cannot be carried in a program stream\n", e.stream_id);
        return false;
    }
    // LPCM and AC-3 share private stream 1, so their own id travels as the substream byte ahead of
    // the payload.
    s.start_code = is_private(s) ? 0x1BDu : 0x100u | e.stream_id;
    s.header_size = header_size(s.kind, mpeg2);
    s.time_offset = e.time_offset;
    s.free_space = s.buffer_size;
    s.encoder = e.encoder;
    if (e.pull) s.pull = e.pull;
    if (!e.pull && !e.encoder) return false;  // the built-in pulls run the entry's encoder
    if (!s.pull) return false;                // AC-3 needs the caller's pull
    s.pstd_countdown = mpeg2 ? 0 : -1;
    s.fixed_payload = e.fixed_payload;
    s.bit_rate = e.bit_rate;
    if (s.packet_reserve < 0 || e.bit_rate < 0) return false;
    // Every slot must hold at least one payload byte after the headers, and
    // a fixed payload must fit the smallest slot.
    const int least = p.packet_bytes - m->pack_header_size - m->system_header_size - s.header_size -
                      3 - s.packet_reserve;
    if (least < 1 || s.fixed_payload < 0 || s.fixed_payload > least) return false;
    if (!s.queue.init(128, 0)) return false;
    buffers += s.buffer_size;
    rates += e.bit_rate;
  }
  int64_t rate = 0;
  for (int i = 0; i < m->ps_count; ++i) {
    int64_t slot = 0;
    const int64_t pay = payload_per_slot(m, m->ps[i], &slot);
    if (pay <= 0) return false;
    // Scales the bit rate up by the header overhead, rounding up so that the sum does not fall
    // short: 192000 bit/s at 2020 payload bytes per 2048 becomes 194662.
    rate += ceil_div(static_cast<int64_t>(m->ps[i].bit_rate) * slot, pay);
  }
  if (m->mode == 3) rate += 81920;
  // The mux rate fields count units of 50 bytes/s, or 400 bit/s, so only multiples of 400 are
  // stated exactly.
  rate = ceil_div(rate, 400) * 400;
  if (m->requested_rate > 0) {
    if (rate > m->requested_rate) m->pub.head.flags |= mxe_rate_exceeded;
    rate = ceil_div(m->requested_rate, 400) * 400;
  }
  // The lower limit keeps mux_rate / 400 at 1 or more, because the SCR computation divides by it.
  if (rate < 400 || rate > 0x7FFFFFFF) return false;
  m->pub.mux_rate = static_cast<int32_t>(rate);
  // Time to fill all buffers at the combined stream rate, capped at one second: 4096 bytes at
  // 192000 bit/s take 4096 * 216000000 / 192000 = 4608000 ticks, about 171 ms.
  m->initial_delay =
      rates > 0 ? std::min<int64_t>(ceil_div(buffers * kClockBits, rates), kMxeSecond) : kMxeSecond;
  if (m->mode == 3 && !mxe_dvd_setup(m)) return false;
  return true;
}

int64_t mxe_ps_scr(const mxe_instance* m, int64_t pos) {
  const int64_t r = m->pub.mux_rate / 400;
  // 540000 is 8 * 27000000 / 400, and r / 2 rounds to nearest. Working from the absolute position
  // keeps rounding errors from adding up. At r = 3528, position 2352 gives 360000 ticks.
  return (pos * 540000 + r / 2) / r;
}

void mxe_ps_pull(mxe_instance* m, mxe_ps_stream& s, bool offset) {
  // pending counts pulled but unwritten bytes over all streams; the packet writer subtracts what
  // it takes, and the run loop ends at zero.
  m->pending += mxe_pull_unit(s.cur, s.pull, s.encoder, s.time_offset, offset);
}

void mxe_ps_drain(mxe_instance* m, int64_t scr) {
  for (int i = 0; i < m->ps_count; ++i) {
    mxe_ps_stream& s = m->ps[i];
    // Entries stand in the order written, so the scan stops at the first one not yet due. This
    // relies on a stream's decoding times not going back.
    while (s.queue.count > 0 && s.queue.front().dts <= scr) {
      s.free_space += s.queue.front().bytes;
      s.queue.pop();
    }
  }
}

int mxe_ps_choose(mxe_instance* m, int64_t scr, int room) {
  int best = -1;
  for (int i = 0; i < m->ps_count; ++i) {
    mxe_ps_stream& s = m->ps[i];
    if (s.cur.left <= 0) continue;
    // A unit too short to fill the slot may go only initial_delay ahead of the SCR, a longer one a
    // full second.
    const int64_t limit = scr + (s.cur.left < room ? m->initial_delay : kMxeSecond);
    const int64_t dts = s.cur.au.dts;
    if (dts > limit) continue;
    if (dts <= scr) m->pub.head.flags |= mxe_std_underflow;
    // room still includes PES header bytes, which the model does not charge, so this asks for more
    // space than the payload takes.
    if (s.free_space < room) continue;
    if (best < 0 || dts < m->ps[best].cur.au.dts) best = i;
  }
  return best;
}

void mxe_write_pack_header(mxe_instance* m, int64_t scr) {
  mxe_put32(m, 0x1BA);
  // Splits the 27 MHz time into a 33-bit count of 90 kHz ticks and a remainder: 360100 gives 1200
  // and 100.
  const uint64_t base = static_cast<uint64_t>(scr / 300) & 0x1FFFFFFFFull;
  const uint32_t mr = static_cast<uint32_t>(m->pub.mux_rate / 400) & 0x3FFFFF;
  if (m->mpeg2_present) {
    const uint32_t ext = static_cast<uint32_t>(scr % 300);
    mxe_put8(m, 0x44 | ((base >> 27) & 0x38) | ((base >> 28) & 0x03));
    mxe_put8(m, (base >> 20) & 0xFF);
    mxe_put8(m, ((base >> 12) & 0xF8) | 0x04 | ((base >> 13) & 0x03));
    mxe_put8(m, (base >> 5) & 0xFF);
    mxe_put8(m, ((base << 3) & 0xF8) | 0x04 | ((ext >> 7) & 0x03));
    mxe_put8(m, ((ext << 1) & 0xFE) | 1);
    mxe_put8(m, mr >> 14);
    mxe_put8(m, (mr >> 6) & 0xFF);
    mxe_put8(m, ((mr << 2) & 0xFC) | 0x03);
    mxe_put8(m, 0xF8);
  } else {
    // The stamp writer takes 27 MHz times, so the base is scaled back up; MPEG-1 has no field for
    // the remainder.
    mxe_write_time_stamp(m->buffer + m->wpos, 2, static_cast<int64_t>(base) * 300);
    m->wpos += 5;
    mxe_put8(m, 0x80 | (mr >> 15));
    mxe_put8(m, (mr >> 7) & 0xFF);
    mxe_put8(m, ((mr & 0x7F) << 1) | 1);
  }
}

static void put_rate_bound(mxe_instance* m) {
  const uint32_t rb = static_cast<uint32_t>(m->pub.mux_rate / 400) & 0x3FFFFF;
  mxe_put8(m, 0x80 | (rb >> 15));
  mxe_put8(m, (rb >> 7) & 0xFF);
  mxe_put8(m, ((rb & 0x7F) << 1) | 1);
}

void mxe_write_system_header(mxe_instance* m) {
  const mxe_params& p = m->params;
  mxe_put32(m, 0x1BB);
  mxe_put16(m, static_cast<uint32_t>(6 + 3 * m->ps_count));
  put_rate_bound(m);
  mxe_put8(m, static_cast<uint32_t>(m->audio_bound << 2) | (p.flag[0] ? 2u : 0u) |
                  (p.flag[1] ? 1u : 0u));
  mxe_put8(m, (p.flag[2] ? 0x80u : 0u) | (p.flag[3] ? 0x40u : 0u) | 0x20u |
                  static_cast<uint32_t>(m->video_bound));
  mxe_put8(m, m->mpeg2_present ? 0x7F : 0xFF);
  for (int i = 0; i < m->ps_count; ++i) {
    const mxe_ps_stream& s = m->ps[i];
    mxe_put8(m, s.start_code & 0xFF);
    write_buffer_field(m->buffer + m->wpos, s.buffer_scale, s.buffer_size);
    m->buffer[m->wpos] |= 0x80;  // '11' before the scale
    m->wpos += 2;
  }
}

static void write_stream_system_header(mxe_instance* m, const mxe_ps_stream& s) {
  mxe_put32(m, 0x1BB);
  mxe_put16(m, 9);
  put_rate_bound(m);
  const uint32_t code = s.start_code;
  mxe_put8(m, (code < 0x1E0 ? 1u << 2 : 0u) | 1u);
  mxe_put8(m, 0xE0u | (code >= 0x1E0 ? 1u : 0u));
  mxe_put8(m, 0xFF);
  mxe_put8(m, code & 0xFF);
  write_buffer_field(m->buffer + m->wpos, s.buffer_scale, s.buffer_size);
  m->buffer[m->wpos] |= 0x80;
  m->wpos += 2;
}

// n is the whole packet with its 6 header bytes, so it must be at least 6, or 7 for MPEG-1, which
// needs a byte for the 0x0F that says no time stamps follow.
void mxe_write_padding(mxe_instance* m, int n) {
  mxe_put32(m, 0x1BE);
  mxe_put16(m, static_cast<uint32_t>(n - 6));
  uint8_t* p = m->buffer + m->wpos;
  std::memset(p, 0xFF, n - 6);
  if (!m->mpeg2_present) p[0] = 0x0F;
  m->wpos += n - 6;
}

// The payload is gathered in scratch first, because the header depends on it: the number of unit
// starts, the first one's times and the stuffing. One packet can span several units, each pulled
// when the one before runs out.
void mxe_write_pes_packet(mxe_instance* m, int index, int room, int64_t scr) {
  mxe_ps_stream& s = m->ps[index];
  int h = s.header_size + (s.pstd_countdown == 0 ? 3 : 0);
  int P = room - h;
  int spare = 0;
  if (s.fixed_payload > 0 && s.fixed_payload < P) {
    spare = P - s.fixed_payload;
    P = s.fixed_payload;
  }
  int starts = 0, first_pos = 0;
  int64_t first_pts = 0, first_dts = 0;
  uint8_t first_flags = 0;
  // Copied now, since a pull inside the loop overwrites the unit.
  uint8_t priv[3] = {s.cur.au.private_header[0], s.cur.au.private_header[1],
                     s.cur.au.private_header[2]};
  int written = 0;
  uint8_t* scratch = m->scratch;
  while (P > 0 && s.cur.left > 0) {
    const int n = std::min(s.cur.left, P);
    mxe_access_unit& au = s.cur.au;
    // start_offset shrinks with each piece written and is negative once the start has gone out, so
    // a split unit is counted in one packet only.
    if (au.start_offset >= 0 && au.start_offset < n) {
      if (starts == 0) {
        first_pts = au.pts;
        first_dts = au.dts;
        first_flags = au.flags;
        first_pos = written + au.start_offset;
        if (m->mode == 3) mxe_dvd_unit_started(m, index, au);
      }
      ++starts;
    }
    std::memcpy(scratch + written, s.cur.pos, n);
    written += n;
    s.cur.pos += n;
    s.cur.left -= n;
    au.start_offset -= n;
    P -= n;
    m->pending -= n;
    s.free_space -= n;
    // Pieces with the same decoding time share one model entry, which mxe_ps_drain frees as a
    // whole.
    if (s.queue.count > 0 && s.queue.back().dts == au.dts)
      s.queue.back().bytes += n;
    else if (!s.queue.push({n, au.dts}))
      m->pub.head.flags |= mxe_model_lost;
    if (s.cur.left == 0) {
      // The hook is given the finished unit, so it must run before the pull replaces it.
      if (m->mode == 3) mxe_dvd_unit_done(m, index, au);
      mxe_ps_pull(m, s, true);
      // A unit due more than a second after the SCR stays in the cursor for a later packet, as in
      // mxe_ps_choose.
      if (s.cur.left == 0 || s.cur.au.dts > scr + kMxeSecond) break;
      if (m->mode == 3 && mxe_dvd_close_wanted(m, index)) break;
    }
  }
  int left = P + spare;
  int stuff = 0;
  // A gap of 1 to 7 bytes becomes header stuffing instead of a padding packet. With room 2034, h
  // 14 and 2015 bytes gathered, 5 are left, h becomes 19 and the packet still fills 2034.
  if (left > 0 && left < 8) {
    stuff = left;
    left = 0;
  }
  h += stuff;
  const int packet = h + written;
  mxe_put32(m, s.start_code);
  mxe_put16(m, static_cast<uint32_t>(packet - 6));
  // Private streams keep their count, because it also goes into the substream header.
  if (!is_private(s) && starts > 0 && (first_flags & mxe_au_no_stamp)) starts = 0;
  if (s.kind == mxe_kind_lpcm) {
    // The last 7 bytes of h are the substream header, so the PES header stops short of them. The
    // pointer counts from its own last byte, past the three private bytes: a unit starting at
    // payload byte 0 gives 4.
    write_pes_header(m, s, starts, first_dts, first_pts, h - 7, 59392);
    mxe_put8(m, s.substream);
    mxe_put8(m, static_cast<uint32_t>(starts));
    mxe_put16(m, starts ? static_cast<uint32_t>(first_pos + 4) : 0u);
    for (uint8_t b : priv) mxe_put8(m, b);
    s.buffer_size = 4096;
  } else if (s.kind == mxe_kind_ac3) {
    write_pes_header(m, s, starts, first_dts, first_pts, h - 4, 59392);
    mxe_put8(m, s.substream);
    mxe_put8(m, static_cast<uint32_t>(starts));
    mxe_put16(m, starts ? static_cast<uint32_t>(first_pos + 1) : 0u);
    s.buffer_size = 4096;
  } else {
    write_pes_header(m, s, starts, first_dts, first_pts, h, s.buffer_size);
  }
  std::memcpy(m->buffer + m->wpos, scratch, written);
  m->wpos += written;
  if (left > 0) mxe_write_padding(m, left);
}

int mxe_write_empty_pes(mxe_instance* m, int index) {
  mxe_ps_stream& s = m->ps[index];
  const int h = s.header_size + (s.pstd_countdown == 0 ? 3 : 0);
  mxe_put32(m, s.start_code);
  mxe_put16(m, static_cast<uint32_t>(h - 6));
  write_pes_header(m, s, 0, 0, 0, h, s.buffer_size);
  return h;
}

static void opening_packs(mxe_instance* m, int64_t* pos) {
  const int64_t r = m->pub.mux_rate / 400;
  if (m->mode == 1) {
    // The clock advances 2352 bytes per pack though fewer are written: 12 + 15 + 2297 = 2324 here,
    // 12 + 15 + 2277 = 2304 for the second.
    mxe_write_pack_header(m, mxe_ps_scr(m, 9));
    write_stream_system_header(m, m->ps[0]);
    mxe_write_padding(m, 2297);
    mxe_emit(m);
    mxe_write_pack_header(m, mxe_ps_scr(m, 2352 + 9));
    write_stream_system_header(m, m->ps[1]);
    mxe_write_padding(m, 2277);
    mxe_emit(m);
    *pos = 4704;
  } else if (m->mode == 2) {
    mxe_write_pack_header(m, 0);
    mxe_write_system_header(m);
    mxe_write_padding(m, 2324 - m->wpos);
    mxe_emit(m);
    for (int k = 1; k <= 3; ++k) {
      // 3764880000 is 3 * 2324 * 540000, so these packs are stamped three pack lengths apart.
      mxe_write_pack_header(m, (k * 3764880000LL + r / 2) / r);
      mxe_write_padding(m, 2310);
      mxe_emit(m);
    }
    *pos = 34860;
  }
}

// Every stream's first unit, and the clock aligned so that the earliest
// decoding time comes the initial buffer delay after the first data slot.
static bool first_pulls(mxe_instance* m, int64_t pos) {
  // Pulled without offsets, because the shift depends on the earliest time among all streams.
  for (int i = 0; i < m->ps_count; ++i) mxe_ps_pull(m, m->ps[i], false);
  if (m->pending == 0) return false;
  bool have = false;
  int64_t least = 0;
  for (int i = 0; i < m->ps_count; ++i) {
    const mxe_ps_stream& s = m->ps[i];
    if (s.cur.left <= 0) continue;
    const int64_t v = s.cur.au.dts + s.time_offset;
    if (!have || v < least) least = v;
    have = true;
  }
  const int64_t r = m->pub.mux_rate / 400;
  // One delta for all streams keeps their relative timing, and adding it to time_offset carries it
  // to later pulls. With pos 0, earliest time 0 and a delay of 4608000, a unit at 5000 moves to
  // 4613000.
  const int64_t delta = (pos * 540000 + r / 2) / r - least + m->initial_delay;
  for (int i = 0; i < m->ps_count; ++i) {
    mxe_ps_stream& s = m->ps[i];
    s.time_offset += delta;
    s.cur.au.pts += s.time_offset;
    s.cur.au.dts += s.time_offset;
    s.cur.au.end_time += s.time_offset;
  }
  return true;
}

bool mxe_ps_first_pulls(mxe_instance* m, int64_t pos) { return first_pulls(m, pos); }

void mxe_ps_run(mxe_instance* m) {
  if (m->mode == 3) {
    mxe_dvd_run(m);
    return;
  }
  const mxe_params& p = m->params;
  int64_t pos = 0;
  opening_packs(m, &pos);
  if (!first_pulls(m, pos)) return;
  const int off = m->mpeg2_present ? 10 : 9;
  int in_pack = 0;  // packets written in the current pack
  int packs = 0;    // packs written
  while (m->pending > 0) {
    const int64_t scr = mxe_ps_scr(m, pos + off);
    mxe_ps_drain(m, scr);
    int room = p.packet_bytes;
    const bool pack = in_pack == 0;
    // The first pack gets a system header, then every packs_per_system_header-th: with 4, packs 0,
    // 4 and 8.
    const bool sys =
        pack && m->mode == 0 &&
        (packs == 0 || (p.packs_per_system_header > 0 && packs % p.packs_per_system_header == 0));
    if (pack) room -= m->pack_header_size;
    if (sys) room -= m->system_header_size;
    const int best = mxe_ps_choose(m, scr, room);
    if (best < 0 && !p.flag[0]) {
      // Nothing is sent but the clock still moves on, so the next packet must open a new pack with
      // its own SCR.
      in_pack = 0;
    } else {
      if (pack) mxe_write_pack_header(m, scr);
      if (sys) mxe_write_system_header(m);
      if (best >= 0)
        mxe_write_pes_packet(m, best, room - m->ps[best].packet_reserve, scr);
      else
        mxe_write_padding(m, room);
      mxe_emit(m);
      if (++in_pack == p.packets_per_pack) {
        in_pack = 0;
        ++packs;
      }
    }
    pos += m->slot_bytes;
  }
  if (m->mode == 0) {
    mxe_put32(m, 0x1B9);
    mxe_emit(m);
    return;
  }
  // VCD and SVCD closing packs: an empty packet of each of the first two
  // streams, padding to the pack size and the end code.
  for (int k = 0; k < 2; ++k) {
    const int64_t scr = mxe_ps_scr(m, pos + off);
    mxe_write_pack_header(m, scr);
    if (m->mode == 2) m->ps[k].pstd_countdown = -1;
    const int h = mxe_write_empty_pes(m, k);
    // With the pack header and the 4-byte end code this makes 12 + 2308 + 4 = 2324 and 2304 bytes
    // in mode 1, and 14 + 2306 + 4 = 2324 in mode 2.
    const int fill = m->mode == 1 ? (k == 0 ? 2308 : 2288) - h : 2306 - h;
    mxe_write_padding(m, fill);
    mxe_put32(m, 0x1B9);
    mxe_emit(m);
    pos += m->slot_bytes;
  }
}

void mxe_ps_release(mxe_instance* m) {
  for (int i = 0; i < m->ps_count; ++i) m->ps[i].queue.release();
  if (m->mode == 3) mxe_dvd_release(m);
}
