// Auxiliary streams of transport modes 6 and 7: the video (and in mode 7
// the audio) pulls are wrapped so that a whole group of pictures is read
// ahead; each group yields a private-data unit (mode 6) or a video and an
// audio auxiliary PES unit (mode 7) describing it.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

#include "support/dbg.h"
#include "system/mux/mxe_builtin.h"

// Sits between the transport multiplexer and the encoders, reading whole groups of pictures ahead
// so that each can be described. The setup functions save the original pulls in a group_reader and
// install wrappers. When a queue runs dry, a wrapper reads the next group, copies its units, and
// builds the auxiliary unit for it. place_aux then queues that unit or puts it straight into a
// waiting stream. Mode 7 fills the video and audio queues in one step, so either pull can trigger
// the reading. Two hooks called while packets are chosen tie the auxiliary unit's sending time to
// its group.
void mxe_build_pmt(mxe_instance* m, const uint8_t video_desc[3]);

namespace {

// Copying a held copies the pointer and not the bytes, so several copies may exist but one alone
// may be freed. Ownership moves from next to the queue and from there to the last unit handed out.
struct held {
  mxe_access_unit au;
  uint8_t* bytes;  // our copy (the unit's data points into it)
  uint8_t camera[44];
  bool has_camera;
};

// Its bytes lie inside the struct and move with it, so au.data is set when the unit reaches its
// final place and not before.
struct aux_unit {
  mxe_access_unit au;
  uint8_t bytes[84];
};

void free_held(held& h) {
  std::free(h.bytes);
  h.bytes = nullptr;
}

// The common part of the mode-6 and mode-7 contexts.
struct group_reader {
  mxe_instance* m = nullptr;
  void* video_encoder = nullptr;
  mxe_pull_fn video_pull = nullptr;
  void* audio_encoder = nullptr;
  mxe_pull_fn audio_pull = nullptr;
  bool started = false, ended = false;
  bool have_next = false;
  held next{};  // the first unit of the next group
  std::deque<held> video, audio;
  held video_out{}, audio_out{};  // handed out last, kept valid until the next call
  // Added to every unit's times, in 27 MHz ticks. In mode 7 it is a whole number of frames:
  // 27027000 is 30 frames of 900900 ticks, 27000000 is 25 frames of 1080000.
  int64_t shift = 0;
  int64_t period = 0;  // ticks (mode 6: 27 MHz; mode 7: 90 kHz)
  int rate = 0, factor = 0, frame_rate_code = 0;
  bool varying = false;  // a display length differed from the first unit's, ever
  int64_t first_display = -1;
  int video_index = -1, audio_index = -1, aux_video = -1, aux_audio = -1;
  std::deque<aux_unit> aux_v, aux_a;
  aux_unit aux_v_out{}, aux_a_out{};
  bool first_group = true;
  bool audio_have_next = false;
  held audio_next{};
  bool audio_ended = false;
};

// Makes a private copy, because reading ahead calls the encoder again before the unit is used.
// False means memory ran out.
bool copy_unit(const mxe_access_unit& au, held* h, int64_t shift) {
  *h = held{};
  h->au = au;
  if (au.length > 0) {
    h->bytes = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(au.length)));
    if (!h->bytes) return false;
    std::memcpy(h->bytes, au.data, static_cast<size_t>(au.length));
  }
  h->au.data = h->bytes;
  h->au.pts += shift;
  h->au.dts += shift;
  h->au.end_time += shift;
  if ((au.flags & mxe_au_camera) && au.camera) {
    int32_t w[2];
    std::memcpy(w, au.camera, 8);
    // The camera block is taken when its first two words are 44 and 100; 44 is also the number of
    // bytes copied and the size of the array.
    if (w[0] == 44 && w[1] == 100) {
      std::memcpy(h->camera, au.camera, 44);
      h->has_camera = true;
    }
  }
  h->au.camera = h->has_camera ? h->camera : nullptr;
  return true;
}

// Pulls one unit from the wrapped video pull; false when reading ends.
bool pull_video(group_reader& g, held* h) {
  mxe_access_unit au{};
  g.video_pull(g.video_encoder, &au);
  if (au.length <= 0 || !au.data) return false;
  if (!copy_unit(au, h, g.shift)) return false;
  return true;
}

uint8_t bcd(int64_t v) { return static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10)); }

// Time code bytes of a time: frames, seconds, minutes, hours with the
// high bits the forms use.
void time_code(int64_t time, int64_t period, int rate, uint8_t* out) {
  const int64_t n = period > 0 ? time / period : 0;
  const int64_t s = n / rate;
  out[0] = static_cast<uint8_t>(bcd(n % rate) + 0x80);
  out[1] = static_cast<uint8_t>(bcd(s % 60) + 0x80);
  out[2] = static_cast<uint8_t>(bcd((s / 60) % 60) + 0x80);
  out[3] = static_cast<uint8_t>(bcd(s / 3600) + 0xC0);
}

// Groups are numbered from 1 to 5. A nonzero first byte marks the group as present and the result
// points behind it; null means absent, and the caller writes its own default.
const uint8_t* camera_group(const held* cam, int group) {
  static const int offset[5] = {8, 13, 18, 23, 28};
  if (!cam) return nullptr;
  const uint8_t* p = cam->camera + offset[group - 1];
  return p[0] ? p + 1 : nullptr;
}

// Reads the first unit and the frame period the form needs; false (with
// the error set) when the rate has no period in this mode.
bool start(group_reader& g, int mode) {
  // Set before anything can fail, so a failed start is not tried again: later pulls find nothing
  // read and return an empty unit.
  g.started = true;
  mxe_access_unit au{};
  g.video_pull(g.video_encoder, &au);
  if (au.length <= 0 || !au.data) {
    g.ended = true;
    return true;
  }
  mxe_video_seq seq;
  mxe_parse_sequence(au.data, au.length, &seq);
  g.frame_rate_code = seq.frame_rate_code;
  const int c = seq.frame_rate_code;
  if (mode == 6 && (c == 4 || c == 7)) {
    g.period = 900900, g.rate = 30;
  } else if (mode == 6 && (c == 3 || c == 6)) {
    g.period = 1080000, g.rate = 25;
  } else if (mode == 7 && c == 4) {
    g.shift = 27027000, g.period = 3003, g.rate = 30, g.factor = 10;
  } else if (mode == 7 && c == 3) {
    g.shift = 27000000, g.period = 3600, g.rate = 25, g.factor = 12;
  } else {
    dbg_printf("\aframe_rate_code is not supported\n");
    mxe_fail(g.m, mxe_error_frame_rate);
    g.ended = true;
    return false;
  }
  // The shift has to be known before the copy below, which applies it to the unit's times.
  if (mode == 6) g.shift = kMxeSecond;
  if (!copy_unit(au, &g.next, g.shift)) {
    g.ended = true;
    return true;
  }
  g.have_next = true;
  if (mode == 6) {
    const uint8_t desc[3] = {static_cast<uint8_t>((c << 3) | 0x02),
                             static_cast<uint8_t>(seq.profile_level), 0x5F};
    // The table can be built no earlier than this, since its video bytes come from the sequence
    // header. Frame rate code 4 gives 0x22 as the first one.
    mxe_build_pmt(g.m, desc);
  } else {
    // The registration descriptor's flag byte marks 25 frames a second.
    mxe_builtin_state& bs = *g.m->builtin;
    uint8_t* pmt = bs.tables[bs.pmt_index].bytes;
    if (c == 3) pmt[12 + 8] |= 0x80;
  }
  return true;
}

// Reads video units up to the next unit that carries `boundary`.
bool read_video_group(group_reader& g, uint8_t boundary, std::vector<held>* out) {
  if (!g.have_next) return false;
  out->push_back(g.next);
  g.have_next = false;
  while (true) {
    held h;
    if (!pull_video(g, &h)) {
      g.ended = true;
      break;
    }
    if (h.au.flags & boundary) {
      g.next = h;
      g.have_next = true;
      break;
    }
    out->push_back(h);
  }
  return true;
}

void hand_out(held& from, held& last, mxe_access_unit* au) {
  // The previous unit's bytes are freed here and not earlier, because the multiplexer reads from
  // them until it asks for the next unit.
  free_held(last);
  last = from;
  *au = last.au;
}

// Places a new auxiliary unit: straight into the stream when it waits on a
// placeholder, else behind the ones queued.
void place_aux(mxe_instance* m, int index, std::deque<aux_unit>& q, aux_unit& out,
               const aux_unit& u) {
  mxe_ts_stream& s = m->tss[index];
  // A null data pointer with DTS LLONG_MAX is the placeholder from aux_pull. The stream would not
  // pull again by itself, as a placeholder is not sent, so the new unit is installed directly.
  if (!s.cur.au.data && s.cur.au.dts == LLONG_MAX) {
    out = u;
    out.au.data = out.bytes;
    s.cur.au = out.au;
    // The offset is added here because this path bypasses the normal pull, which would have done
    // it.
    s.cur.au.pts += s.time_offset;
    s.cur.au.dts += s.time_offset;
    s.cur.pos = out.bytes;
    s.cur.left = out.au.length;
    // System units count toward m->pending, and without this the run could end before they are
    // sent. A private unit has no payload to count.
    if (s.kind == mxe_kind_system) {
      m->pending += out.au.length;
      s.start_pending = out.au.length > 0;
    }
    return;
  }
  try {
    // If memory runs out, this description is dropped and the media continue without it.
    q.push_back(u);
  } catch (const std::bad_alloc&) {
  }
}

void aux_pull(std::deque<aux_unit>& q, aux_unit& out, mxe_access_unit* au) {
  *au = mxe_access_unit{};
  if (q.empty()) {
    au->pts = au->dts = LLONG_MAX;  // never sent; replaced when its group is read
    return;
  }
  out = q.front();
  q.pop_front();
  *au = out.au;
  au->data = out.bytes;
}

// ---- Mode 6 ----

struct ts6 : group_reader {};

// Describes one group in 41 bytes that travel in an adaptation field. Times come from the picture
// shown first, which need not be the first decoded; camera data come from the first unit that has
// any.
void make_private_unit(ts6& g, const std::vector<held>& grp) {
  const held* first_shown = &grp[0];
  int64_t least = LLONG_MAX;
  const held* cam = nullptr;
  for (const held& h : grp) {
    if (h.au.pts < first_shown->au.pts) first_shown = &h;
    if (!cam && h.has_camera) cam = &h;
  }
  for (const held& h : grp) {
    const int64_t len = h.au.end_time - h.au.pts;
    // The very first unit's display length is the reference for the whole stream, and g.varying
    // stays set once a unit differs.
    if (g.first_display < 0) g.first_display = len;
    if (len != g.first_display) g.varying = true;
    least = std::min(least, len);
  }
  const int64_t shown_len = first_shown->au.end_time - first_shown->au.pts;
  aux_unit u{};
  uint8_t* p = u.bytes;
  // Camera fields that are not filled below keep 0xFF.
  std::memset(p, 0xFF, sizeof u.bytes);
  const uint8_t head[] = {40,   0x44, 0x56, 0x50, 0x4B, 0x1F, 0x90, 0x01, 0x00,
                          0x04, 0xFF, 0x91, 0x0E, 0xCC, 0x6C, 0xFF, 0x92};
  std::memcpy(p, head, sizeof head);
  if (g.varying) p[5] = least < shown_len ? 0x7F : 0x5F;
  if (const uint8_t* c = camera_group(cam, 2)) std::memcpy(p + 17, c, 4);
  p[21] = 0x93;
  if (const uint8_t* c = camera_group(cam, 3)) std::memcpy(p + 22, c, 4);
  const uint8_t mid[] = {0x95, 0xFF, 0x03, 0x02, 0x90, 0x13};
  std::memcpy(p + 26, mid, sizeof mid);
  if (const uint8_t* c = camera_group(cam, 1))
    std::memcpy(p + 32, c, 4);
  else
    time_code(first_shown->au.pts, g.period, g.rate, p + 32);
  p[36] = 0x14;
  if (const uint8_t* c = camera_group(cam, 4))
    std::memcpy(p + 37, c, 4);
  else
    p[40] = 0xFE;
  // The length is 0 because the bytes are not payload; write_packet takes their number from the
  // first byte.
  u.au.length = 0;
  u.au.pts = LLONG_MAX;
  // One second behind the group's first DTS keeps the unit back until that picture starts.
  // mxe_ts6_video_start recognizes it by this very difference and then brings it forward.
  u.au.dts = grp[0].au.dts + kMxeSecond;
  place_aux(g.m, g.aux_video, g.aux_v, g.aux_v_out, u);
}

void ts6_video_pull(void* ctx, mxe_access_unit* au) {
  ts6& g = *static_cast<ts6*>(ctx);
  if (!g.started && !start(g, 6)) {
    *au = mxe_access_unit{};
    return;
  }
  // Groups are read only when the queue is empty. After queueing, grp still points at the same
  // bytes but no longer owns them.
  if (g.video.empty()) {
    std::vector<held> grp;
    if (read_video_group(g, mxe_au_gop, &grp)) {
      for (held& h : grp) {
        // Modes 6 and 7 carry no sequence end code.
        if ((h.au.flags & mxe_au_sequence_end) && h.au.length >= 4) h.au.length -= 4;
        g.video.push_back(h);
      }
      make_private_unit(g, grp);
    }
  }
  if (g.video.empty()) {
    free_held(g.video_out);
    *au = mxe_access_unit{};
    return;
  }
  hand_out(g.video.front(), g.video_out, au);
  g.video.pop_front();
}

void ts6_aux_pull(void* ctx, mxe_access_unit* au) {
  ts6& g = *static_cast<ts6*>(ctx);
  aux_pull(g.aux_v, g.aux_v_out, au);
}

// ---- Mode 7 ----

struct ts7 : group_reader {};

// The four bytes behind the start code hold a 10-bit temporal reference, the 3-bit picture type
// and the 16-bit VBV delay. Without a picture header at start_offset, the type stays 0 and the
// delay 0xFFFF.
uint32_t picture_bits(const held& h, int* type, int* vbv) {
  const uint8_t* d = h.au.data;
  const int n = h.au.length;
  *type = 0;
  *vbv = 0xFFFF;
  const int at = h.au.start_offset;
  if (at >= 0 && at + 8 <= n && d[at] == 0 && d[at + 1] == 0 && d[at + 2] == 1 && d[at + 3] == 0) {
    const uint32_t w = uint32_t(d[at + 4]) << 24 | d[at + 5] << 16 | d[at + 6] << 8 | d[at + 7];
    *type = (w >> 19) & 7;
    *vbv = (w >> 3) & 0xFFFF;
  }
  return 0;
}

void coding_ext(const held& h, int* tff, int* rff, int* prog) {
  *tff = *rff = *prog = 0;
  const uint8_t* d = h.au.data;
  // Looks for the picture coding extension, start code B5 with identifier 8. The bound keeps the
  // read of d[i + 8] inside the unit. If there is none, as in MPEG-1 video, all three flags stay
  // 0.
  for (int i = std::max(0, h.au.start_offset); i + 9 < h.au.length; ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0xB5 && (d[i + 4] >> 4) == 8) {
      *tff = (d[i + 7] >> 7) & 1;
      *rff = (d[i + 7] >> 1) & 1;
      *prog = (d[i + 8] >> 7) & 1;
      return;
    }
}

// Low byte first, unlike the stream's own fields: 300 in three bytes is 2C 01 00.
void le(uint8_t* p, int64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool pull_audio(ts7& g, held* h) {
  if (g.audio_ended || !g.audio_pull) return false;
  mxe_access_unit au{};
  g.audio_pull(g.audio_encoder, &au);
  if (au.length <= 0 || !au.data || !copy_unit(au, h, g.shift)) {
    g.audio_ended = true;
    return false;
  }
  return true;
}

// Reads one video group and the audio that belongs to it, queues both, and creates their auxiliary
// units. False means no video is left; the audio queue may stay empty even on success.
bool ts7_read_group(ts7& g) {
  std::vector<held> grp;
  if (!read_video_group(g, mxe_au_ref_b, &grp)) return false;
  const int64_t d90 = grp[0].au.dts / 300;
  const held* first_shown = &grp[0];
  int64_t latest = grp[0].au.end_time;
  const held* cam = nullptr;
  for (size_t i = 0; i < grp.size(); ++i) {
    const held& h = grp[i];
    if (h.au.pts < first_shown->au.pts) first_shown = &h;
    // The end of the group for audio: the first unit's end or the latest PTS among the others,
    // whichever is later.
    if (i > 0) latest = std::max(latest, h.au.pts);
    const int64_t len = h.au.end_time - h.au.pts;
    if (g.first_display < 0) g.first_display = len;
    if (len != g.first_display) g.varying = true;
    if (!cam && h.has_camera) cam = &h;
  }
  int type, vbv, tff, rff, prog;
  picture_bits(grp[0], &type, &vbv);
  coding_ext(*first_shown, &tff, &rff, &prog);
  // Steps of 1/10 frame at 30 frames and 1/12 frame at 25, so both make 300 for each second of
  // frames: 90090 * 10 / 3003 = 300 and 90000 * 12 / 3600 = 300.
  const int64_t count = d90 * g.factor / g.period;
  aux_unit v{};
  uint8_t* p = v.bytes;
  std::memset(p, 0xFF, 81);
  p[0] = 0x44;
  p[1] = 0x39;
  le(p + 2, count, 3);
  p[5] = static_cast<uint8_t>(grp.size());
  p[6] = type == 1 ? 1 : 3;
  p[7] = static_cast<uint8_t>(vbv);
  p[8] = static_cast<uint8_t>(vbv >> 8);
  p[9] = static_cast<uint8_t>((static_cast<int64_t>(grp[0].au.start_offset) * 720 + 27879) / 25000);
  le(p + 10, d90, 5);
  // The three flags describe the picture shown first, while type and VBV delay above come from the
  // first one decoded.
  p[15] =
      static_cast<uint8_t>(prog << 7 | tff << 6 | rff << 5 | (g.varying ? 1 : g.frame_rate_code));
  const uint8_t a[] = {0x16, 0xA0, 0x05, 0x38, 0x04};
  std::memcpy(p + 16, a, sizeof a);
  p[21] = static_cast<uint8_t>(g.frame_rate_code + 0x30);
  const uint8_t b[] = {0x24, 0xF4, 0x00, 0xC0, 0x01, 0x46, 0x04};
  std::memcpy(p + 22, b, sizeof b);
  p[29] = g.rate == 25 || g.varying ? 0x63 : 0x7B;
  const uint8_t* c2 = camera_group(cam, 2);
  const uint8_t* c3 = camera_group(cam, 3);
  // Bit 0 is always set, bit 1 tells of camera group 2 and bit 2 of group 3, so both present give
  // 7.
  p[30] = static_cast<uint8_t>(1 + (c2 ? 2 : 0) + (c3 ? 4 : 0));
  if (const uint8_t* c1 = camera_group(cam, 1)) {
    std::memcpy(p + 31, c1, 4);
  } else {
    // The period is in 90 kHz units in this mode, hence the division by 300.
    time_code(first_shown->au.pts / 300, g.period, g.rate, p + 31);
    if (g.frame_rate_code == 3) p[31] |= 0x40;
  }
  if (c2) std::memcpy(p + 35, c2, 4);
  if (c3) std::memcpy(p + 39, c3, 4);
  p[43] = 0x30;
  if (const uint8_t* c4 = camera_group(cam, 4)) {
    p[59] = 1;
    std::memcpy(p + 60, c4, 4);
  } else {
    p[59] = 0x3F;
  }
  if (const uint8_t* c5 = camera_group(cam, 5)) {
    p[64] = 0x48;
    std::memcpy(p + 65, c5, 14);
    p[79] = cam->camera[43];
  } else {
    p[64] = 0x7F;
  }
  p[80] = 0x0F;
  v.au.length = 81;
  const int64_t back = g.first_group ? 1 : 3;
  // For a system unit these are the sending window: PTS the earliest time, DTS the deadline. With
  // d90 = 90090 and a period of 3003, it opens at 78078 and closes at 87087 for the first group,
  // at 81081 for later ones.
  v.au.pts = (d90 - 4 * g.period) * 300;
  v.au.dts = (d90 - back * g.period) * 300;
  g.first_group = false;
  place_aux(g.m, g.aux_video, g.aux_v, g.aux_v_out, v);
  for (held& h : grp) {
    if ((h.au.flags & mxe_au_sequence_end) && h.au.length >= 4) h.au.length -= 4;
    g.video.push_back(h);
  }
  // The audio frames up to the group's end.
  int frames = 0;
  int64_t first_pts = -1;
  while (true) {
    if (!g.audio_have_next) {
      if (!pull_audio(g, &g.audio_next)) break;
      g.audio_have_next = true;
    }
    // This frame belongs to a later group. It stays in audio_next, since the encoder cannot be
    // asked for it again.
    if (g.audio_next.au.pts >= latest) break;
    if (first_pts < 0) first_pts = g.audio_next.au.pts;
    g.audio.push_back(g.audio_next);
    g.audio_have_next = false;
    ++frames;
  }
  // A group without audio gets no audio unit. Otherwise the unit repeats the video unit's count
  // and takes the first frame's PTS as its DTS, which mxe_ts7_audio_hold compares with the audio
  // stream.
  if (frames > 0) {
    aux_unit u{};
    uint8_t* q = u.bytes;
    q[0] = 0x40;
    q[1] = 0x0F;
    le(q + 2, count, 3);
    q[5] = static_cast<uint8_t>(frames);
    le(q + 6, first_pts / 300, 5);
    const uint8_t t[] = {0x00, 0x00, 0xE1, 0x20, 0x00, 0x20};
    std::memcpy(q + 11, t, sizeof t);
    u.au.length = 17;
    u.au.pts = u.au.dts = first_pts;
    place_aux(g.m, g.aux_audio, g.aux_a, g.aux_a_out, u);
  }
  return true;
}

void ts7_video_pull(void* ctx, mxe_access_unit* au) {
  ts7& g = *static_cast<ts7*>(ctx);
  if (!g.started && !start(g, 7)) {
    *au = mxe_access_unit{};
    return;
  }
  if (g.video.empty()) ts7_read_group(g);
  if (g.video.empty()) {
    free_held(g.video_out);
    *au = mxe_access_unit{};
    return;
  }
  hand_out(g.video.front(), g.video_out, au);
  g.video.pop_front();
}

// May be called before the video pull, so it can start the reader too.
void ts7_audio_pull(void* ctx, mxe_access_unit* au) {
  ts7& g = *static_cast<ts7*>(ctx);
  if (!g.started && !start(g, 7)) {
    *au = mxe_access_unit{};
    return;
  }
  // A group can come without audio frames, so reading goes on until one brings some or the video
  // ends. The video read meanwhile waits in g.video.
  while (g.audio.empty() && !g.ended && ts7_read_group(g)) {
  }
  if (g.audio.empty()) {
    free_held(g.audio_out);
    *au = mxe_access_unit{};
    return;
  }
  hand_out(g.audio.front(), g.audio_out, au);
  g.audio.pop_front();
}

void ts7_aux_video_pull(void* ctx, mxe_access_unit* au) {
  ts7& g = *static_cast<ts7*>(ctx);
  aux_pull(g.aux_v, g.aux_v_out, au);
}
void ts7_aux_audio_pull(void* ctx, mxe_access_unit* au) {
  ts7& g = *static_cast<ts7*>(ctx);
  aux_pull(g.aux_a, g.aux_a_out, au);
}

// Auxiliary streams come behind the media in the table. The first round of pulls goes in that
// order, so the media pull has already queued a group's description when the auxiliary pull asks
// for it.
mxe_ts_stream* add_aux(mxe_instance* m) {
  if (m->ts_count >= mxe_ts_max_streams) return nullptr;
  mxe_ts_stream& s = m->tss[m->ts_count++];
  s = mxe_ts_stream{};
  // Stream id BF is private_stream_2, whose PES header ends after the length field.
  s.start_code = 0x1BF;
  s.last_pcr = -kMxeSecond;
  s.partner = -1;
  return &s;
}

void release_reader(group_reader& g) {
  for (held& h : g.video) free_held(h);
  for (held& h : g.audio) free_held(h);
  free_held(g.video_out);
  free_held(g.audio_out);
  // After a hand-over g.next still holds the old pointer, so the flag decides whether it is owned;
  // freeing it regardless would free the same bytes twice. The same goes for audio_next.
  if (g.have_next) free_held(g.next);
  if (g.audio_have_next) free_held(g.audio_next);
}

}  // namespace

// Gives the reader a name with external linkage, which the instance can point to while the real
// type stays in the unnamed namespace.
struct mxe_ts6_state : ts6 {};
struct mxe_ts7_state : ts7 {};

// On failure the partly built state stays in m->ts6, where mxe_ts_builtin_release frees it.
bool mxe_ts6_setup(mxe_instance* m) {
  mxe_builtin_state& bs = *m->builtin;
  if (bs.video < 0) return false;  // the form describes the video's groups
  m->ts6 = new (std::nothrow) mxe_ts6_state();
  if (!m->ts6) return false;
  ts6& g = *m->ts6;
  g.m = m;
  mxe_ts_stream& v = m->tss[bs.video];
  // The original pull and encoder have to be saved before the wrapper replaces them, or nothing
  // could reach the encoder any more.
  g.video_encoder = v.encoder;
  g.video_pull = v.pull;
  v.encoder = &g;
  v.pull = ts6_video_pull;
  // Audio is not wrapped in this mode, so it gets through its offset the same second that
  // copy_unit adds to video.
  if (bs.audio >= 0) m->tss[bs.audio].time_offset += kMxeSecond;
  mxe_ts_stream* aux = add_aux(m);
  if (!aux) return false;
  aux->kind = mxe_kind_private;
  aux->pid = 0x0F02;
  aux->encoder = &g;
  aux->pull = ts6_aux_pull;
  // The same offset as the video's keeps the one-second DTS difference exact.
  aux->time_offset = v.time_offset;
  g.video_index = bs.video;
  g.aux_video = m->ts_count - 1;
  aux->partner = bs.video;
  m->tss[bs.video].partner = g.aux_video;
  return true;
}

bool mxe_ts7_setup(mxe_instance* m) {
  mxe_builtin_state& bs = *m->builtin;
  if (bs.video < 0) return false;
  m->ts7 = new (std::nothrow) mxe_ts7_state();
  if (!m->ts7) return false;
  ts7& g = *m->ts7;
  g.m = m;
  mxe_ts_stream& v = m->tss[bs.video];
  g.video_encoder = v.encoder;
  g.video_pull = v.pull;
  v.encoder = &g;
  v.pull = ts7_video_pull;
  g.video_index = bs.video;
  // Audio is optional. Without it aux_audio stays -1, which turns the hold off, and pull_audio
  // returns false at once.
  if (bs.audio >= 0) {
    mxe_ts_stream& a = m->tss[bs.audio];
    g.audio_encoder = a.encoder;
    g.audio_pull = a.pull;
    a.encoder = &g;
    a.pull = ts7_audio_pull;
    g.audio_index = bs.audio;
    mxe_ts_stream* aa = add_aux(m);
    if (!aa) return false;
    aa->kind = mxe_kind_system;
    aa->pid = 0x0815;
    aa->encoder = &g;
    aa->pull = ts7_aux_audio_pull;
    aa->time_offset = a.time_offset;
    // These values match the limits eligible applies to system streams: 1000000 bit/s out of the
    // transport buffer into 1536 bytes.
    aa->rx = 1000000;
    aa->eb_size = 1536;
    if (!aa->mb.init(16, 16) || !aa->eb.init(16, 16)) return false;
    g.aux_audio = m->ts_count - 1;
    aa->partner = bs.audio;
    m->tss[bs.audio].partner = g.aux_audio;
  }
  mxe_ts_stream* av = add_aux(m);
  if (!av) return false;
  av->kind = mxe_kind_system;
  av->pid = 0x0811;
  av->encoder = &g;
  av->pull = ts7_aux_video_pull;
  av->time_offset = v.time_offset;
  av->rx = 1000000;
  av->eb_size = 1536;
  if (!av->mb.init(16, 16) || !av->eb.init(16, 16)) return false;
  g.aux_video = m->ts_count - 1;
  return true;
}

void mxe_ts6_video_start(mxe_instance* m, int index, int64_t t) {
  if (!m->ts6 || index != m->ts6->video_index) return;
  mxe_ts_stream& v = m->tss[index];
  mxe_ts_stream& aux = m->tss[m->ts6->aux_video];
  // When the group's first picture starts, its description gets a deadline about 3 ms ahead, which
  // puts it before units with later DTS. After the change the DTS no longer matches, so later
  // pictures leave it alone.
  if (aux.cur.au.data && aux.cur.au.dts == v.cur.au.dts + kMxeSecond) aux.cur.au.dts = t + 80838;
}

// Keeps back the first audio frame of a group until its description has gone out completely. A
// frame already begun is not held.
bool mxe_ts7_audio_hold(mxe_instance* m, int index, int64_t t) {
  if (!m->ts7 || index != m->ts7->audio_index || m->ts7->aux_audio < 0) return false;
  mxe_ts_stream& a = m->tss[index];
  mxe_ts_stream& aux = m->tss[m->ts7->aux_audio];
  if (a.start_pending && aux.cur.left > 0 && aux.cur.au.dts == a.cur.au.dts) {
    // Opens the sending window now; its PTS would otherwise block the unit until the audio's own
    // time, with the audio waiting for it.
    aux.cur.au.pts = t;
    return true;
  }
  return false;
}

void mxe_ts_builtin_release(mxe_instance* m) {
  // The reader's copies have to be freed first, as deleting the state drops the queues but not the
  // malloc'd bytes they point to.
  if (m->ts6) release_reader(*m->ts6);
  if (m->ts7) release_reader(*m->ts7);
  delete m->ts6;
  delete m->ts7;
  m->ts6 = nullptr;
  m->ts7 = nullptr;
  delete m->builtin;
  m->builtin = nullptr;
}
