// Transport stream output: stream records, packet clock and PCR, the choice
// of the stream for each 188-byte packet under the T-STD model, packet,
// adaptation field and PES header layout, PSI sections with their CRC.
#include <algorithm>
#include <cstring>

#include "support/dbg.h"
#include "system/mux/mxe_builtin.h"
#include "system/mux/mxe_state.h"

namespace {

// Plans and writes a transport stream one 188-byte slot at a time while simulating the receiver's
// buffers to decide what may go out. mxe_ts_setup prepares the streams and the mux rate and has to
// succeed before mxe_ts_run. The run pulls a first unit per stream and aligns the timelines. For
// each slot it then drains the model buffers, picks the eligible stream with the earliest DTS, and
// books the written packet into those same buffers. It runs while m->pending, the unsent video,
// audio and system bytes, is above zero, so tables alone do not keep it going.
constexpr int kTb = 512;
// Room a PES start packet keeps for a header written later, at most.
constexpr int kMaxStartReserve = 64;
constexpr int64_t kClockBits = 216000000;  // 27 MHz ticks x 8 bits

// Bytes a leak of `rate` bit/s moves between t0 and t1, from absolute times
// so that no rounding drifts.
int64_t leak_bytes(int64_t rate, int64_t t0, int64_t t1) {
  if (t1 <= t0 || rate <= 0) return 0;
  // The product needs 128 bits: 360 Mbit/s times one hour of ticks (9.72e10) is about 3.5e19,
  // beyond 64 bits. Each end is rounded down on its own, so adjacent intervals add up to the bytes
  // of the whole span.
  const __int128 a = static_cast<__int128>(rate) * t1 / kClockBits;
  const __int128 b = static_cast<__int128>(rate) * t0 / kClockBits;
  return static_cast<int64_t>(a - b);
}

// Limits for one MPEG-2 profile and level, matched on the sequence's profile_level: peak rate in
// bit/s, largest VBV in bytes, and whether the multiplexing buffer is sized for overhead alone. A
// level without a row makes fill_video_tstd fail and stops the run.
struct video_limits {
  int pli;
  int64_t rmax;
  int32_t vbvmax;
  bool high;
};
const video_limits kVideoLimits[] = {
    {20, 100000000, 1527808, true},  {22, 80000000, 1222656, true}, {68, 80000000, 1222656, true},
    {24, 20000000, 305152, false},   {70, 60000000, 917504, true},  {72, 15000000, 229376, false},
    {88, 15000000, 229376, false},   {74, 4000000, 59392, false},   {130, 300000000, 5898240, true},
    {133, 50000000, 1179648, false},
};

// 270 ticks are 10 microseconds, so f is the five-digit fraction the %05d formats print: 13500000
// ticks give 0 and 50000.
void secs(int64_t v, int* s, int* f) {
  *s = static_cast<int>(v / kMxeSecond);
  *f = static_cast<int>((v % kMxeSecond) / 270);
}

void dump(mxe_instance* m, int64_t t) {
  int s, f;
  secs(t, &s, &f);
  dbg_printf(" %d.%05d  ", s, f);
  dbg_printf("#%6d, System:00,%5d->%5d\n", static_cast<int>(m->packet_count), m->sys_tb_full,
             m->sys_buf_full);
  for (int i = 0; i < m->ts_count; ++i) {
    const mxe_ts_stream& x = m->tss[i];
    if (x.kind == mxe_kind_video) {
      dbg_printf(" Video:%02x, %5d->", x.stream_id & 0xFF, x.tb_full);
      dbg_printf(" %5d/%5d->%5d/%5d", x.mb_full, x.mb_size, x.eb_full, x.eb_size);
    } else if (x.kind == mxe_kind_audio) {
      dbg_printf(" Audio:%02x, %5d->%5d/%5d", x.stream_id & 0xFF, x.tb_full, x.eb_full, x.eb_size);
    }
  }
  dbg_printf("\n");
}

// Derives the video buffer model from the sequence header, so the first unit pulled has to contain
// one. It needs the unit's DTS before any offset, since mxe_ts_run adds time_offset to start_time
// itself.
bool fill_video_tstd(mxe_ts_stream& s) {
  mxe_video_seq seq;
  if (!mxe_parse_sequence(s.cur.au.data, s.cur.au.length, &seq) || seq.bit_rate <= 0) return false;
  int64_t rmax = 0;
  int32_t vbvmax = 0;
  bool high = false;
  if (!seq.mpeg2) {
    rmax = 1856000;
    vbvmax = 40960;
  } else {
    for (const video_limits& l : kVideoLimits)
      if (l.pli == seq.profile_level) {
        rmax = l.rmax;
        vbvmax = l.vbvmax;
        high = l.high;
      }
  }
  // Without limits the transport buffer would never drain and the stream
  // never be sent.
  if (rmax == 0) return false;
  s.rx = rmax / 10 * 12;
  s.eb_size = seq.vbv_bytes + 256;
  // This is the peak rate in bytes per second times 4/750 s. For 15000000 bit/s that is 1875000 *
  // 4 / 750 = 10000 bytes.
  const int32_t overhead = static_cast<int32_t>(rmax / 8 * 4 / 750);
  // High levels drain the multiplexing buffer at 105% of the real bit rate, capped at the peak,
  // and give it no VBV share. The others drain at the peak rate and add whatever the elementary
  // buffer leaves of the level's largest VBV.
  if (high) {
    s.rbx = std::min(seq.bit_rate * 105 / 100, rmax);
    s.mb_size = overhead;
  } else {
    s.rbx = seq.mpeg2 ? rmax : rmax / 10 * 12;
    s.mb_size = overhead + vbvmax - s.eb_size;
  }
  // Time to fill the elementary buffer at the stream's own rate: 229632 bytes at 8000000 bit/s
  // take 6200064 ticks, about 0.23 s.
  s.fill_time = ceil_div(static_cast<int64_t>(s.eb_size) * kClockBits, seq.bit_rate);
  // The start takes the uncapped fill time, so this has to stay above the cap on the next line.
  s.start_time = s.cur.au.dts - s.fill_time;
  if (s.fill_time > kMxeSecond) s.fill_time = kMxeSecond;
  return true;
}

// The unit's length already includes the four CRC bytes. They are left out of the sum and then
// overwritten, high byte first, so whatever the caller put there is lost.
void fill_crc(mxe_ts_stream& s) {
  // The section is written in place: data units are the caller's buffers,
  // which the pull contract leaves writable for this.
  if (s.cur.au.length >= 4 && s.cur.au.data) {
    uint8_t* d = const_cast<uint8_t*>(s.cur.au.data);
    const uint32_t crc = mpeg_crc32(d, s.cur.au.length - 4);
    d[s.cur.au.length - 4] = static_cast<uint8_t>(crc >> 24);
    d[s.cur.au.length - 3] = static_cast<uint8_t>(crc >> 16);
    d[s.cur.au.length - 2] = static_cast<uint8_t>(crc >> 8);
    d[s.cur.au.length - 1] = static_cast<uint8_t>(crc);
  }
}

// Has to agree with the branch in write_packet that subtracts from m->pending; a kind counted on
// one side alone would end the run early or keep it from ending.
bool counts_pending(const mxe_ts_stream& s) {
  return s.kind == mxe_kind_video || s.kind == mxe_kind_audio || s.kind == mxe_kind_system;
}

// Pulls the next unit; its times get the stream's offset when `offset`.
void pull(mxe_instance* m, mxe_ts_stream& s, bool offset) {
  const int32_t length = mxe_pull_unit(s.cur, s.pull, s.encoder, s.time_offset, offset);
  if (counts_pending(s)) m->pending += length;
  s.start_pending = length > 0;
  if (s.kind == mxe_kind_data && length > 0) fill_crc(s);
}

void tb_push(mxe_instance* m, mxe_tb_entry* q, int* count, const mxe_tb_entry& e, uint16_t pid) {
  if (*count == 4) {
    // Cannot happen while the sending rule holds (at most 324 bytes in the
    // buffer before a packet): keep the bytes by merging into the newest.
    dbg_printf("error transport buffer queue overflowed %d to %d!\n", *count, *count + 1);
    for (int i = 0; i < 4; ++i)
      dbg_printf("%d: DTS:%d, tphdr:%d, peshdr:%d, es:%d\n", i, static_cast<int>(q[i].dts / 300),
                 q[i].hdr, q[i].pes, q[i].es);
    // The total stays equal to the full counter, but the merged bytes take on the DTS of the
    // newest entry.
    q[3].hdr += e.hdr;
    q[3].pes += e.pes;
    q[3].es += e.es;
    (void)pid;
    (void)m;
    return;
  }
  q[(*count)++] = e;
}

void note_model(mxe_instance* m, bool kept) {
  if (!kept) m->pub.head.flags |= mxe_model_lost;
}

// Joining bytes of equal DTS keeps one queue entry per access unit, so leak_stream can remove a
// whole unit at its decoding time.
void add_bytes(mxe_instance* m, mxe_ring<mxe_bytes_entry>& q, int32_t bytes, int64_t dts) {
  if (bytes <= 0) return;
  if (q.count > 0 && q.back().dts == dts) {
    q.back().bytes += bytes;
    return;
  }
  note_model(m, q.push({bytes, dts}));
}

// Moves up to n bytes out of a transport buffer, oldest entry first. Header
// bytes vanish; the rest is handed to `pass(pes, es, dts)`.
template <typename F>
void tb_leak(mxe_tb_entry* q, int* count, int32_t* full, int64_t n, F pass) {
  // Bytes leave in packet order: header, PES header, payload. For a packet of 4 + 19 + 165 bytes
  // and n = 100, 4 vanish, 19 and 77 go to pass, and 88 payload bytes stay for the next call.
  while (n > 0 && *count > 0) {
    mxe_tb_entry& e = q[0];
    const int32_t h = static_cast<int32_t>(std::min<int64_t>(n, e.hdr));
    e.hdr -= h;
    n -= h;
    *full -= h;
    const int32_t p = static_cast<int32_t>(std::min<int64_t>(n, e.pes));
    e.pes -= p;
    n -= p;
    const int32_t b = static_cast<int32_t>(std::min<int64_t>(n, e.es));
    e.es -= b;
    n -= b;
    *full -= p + b;
    if (p + b > 0) pass(p, b, e.dts);
    if (e.hdr == 0 && e.pes == 0 && e.es == 0) {
      for (int i = 1; i < *count; ++i) q[i - 1] = q[i];
      --*count;
    }
  }
}

// The multiplexing buffer drains into the elementary buffer at Rbx; at most
// the elementary buffer's free room moves.
void mb_leak(mxe_instance* m, mxe_ts_stream& s, int64_t t0, int64_t t1) {
  int64_t n = leak_bytes(s.rbx, t0, t1);
  while (n > 0 && s.mb.count > 0) {
    mxe_mb_entry& e = s.mb.front();
    // PES header bytes end here: they use up part of the rate but do not enter the elementary
    // buffer, so they need no room there.
    const int32_t p = static_cast<int32_t>(std::min<int64_t>(n, e.pes));
    e.pes -= p;
    n -= p;
    s.mb_full -= p;
    const int32_t room = s.eb_size - s.eb_full;
    const int32_t b = static_cast<int32_t>(
        std::min<int64_t>({n, static_cast<int64_t>(e.es), static_cast<int64_t>(room)}));
    e.es -= b;
    n -= b;
    s.mb_full -= b;
    if (b > 0) {
      add_bytes(m, s.eb, b, e.dts);
      s.eb_full += b;
    }
    if (e.pes == 0 && e.es == 0)
      s.mb.pop();
    else if (b == room)
      break;
  }
}

// Advances one stream's model from t0 to t1. It has to run before eligible looks at the fill
// levels for t1.
void leak_stream(mxe_instance* m, mxe_ts_stream& s, int64_t t0, int64_t t1) {
  const int64_t n = leak_bytes(s.rx, t0, t1);
  if (s.kind == mxe_kind_video) {
    tb_leak(s.tb, &s.tb_count, &s.tb_full, n, [&](int32_t pes, int32_t es, int64_t dts) {
      if (s.mb.count > 0 && s.mb.back().dts == dts) {
        s.mb.back().pes += pes;
        s.mb.back().es += es;
      } else {
        note_model(m, s.mb.push({pes, es, dts}));
      }
      s.mb_full += pes + es;
    });
    int64_t cur = t0;
    // The interval is split at each decoding time, because a unit that leaves makes room for the
    // bytes behind it. With a DTS of 400 between 0 and 1000, the buffer drains up to 400, drops
    // the unit, then drains on to 1000. A DTS already past is handled at cur with a zero-length
    // step.
    while (s.eb.count > 0 && s.eb.front().dts <= t1) {
      const int64_t d = std::max(s.eb.front().dts, cur);
      mb_leak(m, s, cur, d);
      cur = d;
      while (s.eb.count > 0 && s.eb.front().dts <= d) {
        s.eb_full -= s.eb.front().bytes;
        s.eb.pop();
      }
    }
    mb_leak(m, s, cur, t1);
  } else {
    tb_leak(s.tb, &s.tb_count, &s.tb_full, n, [&](int32_t pes, int32_t es, int64_t dts) {
      // Without a multiplexing buffer, PES header bytes stay in the elementary buffer until the
      // unit is decoded.
      add_bytes(m, s.eb, pes + es, dts);
      s.eb_full += pes + es;
    });
    if (s.eb.count > 0 && s.eb.front().dts <= t1) {
      s.eb_full -= s.eb.front().bytes;
      s.eb.pop();
    }
  }
}

// Data and private streams share this one model. Its main buffer has no decoding times and simply
// empties at rsys, stopping at zero.
void leak_system(mxe_instance* m, int64_t t0, int64_t t1) {
  int64_t n = leak_bytes(1000000, t0, t1);
  tb_leak(m->sys_tb, &m->sys_tb_count, &m->sys_tb_full, n,
          [&](int32_t pes, int32_t es, int64_t) { m->sys_buf_full += pes + es; });
  const int64_t out = leak_bytes(m->rsys, t0, t1);
  m->sys_buf_full = static_cast<int32_t>(std::max<int64_t>(0, m->sys_buf_full - out));
}

// write_packet reserves this many bytes and write_pes_header fills them, so the two have to agree.
// The size is 9 fixed bytes plus 5 for a PTS or 10 for PTS and DTS; system units have a start code
// and a length and nothing more.
int pes_header_bytes(const mxe_ts_stream& s) {
  if (s.kind == mxe_kind_system) return 6;
  return s.cur.au.pts != s.cur.au.dts ? 19 : 14;
}

void write_pes_header(mxe_instance* m, const mxe_ts_stream& s) {
  const mxe_access_unit& au = s.cur.au;
  mxe_put32(m, s.start_code);
  const int hdr = pes_header_bytes(s);
  if (s.kind == mxe_kind_system) {
    mxe_put16(m, au.length > 65535 ? 0 : static_cast<uint32_t>(au.length));
    return;
  }
  // The length field counts what follows it. An audio unit of 1152 bytes with equal PTS and DTS
  // gives 1152 + 14 - 6 = 1160. Video writes 0, which the standard allows there for an unbounded
  // packet.
  int64_t len = s.kind == mxe_kind_video ? 0 : au.length + hdr - 6;
  if (len > 65535) len = 0;
  mxe_put16(m, static_cast<uint32_t>(len));
  const uint32_t pes_flags = m->mpeg2_present ? m->mpeg2.pes_flags : 0;
  const uint32_t copy = m->mpeg2_present ? m->mpeg2.copy_status : 0;
  mxe_put8(m, 0x80 | ((pes_flags & 0x1F) << 1) | (copy & 1));
  const bool both = au.pts != au.dts;
  mxe_put8(m, both ? 0xC0 : 0x80);
  mxe_put8(m, both ? 10 : 5);
  mxe_write_time_stamp(m->buffer + m->wpos, both ? 3 : 2, au.pts);
  m->wpos += 5;
  if (both) {
    mxe_write_time_stamp(m->buffer + m->wpos, 1, au.dts);
    m->wpos += 5;
  }
}

void write_null(mxe_instance* m) {
  mxe_put32(m, 0x471FFF10u);
  std::memset(m->buffer + m->wpos, 0xFF, 184);
  m->wpos += 184;
}

// Lays out one packet of exactly 188 bytes: the space is divided first, and any remainder becomes
// adaptation field stuffing. The caller has to have checked eligible for this slot.
void write_packet(mxe_instance* m, int index, int64_t t) {
  mxe_ts_stream& s = m->tss[index];
  const int pkt = m->wpos;
  const bool start = s.start_pending;
  const bool payload = s.cur.left > 0;
  bool pcr = false;
  int priv = 0;  // private data bytes in the adaptation field (L + 1)
  if (s.kind == mxe_kind_private) {
    // The first byte of a private unit is the length of the rest. The 40 used in mode 6 gives priv
    // = 41 and, with no payload, 184 - 43 = 141 stuffing bytes.
    if (s.cur.au.data) priv = s.cur.au.data[0] + 1;
  } else if ((s.kind == mxe_kind_data || start) && s.carries_pcr && t - s.last_pcr > 900000) {
    pcr = true;
    s.last_pcr = t;
  }
  if (start && s.kind == mxe_kind_video) mxe_ts6_video_start(m, index, t);
  int head = 0;
  if (start) head = s.kind == mxe_kind_data ? 1 : pes_header_bytes(s);
  const int fixed = pcr ? 8 : priv ? priv + 2 : 0;
  const int avail = 184 - fixed - head;
  // Kept stuffing: behind the PCR, or behind a length and a flags byte of
  // its own.
  const int keep = start && s.start_reserve > 0 ? s.start_reserve + (fixed > 0 ? 0 : 2) : 0;
  const int take = payload ? std::min(s.cur.left, avail - keep) : 0;
  const int n = avail - take;
  const bool adapt = fixed > 0 || n > 0;
  const int afc = (adapt ? 2 : 0) | (payload ? 1 : 0);
  mxe_put8(m, 0x47);
  mxe_put16(m, (start ? 0x4000u : 0u) | (s.pid & 0x1FFFu));
  mxe_put8(m, static_cast<uint32_t>(afc << 4) | (s.cc & 15u));
  // The continuity counter moves on for packets with payload alone, as the standard demands, so a
  // private unit repeats the current value.
  if (payload) s.cc = (s.cc + 1) & 15;
  if (adapt) {
    if (pcr) {
      mxe_put8(m, static_cast<uint32_t>(n + 7));
      mxe_put8(m, 0x10);
      // The PCR is a 33-bit count of 90 kHz and a 9-bit remainder. t = 1000 gives base 3 and
      // extension 100; 0x7E sets the six reserved bits between them.
      const uint64_t base = static_cast<uint64_t>(t / 300) & 0x1FFFFFFFFull;
      const uint32_t ext = static_cast<uint32_t>(t % 300);
      mxe_put32(m, static_cast<uint32_t>(base >> 1));
      mxe_put8(m, static_cast<uint32_t>((base & 1) << 7) | 0x7E | (ext >> 8));
      mxe_put8(m, ext & 0xFF);
      std::memset(m->buffer + m->wpos, 0xFF, n);
      m->wpos += n;
    } else if (priv) {
      mxe_put8(m, static_cast<uint32_t>(n + priv + 1));
      mxe_put8(m, 0x02);
      std::memcpy(m->buffer + m->wpos, s.cur.au.data, priv);
      m->wpos += priv;
      std::memset(m->buffer + m->wpos, 0xFF, n);
      m->wpos += n;
    } else {
      // n includes the length byte itself. One spare byte is thus a lone zero length; 84 spare
      // bytes become length 83, a flags byte and 82 bytes of 0xFF.
      mxe_put8(m, static_cast<uint32_t>(n - 1));
      if (n > 1) {
        mxe_put8(m, 0);
        std::memset(m->buffer + m->wpos, 0xFF, n - 2);
        m->wpos += n - 2;
      }
    }
  }
  const int header_end = m->wpos - pkt;
  if (start) {
    if (s.kind == mxe_kind_data)
      mxe_put8(m, 0);
    else
      write_pes_header(m, s);
  }
  if (take > 0) std::memcpy(m->buffer + m->wpos, s.cur.pos, take);
  m->wpos += take;
  if (take > 0) s.cur.pos += take;
  s.cur.left -= take;
  // Into the T-STD.
  mxe_tb_entry e{header_end, 0, take, s.cur.au.dts};
  if (start) {
    if (s.kind == mxe_kind_data)
      e.hdr += 1;
    else if (s.kind == mxe_kind_video)
      e.pes = head;
    else
      e.es += head;
  }
  if (s.kind == mxe_kind_data || s.kind == mxe_kind_private) {
    tb_push(m, m->sys_tb, &m->sys_tb_count, e, s.pid);
    m->sys_tb_full += 188;
  } else {
    tb_push(m, s.tb, &s.tb_count, e, s.pid);
    s.tb_full += 188;
    m->pending -= take;
  }
  // Cleared before the pull, which sets it again for the next unit.
  s.start_pending = false;
  if (s.cur.left == 0) pull(m, s, true);
}

// Tells whether a packet may be sent at t: the unit is not too early, the 512-byte transport
// buffer has room for 188 more, and the main buffer can hold what is already on its way plus this
// packet. A placeholder DTS of LLONG_MAX fails the first test.
bool eligible(mxe_instance* m, int index, int64_t t) {
  mxe_ts_stream& s = m->tss[index];
  const int64_t dts = s.cur.au.dts;
  switch (s.kind) {
    case mxe_kind_video:
      return dts <= t + kMxeSecond && s.tb_full <= kTb - 188 &&
             s.eb_size - s.eb_full - s.mb_full - s.tb_full >= 188;
    case mxe_kind_audio:
      if (mxe_ts7_audio_hold(m, index, t)) return false;
      return dts <= t + kMxeSecond && s.tb_full <= 324 && 3584 - s.eb_full - s.tb_full >= 184;
    case mxe_kind_system:
      // For system units the PTS is the earliest sending time. It does not appear in their 6-byte
      // header.
      return t >= s.cur.au.pts && dts <= t + kMxeSecond && s.tb_full <= 324 &&
             1536 - s.eb_full - s.tb_full >= 184;
    case mxe_kind_data:
    case mxe_kind_private:
      return dts <= t + m->psi_fill_time && m->sys_tb_full <= 324 &&
             1536 - m->sys_buf_full - m->sys_tb_full >= 184;
    default:
      return false;
  }
}

}  // namespace

bool mxe_ts_setup(mxe_instance* m) {
  const mxe_params& p = m->params;
  for (int i = 0; i < p.stream_count; ++i) {
    const mxe_stream& e = p.streams[i];
    const mxe_kind kind = mxe_classify(e.stream_id);
    if (kind != mxe_kind_video && kind != mxe_kind_audio && kind != mxe_kind_data) {
      // LPCM, AC-3 and unknown ids have no transport kind: their bytes would
      // stay pending for ever.
      dbg_printf("stream id %02X cannot be carried in a transport stream\n", e.stream_id);
      return false;
    }
    if (m->ts_count >= mxe_ts_max_streams) return false;
    mxe_ts_stream& s = m->tss[m->ts_count++];
    s.kind = kind;
    s.stream_id = e.stream_id;
    s.start_code = 0x100u | e.stream_id;
    // A data stream keeps its PID even when it is 0. For the others 0 means unset, so the third
    // entry (i = 2) gets 258.
    s.pid = kind == mxe_kind_data || e.pid ? e.pid : static_cast<uint16_t>(256 + i);
    s.carries_pcr = e.options & 1;
    s.time_offset = e.time_offset;
    s.encoder = e.encoder;
    s.pull = e.pull;
    s.bit_rate = e.bit_rate;
    if (e.packet_reserve < 0 || e.packet_reserve > kMaxStartReserve) return false;
    s.start_reserve = kind == mxe_kind_data ? 0 : e.packet_reserve;
    s.last_pcr = -kMxeSecond;
    s.partner = -1;
    // The built-in pulls run the encoder the entry names.
    if (!s.pull && !s.encoder) return false;
    if (!s.pull && kind == mxe_kind_audio) s.pull = mxe_pull_audio;
    if (!s.pull && kind == mxe_kind_video) s.pull = mxe_pull_video;
    if (!s.pull) return false;  // data streams need the caller's pull
    if (kind == mxe_kind_audio) {
      if (e.bit_rate <= 0) return false;
      s.rx = 2000000;
      s.eb_size = 3584;
      s.fill_time = ceil_div(3584 * kClockBits, e.bit_rate);
    }
    if (!s.mb.init(16, 16) || !s.eb.init(16, 16)) return false;
  }
  // Comes after the loop because modes 6 and 7 wrap the pulls just stored and append streams of
  // their own.
  if (m->mode >= 6 && !mxe_ts_builtin(m)) return false;
  int64_t sum = 0;
  for (int i = 0; i < p.stream_count; ++i) {
    const mxe_stream& e = p.streams[i];
    switch (mxe_classify(e.stream_id)) {
      case mxe_kind_video:
        sum += static_cast<int64_t>(e.bit_rate) * 11 / 10;
        break;
      case mxe_kind_audio:
        sum += static_cast<int64_t>(e.bit_rate) * 12 / 10;
        break;
      case mxe_kind_data:
        sum += static_cast<int64_t>(e.bit_rate) / 184 * 188;
        break;
      default:
        break;
    }
  }
  // Rates include packet overhead and are rounded up to 400, since the run computes with rate /
  // 400. Video 4000000, audio 192000 and data 15000 give 4645628, hence 4646000.
  int64_t rate = ceil_div(sum, 400) * 400;
  if (m->requested_rate > 0) {
    if (rate > m->requested_rate && m->mode == 5) m->pub.head.flags |= mxe_rate_exceeded;
    // A requested rate replaces the computed one even when it is lower.
    rate = ceil_div(m->requested_rate, 400) * 400;
  }
  if (rate < 400 || rate > 0x7FFFFFFF) return false;
  m->pub.mux_rate = static_cast<int32_t>(rate);
  m->rsys = std::max<int64_t>(80000, rate / 500);
  for (int i = 0; i < m->ts_count; ++i) {
    mxe_ts_stream& s = m->tss[i];
    if (s.kind == mxe_kind_system)
      s.fill_time = 1536 * kClockBits / std::min<int64_t>(1000000, rate);
  }
  return true;
}

void mxe_ts_run(mxe_instance* m) {
  const int64_t rate = m->pub.mux_rate;
  const int64_t r = rate / 400;
  int64_t psi_bytes = 0;
  for (int i = 0; i < m->ts_count; ++i) {
    mxe_ts_stream& s = m->tss[i];
    pull(m, s, false);
    if (s.kind == mxe_kind_data) {
      // Packets for the section plus its pointer byte: a length of 183 needs one, 184 needs two.
      psi_bytes += (s.cur.au.length + 184) / 184 * 188;
    } else if (s.kind == mxe_kind_video && s.cur.left > 0) {
      if (!fill_video_tstd(s)) {
        mxe_fail(m, mxe_error_video_header);
        return;
      }
    } else if (s.kind == mxe_kind_audio || s.kind == mxe_kind_system) {
      s.start_time = s.cur.au.dts - s.fill_time;
    }
    if (m->pub.head.flags & mxe_done) return;  // a built-in pull stopped the run
  }
  m->psi_fill_time = ceil_div(psi_bytes * kClockBits, std::min<int64_t>(1000000, rate));
  if (m->pending == 0) return;
  bool have_e = false, have_u = false;
  int64_t e = 0, u = 0;
  for (int i = 0; i < m->ts_count; ++i) {
    const mxe_ts_stream& s = m->tss[i];
    if (counts_pending(s) && s.cur.left > 0) {
      // e becomes the earliest time a media stream has to start filling its buffer, u the same for
      // the tables.
      const int64_t v = s.start_time + s.time_offset;
      if (!have_e || v < e) e = v;
      have_e = true;
    } else if (s.kind == mxe_kind_data) {
      const int64_t v = s.cur.au.dts + s.time_offset - m->psi_fill_time;
      if (!have_u || v < u) u = v;
      have_u = true;
    }
  }
  // Media move so that nothing starts before zero, and tables so that they begin with the media.
  // For e = -5400000 and u = -81216, media shift by 5400000 and tables by 81216.
  const int64_t shift = e < 0 ? -e : 0;
  e += shift;
  for (int i = 0; i < m->ts_count; ++i) {
    mxe_ts_stream& s = m->tss[i];
    if (s.kind == mxe_kind_data)
      s.time_offset += have_u ? e - u : 0;
    else
      s.time_offset += shift;
    s.cur.au.pts += s.time_offset;
    s.cur.au.dts += s.time_offset;
    s.cur.au.end_time += s.time_offset;
  }
  // p is a byte position in the stream. The 10 points at the packet byte with the last bit of the
  // PCR base, which is the byte a PCR value refers to. t is p * 8 bits at the mux rate, in 27 MHz
  // ticks.
  int64_t p = static_cast<int64_t>(static_cast<__int128>(e) * r / 540000) + 10;
  int64_t t_prev = -1;
  while (m->pending > 0 && !(m->pub.head.flags & mxe_done)) {
    const int64_t t = static_cast<int64_t>(static_cast<__int128>(p) * 540000 / r);
    if (t_prev < 0) t_prev = t;
    leak_system(m, t_prev, t);
    int best = -1;
    for (int i = 0; i < m->ts_count; ++i) {
      mxe_ts_stream& s = m->tss[i];
      if (s.kind != mxe_kind_data && s.kind != mxe_kind_private) {
        leak_stream(m, s, t_prev, t);
        if (s.cur.left == 0 && s.kind != mxe_kind_private) continue;
      }
      // An overdue unit sets a flag and is logged, but it remains a candidate and is still sent.
      if (s.cur.au.dts <= t) {
        m->pub.head.flags |= mxe_std_underflow;
        int a, b, c, d, f, g;
        secs(s.cur.au.dts, &a, &b);
        secs(t, &c, &d);
        secs(s.fill_time, &f, &g);
        dbg_printf("\aT-STD underflow! PID:%X (remain %d) ", s.pid, s.cur.left);
        dbg_printf("DTS:%d.%05d, PCR:%d.%05d FillupTime:%d.%05d\n", a, b, c, d, f, g);
        dump(m, t);
      }
      if (!eligible(m, i, t)) continue;
      // The strict comparison gives equal DTS to the lower index.
      if (best < 0 || s.cur.au.dts < m->tss[best].cur.au.dts) best = i;
    }
    if (best >= 0) {
      write_packet(m, best, t);
      ++m->packets_waiting;
    } else if (m->params.flag[0]) {
      write_null(m);
      ++m->packets_waiting;
    }
    ++m->packet_count;
    // Output goes out in groups of 21 packets, 3948 bytes; the rest follows after the loop.
    if (m->packets_waiting == 21) {
      m->packets_waiting = 0;
      mxe_emit(m);
    }
    t_prev = t;
    p += 188;
  }
  if (m->wpos > 0) {
    m->packets_waiting = 0;
    mxe_emit(m);
  }
}

// Works after a failed setup too, since ts_count covers the streams that were begun.
void mxe_ts_release(mxe_instance* m) {
  for (int i = 0; i < m->ts_count; ++i) {
    m->tss[i].mb.release();
    m->tss[i].eb.release();
  }
  mxe_ts_builtin_release(m);
}
