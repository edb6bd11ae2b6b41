#pragma once
// Elementary streams cut into access units with their time stamps, handed
// to the multiplexer through caller pulls: MPEG video pictures (with the
// sequence and GOP headers in front of the picture they precede) and MPEG
// audio frames.
#include <cstdint>
#include <cstring>
#include <vector>

#include "system/mux/mxe.h"

namespace mxe_test {

struct Unit {
  size_t begin, end;  // bytes within the stream
  int32_t start_offset;
  int64_t pts, dts, end_time;
  uint8_t flags;
};

struct EsSource {
  std::vector<uint8_t> bytes;
  std::vector<Unit> units;
  size_t next = 0;
  int pulls = 0;
  mxe_access_unit* last = nullptr;
};

inline bool code_at(const std::vector<uint8_t>& b, size_t i) {
  return i + 3 < b.size() && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1;
}

// Frame period in 27 MHz ticks from frame_rate_code.
inline int64_t frame_period(int code) {
  static const int64_t p[9] = {0,      1126125, 1125000, 1080000, 900900,
                               900000, 540000,  450450,  450000};
  return code >= 1 && code <= 8 ? p[code] : 0;
}

// Pictures in decode order; PTS from the temporal reference within each GOP
// (GOPs closed), one frame of delay so that PTS >= DTS.
inline EsSource video_units(std::vector<uint8_t> es) {
  EsSource s;
  s.bytes = std::move(es);
  const auto& b = s.bytes;
  int64_t period = 0;
  std::vector<size_t> pics;
  for (size_t i = 0; i + 4 < b.size(); ++i) {
    if (!code_at(b, i)) continue;
    if (b[i + 3] == 0xB3 && !period) period = frame_period(b[i + 7] & 15);
    if (b[i + 3] == 0x00) pics.push_back(i);
  }
  size_t unit_begin = 0;
  int64_t gop_base = 0, gop_count = 0;
  for (size_t k = 0; k < pics.size(); ++k) {
    const size_t pic = pics[k];
    const size_t end = k + 1 < pics.size() ? pics[k + 1] : b.size();
    // The next unit begins at the first header after this picture's slices.
    size_t cut = end;
    if (k + 1 < pics.size()) {
      for (size_t i = pic + 4; i < end; ++i)
        if (code_at(b, i) && (b[i + 3] == 0xB3 || b[i + 3] == 0xB8)) {
          cut = i;
          break;
        }
    }
    bool gop = false;
    for (size_t i = unit_begin; i < pic; ++i)
      if (code_at(b, i) && b[i + 3] == 0xB8) gop = true;
    if (gop) {
      gop_base += gop_count;
      gop_count = 0;
    }
    ++gop_count;
    const int tref = (b[pic + 4] << 2) | (b[pic + 5] >> 6);
    const int type = (b[pic + 5] >> 3) & 7;
    Unit u{};
    u.begin = unit_begin;
    u.end = cut;
    u.start_offset = static_cast<int32_t>(pic - unit_begin);
    u.dts = static_cast<int64_t>(k) * period;
    u.pts = (gop_base + tref + 1) * period;
    u.end_time = u.pts + period;
    u.flags = mxe_au_video | (gop ? mxe_au_gop : 0) |
              (type != 3 ? mxe_au_ref_a | mxe_au_ref_b : 0) | mxe_au_flag10;
    if (cut == b.size() && b.size() >= 4 && b[b.size() - 1] == 0xB7) u.flags |= mxe_au_sequence_end;
    s.units.push_back(u);
    unit_begin = cut;
  }
  return s;
}

// MPEG audio frames (layers I-II, MPEG-1 rates).
inline EsSource audio_units(std::vector<uint8_t> es) {
  EsSource s;
  s.bytes = std::move(es);
  const auto& b = s.bytes;
  static const int kbps[2][16] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0}};
  static const int rates[4] = {44100, 48000, 32000, 0};
  size_t i = 0;
  int64_t n = 0;
  while (i + 4 <= b.size()) {
    if (b[i] != 0xFF || (b[i + 1] & 0xE0) != 0xE0) break;
    const int layer = 4 - ((b[i + 1] >> 1) & 3);
    const int br = kbps[layer == 1 ? 0 : 1][b[i + 2] >> 4] * 1000;
    const int sr = rates[(b[i + 2] >> 2) & 3];
    const int pad = (b[i + 2] >> 1) & 1;
    if (!br || !sr) break;
    const size_t len = layer == 1 ? (12 * br / sr + pad) * 4 : 144 * br / sr + pad;
    if (i + len > b.size()) break;
    const int spf = layer == 1 ? 384 : 1152;
    Unit u{};
    u.begin = i;
    u.end = i + len;
    u.pts = u.dts = n * spf * 27000000LL / sr;
    u.end_time = u.pts;
    s.units.push_back(u);
    i += len;
    ++n;
  }
  return s;
}

inline void pull(void* enc, mxe_access_unit* au) {
  auto* s = static_cast<EsSource*>(enc);
  ++s->pulls;
  if (s->next >= s->units.size()) {
    au->length = 0;
    return;
  }
  const Unit& u = s->units[s->next++];
  au->data = s->bytes.data() + u.begin;
  au->length = static_cast<int32_t>(u.end - u.begin);
  au->start_offset = u.start_offset;
  au->pts = u.pts;
  au->dts = u.dts;
  au->end_time = u.end_time;
  au->flags = u.flags;
  au->camera = nullptr;
  std::memset(au->private_header, 0, 3);
}

// A PSI section handed out every 100 ms, or a PCR tick every 40 ms.
struct Section {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> copy;
  int64_t time = 0, step = 2700000;
};
inline void pull_section(void* enc, mxe_access_unit* au) {
  auto* s = static_cast<Section*>(enc);
  s->copy = s->bytes;
  *au = mxe_access_unit{};
  au->data = s->copy.data();
  au->length = static_cast<int32_t>(s->copy.size());
  au->pts = au->dts = s->time;
  s->time += s->step;
}

inline std::vector<uint8_t> section(uint8_t table_id, uint16_t ext,
                                    const std::vector<uint8_t>& body) {
  // Header, body and a CRC word that the multiplexer fills.
  std::vector<uint8_t> s(8 + body.size() + 4, 0);
  s[0] = table_id;
  s[3] = static_cast<uint8_t>(ext >> 8);
  s[4] = static_cast<uint8_t>(ext);
  s[5] = 0xC1;
  for (size_t i = 0; i < body.size(); ++i) s[8 + i] = body[i];
  const size_t len = s.size() - 3;
  s[1] = static_cast<uint8_t>(0xB0 | (len >> 8));
  s[2] = static_cast<uint8_t>(len);
  return s;
}

}  // namespace mxe_test
