// The DVD program-stream form: 2,048-byte packs grouped into VOBUs, each
// opened by a navigation pack whose PCI and DSI carry its times, sectors and
// search pointers; VOBUs are held until 120 s of later material exist so
// that their pointers can reach ahead.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "system/mux/mxe_ps.h"

namespace {

// mxe_dvd_run advances a byte position pack by pack; at each position it derives the SCR, drains
// the buffer models and either opens a VOBU or lets a chosen stream fill a pack, which is appended
// to the newest VOBU of a ring. The unit hooks record times and sectors in the held VOBUs. A
// navigation pack is completed in stages: fixed fields on opening, times and sizes on closing,
// search pointers at hand-over, when the notes of later VOBUs exist. All of this shares the
// mxe_dvd_state at m->dvd.
constexpr int kPack = 2048;
// Room for 738 packs of 2048 bytes (1511424); the 576 bytes left over stay unused.
constexpr int32_t kVobuBytes = 1512000;
constexpr int kRing = 1023;
constexpr int64_t kHold = 3240000000LL;  // 120 s
constexpr int64_t kHalfSecond = 13500000;

// buf belongs to the entry from open_vobu until hand_over or mxe_dvd_release frees it. A start of
// LLONG_MAX means that no video unit has been noted yet; index counts over the whole run and also
// selects the entry in notes.
struct vobu {
  uint8_t* buf;
  int32_t size;
  int64_t start, end;
  int vob, cell, row;
  bool video;
  int32_t first_sector, last_sector;
  int32_t ref_end[3];
  int ref_count;
  int64_t seq_end;
  int64_t index;
};

// What the search pointers need of every VOBU, kept for the whole run.
struct vobu_note {
  int32_t sector;
  int64_t start;
  bool video;
  int vob, cell;
};

void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

}  // namespace

// The ring holds the VOBUs from index vobus - count, at head, up to vobus - 1. audio_wait gives,
// for each audio number, the index of the VOBU that still waits for its audio sector.
struct mxe_dvd_state {
  vobu ring[kRing];
  int head = 0, count = 0;
  bool open = false;
  bool close_now = false;
  int64_t vobus = 0;  // VOBUs opened so far
  int32_t sector = 0;
  mxe_dvd_cell* rows = nullptr;  // the caller's rows and the terminating row
  int row_total = 0;
  int current_row = -1;
  vobu_note* notes = nullptr;
  int64_t note_cap = 0;
  mxe_dvd_info info{};
  int64_t sequence_end = 0;
  int64_t audio_wait[8] = {};
};

// Hours, minutes, seconds and frames in BCD, with the rate in the top two bits of the frame byte.
// At 25 fps, 45000 ticks are 12.5 frames, rounded up to 13: 0x13 | 0x40 = 0x53. Otherwise 30
// frames of 3003 ticks count as a second, so 90090 ticks give 0x000001C0.
uint32_t mxe_dvd_timecode(int64_t d90, bool fps25) {
  const int64_t rate = fps25 ? 25 : 30;
  const int64_t frames = d90 <= 0 ? 0 : fps25 ? ceil_div(d90, 3600) : ceil_div(d90, 3003);
  const int64_t ff = frames % rate, s = frames / rate;
  auto bcd = [](int64_t v) { return static_cast<uint32_t>(((v / 10) % 10) << 4 | (v % 10)); };
  return bcd(s / 3600) << 24 | bcd((s / 60) % 60) << 16 | bcd(s % 60) << 8 | bcd(ff) |
         (fps25 ? 0x40u : 0xC0u);
}

namespace {

// Needs count > 0. A closed VOBU stays current until the next one opens.
vobu& current(mxe_dvd_state& d) { return d.ring[(d.head + d.count - 1) % kRing]; }

void write_dvd_system_header(mxe_instance* m) {
  const mxe_params& p = m->params;
  mxe_put32(m, 0x1BB);
  // 18 bytes follow: 3 of rate, 3 of bounds and flags, and 4 entries of 3. Behind the 14-byte pack
  // header this ends at byte 38, where open_vobu puts the first navigation packet.
  mxe_put16(m, 18);
  const uint32_t rb = static_cast<uint32_t>(m->pub.mux_rate / 400);
  mxe_put8(m, 0x80 | (rb >> 15));
  mxe_put8(m, (rb >> 7) & 0xFF);
  mxe_put8(m, ((rb & 0x7F) << 1) | 1);
  mxe_put8(m, static_cast<uint32_t>(m->audio_bound << 2) | (p.flag[0] ? 2u : 0u) |
                  (p.flag[1] ? 1u : 0u));
  mxe_put8(m, (p.flag[2] ? 0x80u : 0u) | (p.flag[3] ? 0x40u : 0u) | 0x20u |
                  static_cast<uint32_t>(m->video_bound));
  mxe_put8(m, 0x7F);
  const struct {
    uint8_t id;
    int scale;
    int32_t size;
  } e[4] = {{0xB9, 1, 237568}, {0xB8, 0, 4096}, {0xBD, 1, 59392}, {0xBF, 1, 2048}};
  for (const auto& x : e) {
    mxe_put8(m, x.id);
    const uint32_t v = static_cast<uint32_t>(x.size / (x.scale ? 1024 : 128));
    mxe_put8(m, 0xC0u | static_cast<uint32_t>(x.scale << 5) | (v >> 8));
    mxe_put8(m, v & 0xFF);
  }
}

// Takes the full pack from the buffer and clears wpos, so that mxe_encode does not hand the pack
// out as a piece of its own.
bool append(mxe_instance* m, vobu& v) {
  if (v.size + kPack > kVobuBytes) return false;
  std::memcpy(v.buf + v.size, m->buffer, kPack);
  v.size += kPack;
  m->wpos = 0;
  return true;
}

// Hands over the oldest kept VOBU with its search information.
void hand_over(mxe_instance* m);

bool open_vobu(mxe_instance* m, int64_t scr) {
  mxe_dvd_state& d = *m->dvd;
  if (d.count == kRing) hand_over(m);  // the ring bounds what is held
  vobu& v = d.ring[(d.head + d.count) % kRing];
  v = vobu{};
  v.buf = static_cast<uint8_t*>(std::malloc(kVobuBytes));
  if (!v.buf) return false;
  ++d.count;
  v.first_sector = d.sector;
  v.start = LLONG_MAX;
  v.end = 0;
  v.index = d.vobus++;
  v.row = -1;
  for (int& r : v.ref_end) r = d.sector;
  m->wpos = 0;
  mxe_write_pack_header(m, scr);
  write_dvd_system_header(m);
  uint8_t* p = m->buffer;
  std::memset(p + 38, 0, kPack - 38);
  // The two packets fill the pack exactly: 44 + 980 = 1024 and 1030 + 1018 = 2048. Fields that
  // depend on the finished VOBU or on its neighbours stay zero until close_vobu,
  // mxe_dvd_unit_started and search_fill set them.
  put32(p + 38, 0x1BF);
  put16(p + 42, 980);
  p[44] = 0x00;
  put32(p + 45, static_cast<uint32_t>(d.sector));
  put32(p + 53, 0x01C04010u);
  put32(p + 1024, 0x1BF);
  put16(p + 1028, 1018);
  p[1030] = 0x01;
  put32(p + 1031, static_cast<uint32_t>(scr / 300));
  put32(p + 1035, static_cast<uint32_t>(d.sector));
  m->wpos = kPack;
  append(m, v);
  ++d.sector;
  d.open = true;
  return true;
}

void close_vobu(mxe_instance* m) {
  mxe_dvd_state& d = *m->dvd;
  vobu& v = current(d);
  v.last_sector = d.sector - 1;
  mxe_dvd_info& info = d.info;
  // Growing one entry early keeps a spare one for the end mark that mxe_dvd_run writes after the
  // last VOBU.
  if (info.vobu_count + 1 >= info.vobu_capacity) {
    auto* n = static_cast<mxe_dvd_vobu_entry*>(std::realloc(
        info.vobus, static_cast<size_t>(info.vobu_capacity + 128) * sizeof(mxe_dvd_vobu_entry)));
    if (!n) {
      mxe_fail(m, mxe_error_memory);
      return;
    }
    info.vobus = n;
    info.vobu_capacity += 128;
  }
  info.vobus[info.vobu_count++] = {v.first_sector,
                                   static_cast<int32_t>(v.start == LLONG_MAX ? 0 : v.start / 300)};
  if (v.start == LLONG_MAX) v.start = v.end;
  // A row begins with the first VOBU that reaches its start time, and its time moves to the start
  // of that VOBU: a row at 10 s and a VOBU from 9.6 to 10.1 s give 9.6 s. At most one row is
  // entered per VOBU.
  if (d.current_row + 1 < d.row_total && d.rows[d.current_row + 1].start_time <= v.end) {
    ++d.current_row;
    d.rows[d.current_row].start_time = v.start;
    d.rows[d.current_row].first_vobu = static_cast<int32_t>(v.index);
  }
  v.row = d.current_row;
  if (d.current_row >= 0) {
    v.vob = d.rows[d.current_row].vob;
    v.cell = d.rows[d.current_row].cell;
  }
  // The notes are indexed by v.index and outlive the ring entry, since the backward searches of
  // later VOBUs still read them after hand-over.
  if (d.note_cap <= v.index) {
    const int64_t cap = std::max<int64_t>(2048, d.note_cap * 2);
    auto* n = static_cast<vobu_note*>(
        std::realloc(d.notes, static_cast<size_t>(cap) * sizeof(vobu_note)));
    if (!n) {
      mxe_fail(m, mxe_error_memory);
      return;
    }
    d.notes = n;
    d.note_cap = cap;
  }
  d.notes[v.index] = {v.first_sector, v.start, v.video, v.vob, v.cell};
  uint8_t* p = v.buf;
  put32(p + 57, static_cast<uint32_t>(v.start / 300));
  put32(p + 61, static_cast<uint32_t>(v.end / 300));
  put32(p + 65, static_cast<uint32_t>(v.seq_end / 300));
  const int64_t cell_start = d.current_row >= 0 ? d.rows[d.current_row].start_time : 0;
  const uint32_t eltm = mxe_dvd_timecode((v.start - cell_start) / 300, m->dvd_node.fps25 == 1);
  put32(p + 69, eltm);
  put32(p + 1039, static_cast<uint32_t>(v.last_sector - v.first_sector));
  for (int k = 0; k < 3; ++k)
    put32(p + 1043 + 4 * k,
          k < v.ref_count ? static_cast<uint32_t>(v.ref_end[k] - v.first_sector) : 0u);
  put16(p + 1055, static_cast<uint32_t>(v.vob));
  p[1058] = static_cast<uint8_t>(v.cell);
  put32(p + 1059, eltm);
  // The hook sees the VOBU before its search pointers exist and must not keep the pointer, because
  // the shrink that follows may move the buffer.
  if (m->dvd_node.vobu) m->dvd_node.vobu(m, v.buf);
  if (auto* n = static_cast<uint8_t*>(std::realloc(v.buf, static_cast<size_t>(v.size)))) v.buf = n;
  d.open = false;
  d.close_now = false;
}

// Gives a distance in sectors, positive in both directions, with bit 31 set when the target has
// video: from 1000 forward to 1250 that is 0x800000FA. 0x3FFFFFFF stands for no target.
uint32_t pointer(const vobu_note& self, const vobu_note* other, bool forward) {
  if (!other) return 0x3FFFFFFFu;
  const int32_t delta = forward ? other->sector - self.sector : self.sector - other->sector;
  return static_cast<uint32_t>(delta) | (other->video ? 0x80000000u : 0u);
}

// Fills 42 words: next video VOBU, 19 forward steps, next and previous VOBU, 19 backward steps,
// previous video VOBU. The scans stay within the cell and the VOBUs closed so far. A forward step
// of 20 half seconds takes the first VOBU that starts at least 10 s later.
void search_fill(mxe_dvd_state& d, const vobu& v) {
  const vobu_note& self = d.notes[v.index];
  const int64_t total = d.info.vobu_count;
  auto same = [&](int64_t k) { return d.notes[k].vob == self.vob && d.notes[k].cell == self.cell; };
  uint32_t w[42];
  const vobu_note* found = nullptr;
  for (int64_t k = v.index + 1; k < total && same(k); ++k)
    if (d.notes[k].video) {
      found = &d.notes[k];
      break;
    }
  w[0] = pointer(self, found, true);
  static const int fwd[19] = {240, 120, 60, 20, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  for (int s = 0; s < 19; ++s) {
    found = nullptr;
    const int64_t target = self.start + fwd[s] * kHalfSecond;
    for (int64_t k = v.index + 1; k < total && same(k); ++k)
      if (d.notes[k].start >= target) {
        found = &d.notes[k];
        break;
      }
    // Bit 30 marks a found target of the four longest steps (240, 120, 60 and 20); the backward
    // table has them last, hence s >= 15 there.
    w[1 + s] = pointer(self, found, true) | (found && s < 4 ? 0x40000000u : 0u);
  }
  w[20] = pointer(self, v.index + 1 < total && same(v.index + 1) ? &d.notes[v.index + 1] : nullptr,
                  true);
  w[21] = pointer(self, v.index > 0 && same(v.index - 1) ? &d.notes[v.index - 1] : nullptr, false);
  static const int back[19] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 20, 60, 120, 240};
  for (int s = 0; s < 19; ++s) {
    found = nullptr;
    const int64_t target = self.start - back[s] * kHalfSecond;
    for (int64_t k = v.index - 1; k >= 0 && same(k); --k)
      if (d.notes[k].start <= target) {
        found = &d.notes[k];
        break;
      }
    w[22 + s] = pointer(self, found, false) | (found && s >= 15 ? 0x40000000u : 0u);
  }
  found = nullptr;
  for (int64_t k = v.index - 1; k >= 0 && same(k); --k)
    if (d.notes[k].video) {
      found = &d.notes[k];
      break;
    }
  w[41] = pointer(self, found, false);
  for (int k = 0; k < 42; ++k) put32(v.buf + 1265 + 4 * k, w[k]);
  // The VOB's start and end times (90 kHz), known for certain once the
  // rows up to this VOBU are settled.
  if (v.row >= 0) {
    // Neighbouring rows with the same vob form one VOB: with vobs 1, 1, 2, a VOBU in the second
    // row takes the start from row 0 and the end from the start of row 2.
    int first = v.row;
    while (first > 0 && d.rows[first - 1].vob == d.rows[v.row].vob) --first;
    int next = v.row;
    while (next < d.row_total && d.rows[next].vob == d.rows[v.row].vob) ++next;
    put32(v.buf + 1075, static_cast<uint32_t>(d.rows[first].start_time / 300));
    if (next < d.row_total)
      put32(v.buf + 1079, static_cast<uint32_t>(d.rows[next].start_time / 300));
  }
}

void hand_over(mxe_instance* m) {
  mxe_dvd_state& d = *m->dvd;
  vobu& v = d.ring[d.head];
  search_fill(d, v);
  // Without an output hook this suspends while the caller reads buf, so buf is freed only after it
  // returns. The entry stays counted until then, which lets mxe_dvd_release free it if the run is
  // dropped here.
  mxe_emit_block(m, v.buf, v.size);
  std::free(v.buf);
  v.buf = nullptr;
  d.head = (d.head + 1) % kRing;
  --d.count;
}

}  // namespace

bool mxe_dvd_setup(mxe_instance* m) {
  m->dvd = new (std::nothrow) mxe_dvd_state();
  if (!m->dvd) return false;
  mxe_dvd_state& d = *m->dvd;
  const mxe_dvd_node& n = m->dvd_node;
  const int rows = m->dvd_node_present && n.rows && n.row_count > 0 ? n.row_count : 0;
  d.rows =
      static_cast<mxe_dvd_cell*>(std::calloc(static_cast<size_t>(rows + 1), sizeof(mxe_dvd_cell)));
  if (!d.rows) return false;
  if (rows) std::memcpy(d.rows, n.rows, static_cast<size_t>(rows) * sizeof(mxe_dvd_cell));
  // search_fill ends a VOB where vob changes, so the caller's last row must not be numbered 200
  // itself.
  d.rows[rows].vob = 200;
  d.rows[rows].start_time = m->dvd_node_present ? n.end_time : LLONG_MAX;
  d.row_total = rows + 1;
  d.info.tag = 102;
  d.info.rows = d.rows;
  d.info.row_count = rows;
  d.info.vobu_capacity = 2048;
  d.info.vobus = static_cast<mxe_dvd_vobu_entry*>(std::calloc(2048, sizeof(mxe_dvd_vobu_entry)));
  if (!d.info.vobus) return false;
  d.sector = m->dvd_node_present ? n.first_sector : 0;
  for (int i = 0; i < rows; ++i)
    if (i == 0 || d.rows[i].vob != d.rows[i - 1].vob) ++d.info.vob_count;
  // The caller sees the live record: close_vobu may move info.vobus when it grows, so the pointer
  // has to be read again after each step.
  m->pub.head.ext = reinterpret_cast<ext_node*>(&d.info);
  return true;
}

bool mxe_ps_first_pulls(mxe_instance* m, int64_t pos);

// Looks for the audio unit that reaches the start of the waiting VOBU and writes its sector,
// counted from the navigation pack, at 1433 + 2 * n. With that pack at sector 300 and the unit in
// sector 304 the entry is 4. VOBUs already handed over are skipped, so the call recurses at most
// once. Each call settles at most one VOBU.
void mxe_dvd_unit_started(mxe_instance* m, int index, const mxe_access_unit& au) {
  mxe_dvd_state& d = *m->dvd;
  mxe_ps_stream& s = m->ps[index];
  if (s.kind == mxe_kind_video) return;
  const int n = s.substream & 7;
  const int64_t w = d.audio_wait[n];
  const int64_t oldest = d.vobus - d.count;
  if (w < oldest || w >= d.vobus) {
    if (w < oldest) d.audio_wait[n] = oldest;
    if (w < oldest) return mxe_dvd_unit_started(m, index, au);
    return;
  }
  vobu& v = d.ring[(d.head + (w - oldest)) % kRing];
  if (v.start != LLONG_MAX && au.pts >= v.start) {
    put16(v.buf + 1433 + 2 * n, static_cast<uint32_t>(d.sector - v.first_sector));
    d.audio_wait[n] = w + 1;
  }
}

void mxe_dvd_unit_done(mxe_instance* m, int index, const mxe_access_unit& au) {
  mxe_dvd_state& d = *m->dvd;
  if (m->ps[index].kind != mxe_kind_video || !d.open) return;
  vobu& v = current(d);
  v.video = true;
  v.start = std::min(v.start, au.pts);
  v.end = std::max(v.end, au.end_time);
  if (au.flags & mxe_au_sequence_end) {
    v.seq_end = v.end;
    d.sequence_end = v.end;
    d.info.sequence_end = v.end;
  }
  if ((au.flags & mxe_au_ref_b) && (au.flags & mxe_au_ref_a) && v.ref_count < 3)
    v.ref_end[v.ref_count++] = d.sector;
}

// Asks for a close at a GOP start once the VOBU spans 0.4 s (10800000 ticks): GOPs of 0.24 s thus
// go two to a VOBU. The wish stays latched in close_now until close_vobu, and the run acts on it
// after appending a pack.
bool mxe_dvd_close_wanted(mxe_instance* m, int index) {
  mxe_dvd_state& d = *m->dvd;
  const mxe_ps_stream& s = m->ps[index];
  if (s.kind != mxe_kind_video || !d.open) return false;
  const vobu& v = current(d);
  if ((s.cur.au.flags & mxe_au_gop) && v.start != LLONG_MAX && v.end - v.start >= 10800000)
    d.close_now = true;
  return d.close_now;
}

void mxe_dvd_run(mxe_instance* m) {
  mxe_dvd_state& d = *m->dvd;
  int64_t pos = 0;
  if (!mxe_ps_first_pulls(m, 0)) return;
  // The rows come without the time offset, so that of stream 0 is added to make them comparable
  // with unit times.
  for (int i = 0; i < d.row_total - 1; ++i) d.rows[i].start_time += m->ps[0].time_offset;
  // Keeps close_vobu from entering the terminating row during the run.
  d.rows[d.row_total - 1].start_time = LLONG_MAX;
  const int room = kPack - 14;
  while (m->pending > 0 && !(m->pub.head.flags & mxe_done)) {
    const int64_t scr = mxe_ps_scr(m, pos + 10);
    mxe_ps_drain(m, scr);
    if (!d.open) {
      if (!open_vobu(m, scr)) {
        mxe_fail(m, mxe_error_memory);
        return;
      }
    } else {
      const int best = mxe_ps_choose(m, scr, room);
      if (best >= 0) {
        m->wpos = 0;
        mxe_write_pack_header(m, scr);
        mxe_write_pes_packet(m, best, room, scr);
        append(m, current(d));
        ++d.sector;
        // A VOBU whose buffer cannot take another pack is closed early.
        if (d.close_now || current(d).size + kPack > kVobuBytes) {
          close_vobu(m);
          // Hands over from the oldest end while the newest VOBU ends more than 120 s after the
          // oldest one's start. The VOBU just closed stays, because current needs a held entry.
          while (d.count > 0 && !(m->pub.head.flags & mxe_done) &&
                 d.ring[d.head].index != current(d).index &&
                 current(d).end - d.ring[d.head].start > kHold)
            hand_over(m);
        }
      }
    }
    // Time moves on by a pack even when no stream could be chosen and nothing was written;
    // d.sector counts only the packs written.
    pos += kPack;
  }
  if (m->pub.head.flags & mxe_done) return;
  if (d.open) close_vobu(m);
  // Settles the end of the last VOB before the remaining VOBUs go out, since search_fill reads the
  // next row's start as that end.
  if (d.current_row + 1 < d.row_total && d.count > 0)
    d.rows[d.current_row + 1].start_time = current(d).end;
  mxe_dvd_info& info = d.info;
  if (info.vobu_count < info.vobu_capacity)
    info.vobus[info.vobu_count] = {d.sector, static_cast<int32_t>(current(d).end / 300)};
  while (d.count > 0) hand_over(m);
}

void mxe_dvd_release(mxe_instance* m) {
  if (!m->dvd) return;
  mxe_dvd_state& d = *m->dvd;
  // Covers VOBUs still held when a run fails or is dropped, the open one included.
  for (int i = 0; i < d.count; ++i) std::free(d.ring[(d.head + i) % kRing].buf);
  std::free(d.rows);
  std::free(d.notes);
  std::free(d.info.vobus);
  delete m->dvd;
  m->dvd = nullptr;
}
