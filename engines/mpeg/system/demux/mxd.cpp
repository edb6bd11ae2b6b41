// The demultiplexer's step, input-kind detection, program-stream and
// transport-stream loops and elementary inputs. The loops run on a stack of
// their own and suspend whenever the caller's chunk is used up.
#include "system/demux/mxd.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "support/dbg.h"

namespace {

// Lies outside what get8 (0 to 255) and read16 (0 to 65535) can return for real input.
constexpr int kEof = -1;

// Suspends until the caller gives the next chunk; false at the end of input.
bool refill(mxd_instance* d) {
  // During the replay of the gathered prefix, running dry means just that the prefix is used up.
  // The reader moves on to the rest of the current chunk and suspends only if that is empty too.
  if (d->replay) {
    d->replay = false;
    d->pos = d->chunk_pos;
    d->end = d->chunk_end;
    if (d->pos < d->end) return true;
  }
  if (d->eof) return false;
  // Reports the whole chunk as taken and gives control back to mxd_decode. Once resume_suspend
  // returns, head describes the caller's next chunk. An empty one latches eof, after which refill
  // fails without suspending, so the body can run to its end within that last call.
  d->head.data = d->end;
  d->head.length = 0;
  resume_suspend(&d->rs);
  d->pos = d->head.data;
  d->end = d->pos + std::max(0, d->head.length);
  if (d->head.length <= 0) {
    d->eof = true;
    d->head.flags |= io_end;
    return false;
  }
  return true;
}

int get8(mxd_instance* d) {
  if (d->pos == d->end && !refill(d)) return kEof;
  return *d->pos++;
}

// Skips n bytes; false when the input ended first.
bool skip(mxd_instance* d, int64_t n) {
  // The distance may span several chunks, with a suspension between them. An n of 0 or less
  // succeeds without touching the input.
  while (n > 0) {
    if (d->pos == d->end && !refill(d)) return false;
    const int64_t k = std::min<int64_t>(n, d->end - d->pos);
    d->pos += k;
    n -= k;
  }
  return true;
}

// Hands bytes to a stream's callback until it has taken them all.
void call(mxd_instance* d, int id, const uint8_t* data, int32_t length) {
  // The callback moves u.data on and lowers u.length by what it took. A non-zero return is noted
  // in the flags but does not stop the loop. Callers check beforehand that id has a callback.
  mxd_pes_unit& u = d->unit;
  u.data = data;
  u.length = length;
  for (int guard = 0; u.length > 0; ++guard) {
    const int32_t before = u.length;
    if (d->callback[id](d->decoder[id], &u)) d->head.flags |= mxd_decoder_ended;
    // A callback that takes nothing would be called for ever.
    if (u.length >= before || u.length < 0) break;
  }
}

// Delivers n payload bytes of the current packet (n < 0: up to the end of
// the input).
void deliver(mxd_instance* d, int id, int64_t n) {
  // A chunk boundary splits the payload: with 500 bytes left in the chunk, 2000 bytes arrive as
  // 500 and later 1500. What a callback leaves is dropped, since pos moves past the whole piece. A
  // negative n is not counted down, so the loop then ends only when refill fails.
  while (n != 0) {
    if (d->pos == d->end && !refill(d)) return;
    int64_t avail = d->end - d->pos;
    if (n > 0) avail = std::min(avail, n);
    call(d, id, d->pos, static_cast<int32_t>(avail));
    d->pos += avail;
    if (n > 0) n -= avail;
  }
}

// Joins the 3 + 8 + 7 + 8 + 7 = 33 time bits spread over five bytes, leaving out the marker bits,
// and scales 90 kHz ticks to 27 MHz. Bytes 21 00 05 BF 21 give 65536 + 24448 + 16 = 90000 ticks,
// or 27000000 for one second.
int64_t stamp(const uint8_t* p) {
  const int64_t v = (static_cast<int64_t>(p[0] & 0x0E) << 29) | (p[1] << 22) |
                    ((p[2] & 0xFE) << 14) | (p[3] << 7) | (p[4] >> 1);
  return v * 300;
}

// Reads n bytes into buf from the packet; false at the end of input.
bool read_bytes(mxd_instance* d, uint8_t* buf, int n) {
  for (int i = 0; i < n; ++i) {
    const int b = get8(d);
    if (b == kEof) return false;
    buf[i] = static_cast<uint8_t>(b);
  }
  return true;
}

// ok: the payload follows. bad: malformed, which ends the whole run. eof: the input ran out. skip:
// just this packet is passed over.
enum class pes { ok, bad, eof, skip };

// The PES header of a program-stream packet with *left bytes after the
// length field; *left is lowered by what the header takes.
pes read_pes_header(mxd_instance* d, int64_t* left, bool bounded) {
  mxd_pes_unit& u = d->unit;
  auto take = [&](int n) { *left -= n; };
  int b = get8(d);
  if (b == kEof) return pes::eof;
  take(1);
  // Top bits 10 mark the MPEG-2 form: two more bytes, the second of which gives the length of the
  // optional fields. With 100 bytes in the packet and hdl 10, *left ends at 100 - 1 - 2 - 10 = 87.
  if ((b >> 6) == 2) {
    uint8_t h[2];
    if (!read_bytes(d, h, 2)) return pes::eof;
    take(2);
    int hdl = h[1];
    // A header that runs past its packet: the packet is passed over.
    if (bounded && hdl > *left) return pes::skip;
    uint8_t t[10];
    int used = 0;
    const int flags = h[0] >> 6;
    if ((flags & 2) && hdl >= 5) {
      if (!read_bytes(d, t, 5)) return pes::eof;
      used = 5;
      u.pts = u.dts = stamp(t);
      u.flags |= 1;
      if (flags == 3 && hdl >= 10) {
        if (!read_bytes(d, t + 5, 5)) return pes::eof;
        used = 10;
        u.dts = stamp(t + 5);
      }
    }
    // The optional fields are charged in full, whether read as time stamps or skipped on the next
    // line.
    take(hdl);
    return skip(d, hdl - used) ? pes::ok : pes::eof;
  }
  int stuffing = 0;
  // From here on the MPEG-1 form. Up to 16 stuffing bytes are accepted; a 17th, or stuffing that
  // reaches the packet's end, makes the header bad.
  while (b == 0xFF) {
    if (++stuffing > 16 || (bounded && *left <= 0)) return pes::bad;
    if ((b = get8(d)) == kEof) return pes::eof;
    take(1);
  }
  // Top bits 01 start a two-byte buffer size field; its second byte is dropped and b becomes the
  // byte after it.
  if ((b >> 6) == 1) {
    if (get8(d) == kEof) return pes::eof;
    if ((b = get8(d)) == kEof) return pes::eof;
    take(2);
  }
  uint8_t t[10];
  // The byte in b is already the first of a time stamp, so the reads below fetch 9 or 4 more, not
  // 10 or 5.
  t[0] = static_cast<uint8_t>(b);
  if ((b >> 4) == 3) {
    if (!read_bytes(d, t + 1, 9)) return pes::eof;
    take(9);
    u.pts = stamp(t);
    u.dts = stamp(t + 5);
    u.flags |= 1;
  } else if ((b >> 4) == 2) {
    if (!read_bytes(d, t + 1, 4)) return pes::eof;
    take(4);
    u.pts = u.dts = stamp(t);
    u.flags |= 1;
  } else if (b != 0x0F) {
    return pes::bad;
  }
  return bounded && *left < 0 ? pes::bad : pes::ok;
}

// io_end stops program_loop and makes later mxd_decode calls discard their input.
void bad_header(mxd_instance* d) {
  d->head.error = mxd_error_pes_header;
  d->head.flags |= io_end;
}

int read16(mxd_instance* d) {
  const int a = get8(d);
  if (a == kEof) return kEof;
  const int b = get8(d);
  if (b == kEof) return kEof;
  return a << 8 | b;
}

// One PES packet of id (stream or private stream 1); false ends the loop.
bool pes_packet(mxd_instance* d, int code) {
  const int len = read16(d);
  if (len == kEof) return false;
  int64_t left = len;
  // A zero length means "unbounded" for video ids only; for the others it is an empty packet.
  const bool unbounded = code >= 0xE0 && code <= 0xEF && len == 0;
  // Private stream 1 carries several substreams; the first payload byte selects one, and its range
  // decides how many further header bytes come off before delivery.
  if (code == 0xBD) {
    const pes r = read_pes_header(d, &left, true);
    if (r == pes::eof) return false;
    if (r == pes::skip) return skip(d, left);
    if (r == pes::bad) {
      bad_header(d);
      return false;
    }
    if (left <= 0) return true;
    const int sub = get8(d);
    if (sub == kEof) return false;
    --left;
    if (sub >= 0x20 && sub <= 0x3F && d->callback[sub]) {
      deliver(d, sub, left);
      return !d->eof;
    }
    if (sub >= 0x80 && sub <= 0x87) {
      const int64_t k = std::min<int64_t>(3, left);
      if (!skip(d, k)) return false;
      left -= k;
      if (d->callback[sub]) {
        deliver(d, sub, left);
        return !d->eof;
      }
      return skip(d, left);
    }
    // Six header bytes follow the substream id: one dropped, a two-byte pointer and three kept for
    // the callback. A shorter remainder falls through to the final skip.
    if (sub >= 0xA0 && sub <= 0xA7 && left >= 6) {
      if (get8(d) == kEof) return false;
      const int ptr = read16(d);
      if (ptr == kEof) return false;
      uint8_t h[3];
      if (!read_bytes(d, h, 3)) return false;
      left -= 6;
      if (d->callback[sub]) {
        // The pointer counts from its own last byte, and three header bytes lie between it and the
        // payload. A value of 4 therefore gives offset 0, the first payload byte.
        d->unit.au_offset = ptr - 4;
        std::memcpy(d->unit.private_header, h, 3);
        deliver(d, sub, left);
        return !d->eof;
      }
    }
    return skip(d, left);
  }
  // Without a length there is nothing to skip by, so program_loop searches on through the payload,
  // where it passes over the video start codes below 0xB9.
  if (!d->callback[code]) return unbounded ? true : skip(d, left);
  const pes r = read_pes_header(d, &left, !unbounded);
  if (r == pes::eof) return false;
  if (r == pes::skip) return skip(d, left);
  if (r == pes::bad) {
    bad_header(d);
    return false;
  }
  // A bounded packet must not pass a negative count, which deliver takes as "up to the end of the
  // input".
  deliver(d, code, unbounded ? -1 : std::max<int64_t>(0, left));
  return !d->eof;
}

bool nav_packet(mxd_instance* d) {
  const int len = read16(d);
  if (len == kEof) return false;
  int64_t left = len;
  if (left <= 0) return true;
  const int sub = get8(d);
  if (sub == kEof) return false;
  --left;
  if (sub == 0) {
    const int64_t k = std::min<int64_t>(left, 28 + 32 + 36 + 694 + 189);
    if (!skip(d, k)) return false;
    left -= k;
  } else if (sub == 1) {
    // The fields add up to 546 bytes. A packet of length 1018 thus leaves 1018 - 1 - 546 = 471;
    // another remainder is reported and still skipped.
    const int64_t k = std::min<int64_t>(left, 32 + 148 + 54 + 168 + 144);
    if (!skip(d, k)) return false;
    left -= k;
    if (left != 471) dbg_printf("\a\a\aERROR!!!(rest:%d!=471)", static_cast<int>(left));
  }
  return skip(d, left);
}

// Keeps the last four bytes in window and acts when they read 00 00 01 xx. The caller may pass a
// window that already holds a start code, which is then handled before another byte is read. With
// search_pack set, everything before a pack or system header is ignored.
void program_loop(mxd_instance* d, uint32_t window, bool search_pack) {
  bool have = (window & 0xFFFFFF00u) == 0x100u;
  while (!(d->head.flags & io_end)) {
    if (!have) {
      const int b = get8(d);
      if (b == kEof) return;
      window = window << 8 | static_cast<uint32_t>(b);
      if ((window & 0xFFFFFF00u) != 0x100u) continue;
    }
    have = false;
    const int code = window & 0xFF;
    if (search_pack) {
      if (code != 0xBA && code != 0xBB) continue;
      search_pack = false;
    }
    // In RIFF input a code below 0xB9 makes the loop ignore everything up to the next pack or
    // system header.
    if (d->riff && code < 0xB9) {
      search_pack = true;
      continue;
    }
    // Clears the used code so that its bytes cannot serve again: after 00 00 01 00, the bytes 00
    // 01 E0 would otherwise match, with the old code as their first zero.
    window = 0xFFFFFFFFu;
    if (code < 0xB9) continue;
    if (code == 0xB9) {
      d->head.flags |= io_end;
      return;
    }
    if (code == 0xBA) {
      const int b = get8(d);
      if (b == kEof) return;
      // Top bits 00 are the MPEG-1 pack header, with 7 more bytes. Top bits 01 are the MPEG-2 one,
      // with 9 more, where the low three bits of the last count stuffing: 0xFB means 3 further
      // bytes.
      if ((b >> 6) == 0) {
        if (!skip(d, 7)) return;
      } else if ((b >> 6) == 1) {
        if (!skip(d, 8)) return;
        const int s = get8(d);
        if (s == kEof || !skip(d, s & 7)) return;
      }
      continue;
    }
    if (code == 0xBB || code == 0xBC || code == 0xBE || code >= 0xF0) {
      const int len = read16(d);
      if (len == kEof || !skip(d, len)) return;
      continue;
    }
    if (code == 0xBF) {
      if (!nav_packet(d)) return;
      continue;
    }
    if (code == 0xBD || (code >= 0xC0 && code <= 0xEF)) {
      if (!pes_packet(d, code)) return;
      continue;
    }
  }
}

// ---- Transport streams ----

struct ts_buffer {
  // Callers ask for at most size + 1 = 193 bytes, which fits. Bytes stay here across suspensions,
  // so a packet may straddle chunks.
  uint8_t b[2 * 192 + 4];
  int have = 0;
};

bool ts_fill(mxd_instance* d, ts_buffer& t, int n) {
  while (t.have < n) {
    if (d->pos == d->end && !refill(d)) return false;
    const int k = static_cast<int>(std::min<int64_t>(n - t.have, d->end - d->pos));
    std::memcpy(t.b + t.have, d->pos, static_cast<size_t>(k));
    d->pos += k;
    t.have += k;
  }
  return true;
}

// n must not exceed t.have.
void ts_consume(ts_buffer& t, int n) {
  std::memmove(t.b, t.b + n, static_cast<size_t>(t.have - n));
  t.have -= n;
}

void parse_pat(mxd_instance* d, const uint8_t* p, int n) {
  if (n < 8 || p[0] != 0x00) return;
  const int len = ((p[1] & 0x0F) << 8) | p[2];
  d->transport_stream_id = static_cast<uint16_t>(p[3] << 8 | p[4]);
  // len counts from the byte after itself and includes the 4-byte checksum, which is left out
  // here. A len of 13 gives end 12, room for one entry at 8. Entries beyond this packet are not
  // read.
  const int end = std::min(n, 3 + len - 4);
  for (int i = 8; i + 4 <= end; i += 4) {
    const uint16_t number = static_cast<uint16_t>(p[i] << 8 | p[i + 1]);
    const uint16_t pid = static_cast<uint16_t>(((p[i + 2] & 0x1F) << 8) | p[i + 3]);
    if (number == 0) {
      d->network_pid = pid;
      continue;
    }
    bool known = false;
    // The table is repeated throughout a stream, so a number already listed must not take a second
    // place.
    for (int k = 0; k < d->program_count; ++k) known |= d->programs[k].number == number;
    // The table has room for four programs; further ones are ignored.
    if (known || d->program_count >= mxd_max_programs) continue;
    mxd_program& pr = d->programs[d->program_count++];
    pr = mxd_program{};
    pr.number = number;
    pr.pmt_pid = pid;
  }
}

void parse_pmt(mxd_program& pr, const uint8_t* p, int n) {
  if (n < 12 || p[0] != 0x02) return;
  const int len = ((p[1] & 0x0F) << 8) | p[2];
  pr.pcr_pid = static_cast<uint16_t>(((p[8] & 0x1F) << 8) | p[9]);
  const int info = ((p[10] & 0x0F) << 8) | p[11];
  const int end = std::min(n, 3 + len - 4);
  pr.parsed = true;
  // info and es_info step over descriptors. With len 23 and no descriptors, end is 22 and the
  // entries start at 12 and 17.
  for (int i = 12 + info; i + 5 <= end;) {
    const int type = p[i];
    const uint16_t pid = static_cast<uint16_t>(((p[i + 1] & 0x1F) << 8) | p[i + 2]);
    const int es_info = ((p[i + 3] & 0x0F) << 8) | p[i + 4];
    // Types 1 to 4 are MPEG-1 and MPEG-2 video and audio. The stream id is unknown until a PES
    // packet starts on the pid, hence -1.
    if (type >= 1 && type <= 4 && pr.stream_count < mxd_max_program_streams) {
      pr.pid[pr.stream_count] = pid;
      pr.stream_id[pr.stream_count] = -1;
      ++pr.stream_count;
    }
    i += 5 + es_info;
  }
}

void ts_packet(mxd_instance* d, const uint8_t* p) {
  const int pid = ((p[1] & 0x1F) << 8) | p[2];
  const bool pusi = p[1] & 0x40;
  const int afc = (p[3] >> 4) & 3;
  int pos = 4;
  // The adaptation field takes its length byte plus p[4]: a value of 7 puts the payload at 12, and
  // 183 fills the packet up to 188.
  if (afc & 2) {
    pos += 1 + p[4];
    if (pos > 188) return;
  }
  if (!(afc & 1) || pos >= 188) return;
  if (pid == 0) {
    if (pusi) {
      pos += 1 + p[pos];
      if (pos >= 188) return;
    }
    parse_pat(d, p + pos, 188 - pos);
    return;
  }
  for (int k = 0; k < d->program_count; ++k) {
    mxd_program& pr = d->programs[k];
    // Once parsed, a program's map is not read again, which keeps its streams from being added
    // twice.
    if (pr.pmt_pid == pid && !pr.parsed) {
      if (!pusi) return;
      pos += 1 + p[pos];
      if (pos < 188) parse_pmt(pr, p + pos, 188 - pos);
      return;
    }
  }
  if (d->program_count == 0) return;
  // Streams are delivered from the first listed program only.
  mxd_program& pr = d->programs[0];
  for (int k = 0; k < pr.stream_count; ++k) {
    if (pr.pid[k] != pid) continue;
    if (pusi) {
      // A unit must open with 00 00 01, an id and a length. Otherwise the stream goes back to -1
      // and its packets are ignored until a proper start.
      if (pos + 6 > 188 || p[pos] || p[pos + 1] || p[pos + 2] != 1) {
        pr.stream_id[k] = -1;
        return;
      }
      pr.stream_id[k] = p[pos + 3];
      pos += 6;
      const int id = pr.stream_id[k];
      if (!d->callback[id]) return;
      // The PES header, bounded by the packet.
      mxd_pes_unit& u = d->unit;
      if (pos + 3 > 188 || (p[pos] >> 6) != 2) return;
      const int flags = p[pos + 1] >> 6;
      const int hdl = p[pos + 2];
      if (pos + 3 + hdl > 188) return;
      if ((flags & 2) && hdl >= 5) {
        u.pts = u.dts = stamp(p + pos + 3);
        u.flags |= 1;
        if (flags == 3 && hdl >= 10) u.dts = stamp(p + pos + 8);
      }
      // With no adaptation field and hdl 10, pos goes from 10 to 23, and 165 payload bytes are
      // left to deliver.
      pos += 3 + hdl;
    }
    const int id = pr.stream_id[k];
    if (id < 0 || !d->callback[id]) return;
    if (pos < 188) call(d, id, p + pos, 188 - pos);
    return;
  }
}

// A packet counts as in sync when it starts with 0x47 and the next one does
// too (or the input ends after it).
bool in_sync(mxd_instance* d, ts_buffer& t, int size, bool* at_end) {
  *at_end = false;
  if (t.b[0] != 0x47) return false;
  // One byte beyond the packet is needed to see the next sync byte. At the end of the input there
  // is none, so the first byte alone decides.
  if (!ts_fill(d, t, size + 1)) {
    *at_end = true;
    return true;
  }
  return t.b[size] == 0x47;
}

void transport_loop(mxd_instance* d) {
  ts_buffer t;
  const int size = d->packets192 ? 192 : 188;
  while (!(d->head.flags & io_end)) {
    if (!ts_fill(d, t, 1)) return;
    bool at_end = false;
    // Lost sync: skip to a 0x47 that the next packet confirms.
    while (!in_sync(d, t, size, &at_end)) {
      ts_consume(t, 1);
      if (!ts_fill(d, t, 1)) return;
    }
    if (t.have < 188) return;  // a truncated last packet is dropped
    ts_packet(d, t.b);
    // In 192-byte spacing the 4 extra bytes trail the packet, and the last packet may lack them,
    // hence the minimum.
    ts_consume(t, std::min(t.have, size));
    if (at_end && t.have == 0) return;
  }
}

// ---- Elementary inputs ----

void elementary(mxd_instance* d, int id, const uint8_t* first, int n) {
  // Elementary input has no time stamps, so it starts at 0. The bytes already read for detection
  // go first, then the rest, chunk by chunk, until a callback reports its end.
  d->unit.pts = d->unit.dts = 0;
  d->unit.flags |= 1;
  call(d, id, first, n);
  while (!(d->head.flags & mxd_decoder_ended)) {
    if (d->pos == d->end && !refill(d)) return;
    call(d, id, d->pos, static_cast<int32_t>(d->end - d->pos));
    d->pos = d->end;
  }
}

// Gathers the first bytes of the input and sets the reader to give them
// again before the rest of the current chunk.
void gather(mxd_instance* d) {
  const int want = static_cast<int>(sizeof d->prefix);
  while (d->prefix_length < want) {
    if (d->pos == d->end) {
      if (!refill(d)) break;
      continue;
    }
    const int k = static_cast<int>(std::min<int64_t>(want - d->prefix_length, d->end - d->pos));
    std::memcpy(d->prefix + d->prefix_length, d->pos, static_cast<size_t>(k));
    d->prefix_length += k;
    d->pos += k;
  }
  // Short input can end during gathering, and refill then sets io_end; left set, it would keep the
  // loops from running over the gathered bytes.
  d->head.flags &= ~io_end;  // set again when the loops end
  d->chunk_pos = d->pos;
  d->chunk_end = d->end;
  d->pos = d->prefix;
  d->end = d->prefix + d->prefix_length;
  d->replay = true;
}

void body(void* arg) {
  mxd_instance* d = static_cast<mxd_instance*>(arg);
  // A resync bypasses gathering and detection and searches for the next pack or system header.
  if (d->resync_pending) {
    d->resync_pending = false;
    program_loop(d, 0xFFFFFFFFu, true);
    d->head.flags |= io_end;
    return;
  }
  gather(d);
  const uint8_t* p = d->pos;
  const int64_t n = d->end - d->pos;
  if (n > 0 && p[0] == 0x47) {
    d->input = mxd_input_transport;
    // 188-byte spacing is the default; 192 needs sync bytes at 192, 384 and 576 as well.
    d->packets192 = n > 576 && p[192] == 0x47 && p[384] == 0x47 && p[576] == 0x47;
    transport_loop(d);
  } else if (n > 580 && p[4] == 0x47 && p[196] == 0x47 && p[388] == 0x47 && p[580] == 0x47) {
    d->input = mxd_input_transport;
    d->packets192 = true;
    // Here 4 bytes precede each sync byte. Dropping the first 4 puts sync at the front, as
    // transport_loop expects.
    d->pos += 4;
    transport_loop(d);
  } else {
    uint8_t w4[4];
    if (!read_bytes(d, w4, 4)) {
      d->head.flags |= io_end;
      return;
    }
    uint32_t window = uint32_t(w4[0]) << 24 | w4[1] << 16 | w4[2] << 8 | w4[3];
    if (window == 0x52494646u) d->riff = true;
    // Twelve set bits are the sync word of an MPEG audio frame.
    if ((window >> 20) == 0xFFF) {
      d->input = mxd_input_audio;
      if (d->decoder[0xC0] && d->callback[0xC0]) {
        // The decoder registered for 0xC0 must begin with a codec_io_head, since its flags are
        // written directly.
        auto* h = static_cast<codec_io_head*>(d->decoder[0xC0]);
        h->flags |= 0x01;
        elementary(d, 0xC0, w4, 4);
      }
      d->head.flags |= io_end;
      return;
    }
    while (true) {
      if ((window & 0xFFFFFF00u) == 0x100u) {
        const int code = window & 0xFF;
        if (code >= 0xB9) {
          d->input = mxd_input_program;
          program_loop(d, window, false);
          break;
        }
        int id = -1;
        // A sequence header (0xB3) selects the decoder at 0xE0; the MPEG-4 visual codes select the
        // one at 0xE8. With other codes below 0xB9 the search goes on.
        if (code == 0xB3) id = 0xE0;
        if (code == 0xB0 || code == 0xB5 || code <= 0x1F) id = 0xE8;
        if (id >= 0) {
          d->input = mxd_input_elementary;
          if (d->callback[id]) {
            // The start code has been consumed by the search, so it is rebuilt for the decoder.
            const uint8_t sc[4] = {0, 0, 1, static_cast<uint8_t>(code)};
            elementary(d, id, sc, 4);
          }
          break;
        }
      }
      const int b = get8(d);
      if (b == kEof) break;
      window = window << 8 | static_cast<uint32_t>(b);
    }
  }
  d->head.flags |= io_end;
}

}  // namespace

MXD_EXPORT mxd_instance* mxd_initialize(const mxd_params* params) {
  if (!params || params->stream_count < 0 || (params->stream_count > 0 && !params->streams))
    return nullptr;
  auto* d = new (std::nothrow) mxd_instance();
  if (!d) return nullptr;
  for (int i = 0; i < params->stream_count; ++i) {
    const mxd_stream& s = params->streams[i];
    // Unusable entries are passed over without failing the call. When an id is listed twice, the
    // later usable entry wins.
    if (s.stream_id > 0xFF || !s.decoder) continue;
    mxd_stream_fn cb = s.callback;
    if (!cb) {
      // Ids below 0xA0 have no default callback and are left out unless the caller gives one.
      if (s.stream_id >= 0xE0)
        cb = mxd_feed_video;
      else if (s.stream_id >= 0xC0)
        cb = mxd_feed_audio;
      else if (s.stream_id >= 0xA0)
        cb = mxd_feed_lpcm;
    }
    if (!cb) continue;
    d->decoder[s.stream_id] = s.decoder;
    d->callback[s.stream_id] = cb;
    d->resync[s.stream_id] = s.resync;
  }
  return d;
}

MXD_EXPORT int32_t mxd_decode(mxd_instance* d) {
  if (!d) return 0;
  const int32_t given = std::max(0, d->head.length);
  // After the end, input is discarded but reported as taken, so a caller looping on the length
  // still finishes.
  if (d->head.flags & io_end) {
    d->head.data += given;
    d->head.length = 0;
    return given;
  }
  if (given == 0) {
    d->head.flags |= io_end;
    // Wakes the body with an empty range, so that refill sees length 0 and latches eof. The body
    // cannot suspend again and finishes here.
    if (resume_pending(&d->rs)) {
      d->pos = d->end = nullptr;
      resume_run(&d->rs, body, d);
    }
    d->head.length = 0;
    return 0;
  }
  d->pos = d->head.data;
  d->end = d->pos + given;
  // True means the body suspended with the chunk used up. Otherwise it has ended, and the bytes it
  // did not reach are handed back to the caller.
  if (resume_run(&d->rs, body, d)) {
    d->head.data = d->end;
    d->head.length = 0;
  } else if (d->replay) {
    // Ended inside the gathered bytes: they count as taken.
    d->head.data = d->chunk_pos;
    d->head.length = static_cast<int32_t>(d->chunk_end - d->chunk_pos);
  } else {
    d->head.data = d->pos;
    d->head.length = static_cast<int32_t>(d->end - d->pos);
  }
  const int32_t taken = given - d->head.length;
  d->taken += static_cast<uint64_t>(taken);
  return taken;
}

MXD_EXPORT void mxd_resync(mxd_instance* d) {
  if (!d) return;
  d->head.length = 0;
  // Audio input keeps its suspended body. For other kinds the body is dropped, and the next
  // mxd_decode starts a new one; eof must be cleared or that body's first refill would fail.
  if (d->input != mxd_input_audio) {
    if (resume_pending(&d->rs)) resume_drop(&d->rs);
    d->resync_pending = true;
    d->eof = false;
  }
  d->head.flags &= ~(0x01u | io_end);
  for (int id = 0; id < 256; ++id) {
    const bool listed = (id >= 0xE0 && id <= 0xEF) || (id >= 0xC0 && id <= 0xC7) ||
                        (id >= 0xA0 && id <= 0xA7) || (id >= 0x80 && id <= 0x87);
    if (listed && d->callback[id] && d->resync[id]) d->resync[id](d->decoder[id]);
  }
}

MXD_EXPORT void mxd_deinitialize(mxd_instance* d) {
  if (!d) return;
  // The suspended body works on d from a stack of its own, so it is unwound and freed while d
  // still exists.
  if (resume_pending(&d->rs)) resume_drop(&d->rs);
  delete d;
}
