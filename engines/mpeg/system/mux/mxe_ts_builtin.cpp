// Transport modes 6, 7 and 8: fixed rates, fixed PIDs, the PAT, PMT (and
// SIT) sections and the PCR-only stream that these forms carry themselves.
#include <cstring>
#include <new>

#include "system/mux/mxe_builtin.h"

namespace {

// Modes 6 to 8 supply their own clock stream and section tables instead of taking them from the
// caller. mxe_ts_builtin picks a kModes row by mode - 6, overrides the caller's rate and the PIDs
// of the first video and audio streams, then appends data records whose pulls are mxe_pcr_tick and
// mxe_psi_pull. Those pulls work directly on the clock and table blocks in m->builtin, so that
// state must outlive the records pointing into it. The PMT is built from the record list, so it
// comes after PIDs and mode setup are settled.
struct mode_table {
  int32_t rate;
  bool force_fill;
  uint16_t video_pid, audio_pid, pcr_pid, pmt_pid, program;
  bool sit;
};
const mode_table kModes[3] = {
    {19760000, true, 0x1000, 0x1002, 0x0FFF, 0x006E, 1, false},
    {26500000, true, 0x0810, 0x0814, 0x0134, 0x0081, 100, true},
    {24200000, false, 0x0110, 0x0120, 0x0100, 0x1000, 100, false},
};

// Appends big-endian fields and counts them in n. u8 keeps the low eight bits, so callers may pass
// wider values such as v >> 8.
struct writer {
  uint8_t* p;
  int n = 0;
  void u8(uint32_t v) { p[n++] = static_cast<uint8_t>(v); }
  void u16(uint32_t v) {
    u8(v >> 8);
    u8(v);
  }
};

// Section length and the CRC word (zero here; the sending side fills it).
void close_section(writer& w) {
  // The four CRC bytes go in before the length is taken because section_length covers them but not
  // the three bytes up to and including itself. A mode 6 PAT has 12 bytes here, ends at 16 and
  // stores 13, giving B0 0D.
  w.u16(0);
  w.u16(0);
  const int len = w.n - 3;
  w.p[1] = static_cast<uint8_t>(0xB0 | (len >> 8));
  w.p[2] = static_cast<uint8_t>(len);
}

// Claims the next slot and resets it, or returns null when the array is full. The returned pointer
// refers into m->tss.
mxe_ts_stream* add_record(mxe_instance* m) {
  if (m->ts_count >= mxe_ts_max_streams) return nullptr;
  mxe_ts_stream& s = m->tss[m->ts_count++];
  s = mxe_ts_stream{};
  // One second before time zero, so a PCR at the start already counts as a full second after the
  // last one.
  s.last_pcr = -kMxeSecond;
  s.partner = -1;
  return &s;
}

mxe_ts_stream* add_table(mxe_instance* m, mxe_table_block* b, uint16_t pid) {
  mxe_ts_stream* s = add_record(m);
  if (!s) return nullptr;
  s->kind = mxe_kind_data;
  s->pid = pid;
  s->pull = mxe_psi_pull;
  s->encoder = b;
  return s;
}

void build_pat(mxe_table_block& b, const mode_table& mt, int mode) {
  writer w{b.bytes};
  w.u8(0x00);
  w.u16(0);
  w.u16(1);  // transport_stream_id
  w.u8(0xC1);
  w.u8(0);
  w.u8(0);
  // Modes 7 and 8 list program 0 first, pointing to PID 0x001F, which makes their PAT 20 bytes
  // long instead of 16. In mode 7 that PID carries the SIT.
  if (mode != 6) {
    w.u16(0);
    w.u16(0xE000 | 0x001F);
  }
  w.u16(mt.program);
  w.u16(0xE000u | mt.pmt_pid);
  close_section(w);
  b.length = w.n;
}

void build_sit(mxe_table_block& b) {
  writer w{b.bytes};
  w.u8(0x7F);
  w.u16(0);
  w.u16(0xFFFF);
  w.u8(0xC1);
  w.u8(0);
  w.u8(0);
  // The count must equal the size of ptsd below. The upper four bits are reserved and set to one.
  w.u16(0xF000 | 10);  // transmission_info_loop_length
  const uint8_t ptsd[10] = {0x63, 8, 0xC1, 0x42, 0x44, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  for (uint8_t v : ptsd) w.u8(v);
  // Service 100 matches the program number in the mode 7 row. The next word gives it an empty
  // descriptor loop.
  w.u16(100);
  w.u16(0x8000);
  close_section(w);
  b.length = w.n;
}

}  // namespace

// Hands out the block's own bytes rather than a copy, so a PMT rebuilt in place shows up at the
// next pull. Each pull moves the time on by 2700000 ticks, 100 ms at 27 MHz.
void mxe_psi_pull(void* block, mxe_access_unit* au) {
  auto* b = static_cast<mxe_table_block*>(block);
  *au = mxe_access_unit{};
  au->data = b->bytes;
  au->length = b->length;
  au->pts = au->dts = au->end_time = b->time;
  b->time += 2700000;
}

// Gives a unit with a time but no data, then advances the caller's counter by 40 ms.
void mxe_pcr_tick(void* time, mxe_access_unit* au) {
  auto* t = static_cast<int64_t*>(time);
  *au = mxe_access_unit{};
  au->pts = au->dts = au->end_time = *t;
  *t += 1080000;
}

// The PMT from the records as they stand; mode 6 patches its video stream
// descriptor once the first video unit is known.
void mxe_build_pmt(mxe_instance* m, const uint8_t video_desc[3]) {
  mxe_builtin_state& bs = *m->builtin;
  const mode_table& mt = kModes[m->mode - 6];
  // Rewriting the block leaves its time alone, so a rebuild does not disturb the repetition
  // schedule.
  mxe_table_block& b = bs.tables[bs.pmt_index];
  writer w{b.bytes};
  w.u8(0x02);
  w.u16(0);
  w.u16(mt.program);
  w.u8(0xC1);
  w.u8(0);
  w.u8(0);
  // 0x1FFF means that no PID carries a PCR; it stays only if no record is marked.
  uint16_t pcr = 0x1FFF;
  for (int i = 0; i < m->ts_count; ++i)
    if (m->tss[i].carries_pcr) {
      pcr = m->tss[i].pid;
      break;
    }
  w.u16(0xE000u | pcr);
  const int info_at = w.n;
  w.u16(0);
  if (m->mode == 6) {
    const uint8_t d[] = {0x05, 10, 'M',  'T', 'R', 'M',  0x09, 0x10, 0xFF, 0xFF, 0xFF, 0xFF,
                         0x0E, 3,  0xC0, 0,   0,   0x88, 4,    0x0F, 0xFF, 0xFC, 0xFC};
    const int at = w.n;
    for (uint8_t v : d) w.u8(v);
    // The rate is in units of 400 bit/s, rounded up: 19760000 gives 49400, or 0xC0F8. With the
    // reserved top bits set, the three payload bytes of descriptor 0x0E become C0 C0 F8.
    const uint32_t maxrate = 0xC00000u | static_cast<uint32_t>((19760000 + 399) / 400);
    w.p[at + 14] = static_cast<uint8_t>(maxrate >> 16);
    w.p[at + 15] = static_cast<uint8_t>(maxrate >> 8);
    w.p[at + 16] = static_cast<uint8_t>(maxrate);
  } else if (m->mode == 7) {
    const uint8_t d[] = {0x05, 11, 'T', 'S', 'H', 'V', 0x09, 0x10, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    for (uint8_t v : d) w.u8(v);
  }
  // The length is patched in afterwards and excludes its own two bytes: 23 in mode 6, 13 in mode 7
  // and 0 in mode 8.
  const int info = w.n - info_at - 2;
  w.p[info_at] = static_cast<uint8_t>(0xF0 | (info >> 8));
  w.p[info_at + 1] = static_cast<uint8_t>(info);
  for (int i = 0; i < m->ts_count; ++i) {
    const mxe_ts_stream& s = m->tss[i];
    uint8_t type = 0;
    if (s.kind == mxe_kind_video)
      type = 0x02;
    else if (s.kind == mxe_kind_audio)
      type = 0x03;
    else if (s.kind == mxe_kind_system)
      type = s.pid == 0x0815 ? 0xA0 : 0xA1;
    else if (s.kind == mxe_kind_private)
      type = 0xA2;
    // Data records, which include the PCR and table streams, keep type 0 and are not listed as
    // program elements.
    if (!type) continue;
    w.u8(type);
    w.u16(0xE000u | s.pid);
    // Filled in once the descriptors are written; mode 6 video gives 5 + 3 = 8 bytes, other modes'
    // video 3.
    const int len_at = w.n;
    w.u16(0);
    if (s.kind == mxe_kind_video) {
      if (m->mode == 6) {
        w.u8(0x02);
        w.u8(3);
        for (int k = 0; k < 3; ++k) w.u8(video_desc[k]);
      }
      w.u8(0x52);
      w.u8(1);
      w.u8(0x00);
    } else if (s.kind == mxe_kind_audio) {
      w.u8(0x52);
      w.u8(1);
      w.u8(0x10);
    }
    const int len = w.n - len_at - 2;
    w.p[len_at] = static_cast<uint8_t>(0xF0 | (len >> 8));
    w.p[len_at + 1] = static_cast<uint8_t>(len);
  }
  close_section(w);
  b.length = w.n;
}

bool mxe_ts6_setup(mxe_instance* m);
bool mxe_ts7_setup(mxe_instance* m);

// Needs a mode from 6 to 8, as the table index is unchecked. A false return leaves the state and
// any records added so far in m.
bool mxe_ts_builtin(mxe_instance* m) {
  const mode_table& mt = kModes[m->mode - 6];
  m->builtin = new (std::nothrow) mxe_builtin_state();
  if (!m->builtin) return false;
  mxe_builtin_state& bs = *m->builtin;
  bs.video = bs.audio = -1;
  for (int i = 0; i < m->ts_count; ++i) {
    // Only the first stream of each kind is remembered and given the fixed PID.
    if (m->tss[i].kind == mxe_kind_video && bs.video < 0) bs.video = i;
    if (m->tss[i].kind == mxe_kind_audio && bs.audio < 0) bs.audio = i;
  }
  // The PCR comes from the built-in stream alone.
  for (int i = 0; i < m->ts_count; ++i) m->tss[i].carries_pcr = false;
  mxe_ts_stream* pcr = add_record(m);
  if (!pcr) return false;
  pcr->kind = mxe_kind_data;
  pcr->carries_pcr = true;
  pcr->pid = mt.pcr_pid;
  pcr->pull = mxe_pcr_tick;
  // The start times 0 (PAT), 1 (PMT), 2 (PCR) and 3 (SIT) differ by single ticks. Both steps are
  // multiples of 540000, so these streams never fall due on the same tick.
  bs.pcr_time = 2;
  pcr->encoder = &bs.pcr_time;
  m->requested_rate = mt.rate;
  if (mt.force_fill) m->params.flag[0] = 1;
  if (bs.video >= 0) m->tss[bs.video].pid = mt.video_pid;
  if (bs.audio >= 0) m->tss[bs.audio].pid = mt.audio_pid;
  if (m->mode == 6 && !mxe_ts6_setup(m)) return false;
  if (m->mode == 7) {
    mxe_table_block& sit = bs.tables[bs.table_count++];
    build_sit(sit);
    sit.time = 3;
    if (!add_table(m, &sit, 0x001F)) return false;
    if (!mxe_ts7_setup(m)) return false;
  }
  // The slot depends on the tables taken before it, so the index is kept for later rebuilds.
  bs.pmt_index = bs.table_count++;
  mxe_table_block& pmt = bs.tables[bs.pmt_index];
  pmt.time = 1;
  const uint8_t desc[3] = {0x22, 0x46, 0x5F};
  mxe_build_pmt(m, desc);
  if (!add_table(m, &pmt, mt.pmt_pid)) return false;
  mxe_table_block& pat = bs.tables[bs.table_count++];
  build_pat(pat, mt, m->mode);
  pat.time = 0;
  return add_table(m, &pat, 0x0000) != nullptr;
}
