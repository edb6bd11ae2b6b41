#pragma once
// A small MPEG-4 visual stream writer for tests: headers with the fields
// the cases vary, and intra macroblocks from DC differentials and events.
#include <cstdint>
#include <vector>

#include "mpeg4/data/v4d_tables.h"

namespace v4d_test {

struct BitWriter {
  std::vector<uint8_t> bytes;
  int used = 0;  // bits in the last byte
  void put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used == 0) bytes.push_back(0);
      if ((v >> i) & 1) bytes.back() |= uint8_t(0x80 >> used);
      used = (used + 1) & 7;
    }
  }
  void ones(int n) {
    for (int i = 0; i < n; ++i) put(1, 1);
  }
  // next_start_code stuffing: '0' then '1's to the boundary.
  void stuffing() {
    put(0, 1);
    while (used) put(1, 1);
  }
  void zeroAlign() {
    while (used) put(0, 1);
  }
  void startCode(uint32_t code) {
    zeroAlign();
    put(code, 32);
  }
  void raw(std::initializer_list<uint8_t> b) {
    zeroAlign();
    bytes.insert(bytes.end(), b);
  }
};

struct VolSpec {
  int width = 16, height = 16;
  int resolution = 25;
  int interlaced = 0;
  int obmc_disable = 1;
  int not_8_bit = 0, quant_precision = 5, bits = 8;
  int quant_type = 0;
  std::vector<int> intra_matrix;  // zigzag order, written when non-empty
  int data_partitioned = 0;
  int reversible_vlc = 0;
  int shape = 0;
  // Global motion (sprite_enable 2, a version-2 VOL).
  int gmc = 0;
  int warping_points = 0, warping_accuracy = 0;
  // A static sprite (sprite_enable 1) of this size and place.
  int sprite = 0;
  int sprite_width = 0, sprite_height = 0, sprite_left = 0, sprite_top = 0;
  int low_latency_sprite = 0;
};

inline int bitCount(int v) {
  int n = 0;
  while (v > 0) ++n, v >>= 1;
  return n < 1 ? 1 : n;
}

inline void writeVol(BitWriter& w, const VolSpec& s) {
  w.startCode(0x100);
  w.startCode(0x120);
  w.put(0, 1);              // random_accessible_vol
  w.put(1, 8);              // simple object
  w.put(s.gmc ? 1 : 0, 1);  // is_object_layer_identifier
  if (s.gmc) {
    w.put(2, 4);  // verid
    w.put(1, 3);  // priority
  }
  w.put(1, 4);  // aspect ratio
  w.put(0, 1);  // vol_control_parameters
  w.put(uint32_t(s.shape), 2);
  w.put(1, 1);
  w.put(uint32_t(s.resolution), 16);
  w.put(1, 1);
  w.put(0, 1);  // fixed_vop_rate
  if (s.shape == 0) {
    w.put(1, 1);
    w.put(uint32_t(s.width), 13);
    w.put(1, 1);
    w.put(uint32_t(s.height), 13);
    w.put(1, 1);
  }
  w.put(uint32_t(s.interlaced), 1);
  w.put(uint32_t(s.obmc_disable), 1);
  if (s.gmc) {
    w.put(2, 2);  // sprite_enable: global motion
    w.put(uint32_t(s.warping_points), 6);
    w.put(uint32_t(s.warping_accuracy), 2);
    w.put(0, 1);  // sprite_brightness_change
  } else if (s.sprite) {
    w.put(1, 1);  // sprite_enable: static
    for (int v : {s.sprite_width, s.sprite_height, s.sprite_left, s.sprite_top}) {
      w.put(uint32_t(v) & 0x1FFF, 13);
      w.put(1, 1);
    }
    w.put(uint32_t(s.warping_points), 6);
    w.put(uint32_t(s.warping_accuracy), 2);
    w.put(0, 1);  // sprite_brightness_change
    w.put(uint32_t(s.low_latency_sprite), 1);
  } else {
    w.put(0, 1);  // sprite_enable
  }
  w.put(uint32_t(s.not_8_bit), 1);
  if (s.not_8_bit) {
    w.put(uint32_t(s.quant_precision), 4);
    w.put(uint32_t(s.bits), 4);
  }
  w.put(uint32_t(s.quant_type), 1);
  if (s.quant_type) {
    w.put(s.intra_matrix.empty() ? 0 : 1, 1);
    for (int v : s.intra_matrix) w.put(uint32_t(v), 8);
    w.put(0, 1);
  }
  if (s.gmc) w.put(0, 1);   // quarter_sample
  w.put(1, 1);              // complexity_estimation_disable
  w.put(s.gmc ? 0 : 1, 1);  // resync_marker_disable
  w.put(uint32_t(s.data_partitioned), 1);
  if (s.data_partitioned) w.put(uint32_t(s.reversible_vlc), 1);
  if (s.gmc) w.put(0, 2);  // newpred_enable, reduced_resolution_vop_enable
  w.put(0, 1);             // scalability
  w.stuffing();
}

struct VopSpec {
  int type = 0;  // 0 I, 1 P, 2 B
  int modulo = 0;
  int increment = 0;
  int coded = 1;
  int quant = 4;
  int dc_thr = 0;
};

inline void writeVop(BitWriter& w, const VolSpec& vol, const VopSpec& v) {
  w.startCode(0x1B6);
  w.put(uint32_t(v.type), 2);
  w.ones(v.modulo);
  w.put(0, 1);
  w.put(1, 1);
  w.put(uint32_t(v.increment), bitCount(vol.resolution - 1));
  w.put(1, 1);
  w.put(uint32_t(v.coded), 1);
  if (!v.coded) return;
  if (v.type == 1) w.put(0, 1);  // rounding
  w.put(uint32_t(v.dc_thr), 3);
  if (vol.interlaced) w.put(0, 2);
  w.put(uint32_t(v.quant), vol.not_8_bit ? vol.quant_precision : 5);
  if (v.type != 0) w.put(1, 3);
  if (v.type == 2) w.put(1, 3);
}

// One sprite trajectory code: its length class, its value, a marker.
inline void putWarpCode(BitWriter& w, int code) {
  const int mag = code < 0 ? -code : code;
  int len = 0;
  while ((1 << len) <= mag) ++len;
  if (len == 0) {
    w.put(0, 2);
  } else if (len <= 5) {
    w.put(uint32_t(len + 1), 3);
  } else {
    w.put(7, 3);
    w.ones(len - 6);
    if (len < 14) w.put(0, 1);
  }
  if (len) w.put(uint32_t(code < 0 ? code + (1 << len) - 1 : code), len);
  w.put(1, 1);
}

// An S-VOP of a global-motion VOL whose macroblocks are all skipped.
// points: the coded (du, dv) pairs. With split_at > 0 a video packet starts
// at that macroblock, its header extension carrying split_points.
struct SVopSpec {
  int increment = 1;
  int rounding = 0;
  std::vector<std::pair<int, int>> points, split_points;
  int split_at = 0;
};
// The header of a coded S-VOP of a global-motion VOL, quant 4, f_code 1.
inline void writeSVopHeader(BitWriter& w, const VolSpec& vol, const SVopSpec& s) {
  w.startCode(0x1B6);
  w.put(3, 2);
  w.put(0, 1);
  w.put(1, 1);
  w.put(uint32_t(s.increment), bitCount(vol.resolution - 1));
  w.put(1, 1);
  w.put(1, 1);  // coded
  w.put(uint32_t(s.rounding), 1);
  w.put(0, 3);  // intra_dc_vlc_thr
  for (const auto& p : s.points) putWarpCode(w, p.first), putWarpCode(w, p.second);
  w.put(4, 5);  // quant
  w.put(1, 3);  // fcode_forward
}

inline void writeSkippedSVop(BitWriter& w, const VolSpec& vol, const SVopSpec& s) {
  writeSVopHeader(w, vol, s);
  const int count = ((vol.width + 15) / 16) * ((vol.height + 15) / 16);
  for (int mb = 0; mb < count; ++mb) {
    if (s.split_at > 0 && mb == s.split_at) {
      w.stuffing();
      w.put(1, 17);  // resync marker for f_code 1
      w.put(uint32_t(mb), bitCount(count - 1));
      w.put(4, 5);  // quant
      w.put(1, 1);  // header extension
      w.put(0, 1);  // modulo_time_base
      w.put(1, 1);
      w.put(uint32_t(s.increment), bitCount(vol.resolution - 1));
      w.put(1, 1);
      w.put(3, 2);  // coding type
      w.put(0, 3);  // intra_dc_vlc_thr
      for (const auto& p : s.split_points) putWarpCode(w, p.first), putWarpCode(w, p.second);
      w.put(1, 3);  // fcode_forward
    }
    w.put(1, 1);  // not_coded
  }
  w.stuffing();
}

// An S-VOP of a static-sprite VOL: its header and trajectory only.
inline void writeStaticSVop(BitWriter& w, const VolSpec& vol, int increment,
                            const std::vector<std::pair<int, int>>& points, bool stuff = true) {
  w.startCode(0x1B6);
  w.put(3, 2);
  w.put(0, 1);
  w.put(1, 1);
  w.put(uint32_t(increment), bitCount(vol.resolution - 1));
  w.put(1, 1);
  w.put(1, 1);  // coded
  w.put(0, 3);  // intra_dc_vlc_thr
  for (const auto& p : points) putWarpCode(w, p.first), putWarpCode(w, p.second);
  if (stuff) w.stuffing();
}

// The head of a low-latency sprite piece (mode 1) or update (mode 2); its
// macroblocks follow.
inline void putSpritePiece(BitWriter& w, int mode, int pw, int ph, int px, int py) {
  w.put(uint32_t(mode), 2);
  w.put(4, 5);  // quant
  w.put(uint32_t(pw), 9);
  w.put(uint32_t(ph), 9);
  w.put(1, 1);
  w.put(uint32_t(px), 9);
  w.put(uint32_t(py), 9);
}

inline void putCode(BitWriter& w, const v4d_code* t, int n, int value) {
  for (int i = 0; i < n; ++i)
    if (t[i].value == value) return w.put(t[i].code, t[i].len);
}

// One TCOEF event; escape mode 3 when the table has no code for it.
inline void putEvent(BitWriter& w, bool intra, int last, int run, int level) {
  const v4d_tcoef_code* t = intra ? v4d_tcoef_intra : v4d_tcoef_inter;
  const int mag = level < 0 ? -level : level;
  for (int i = 0; i < v4d_tcoef_count; ++i)
    if (t[i].last == last && t[i].run == run && t[i].level == mag) {
      w.put(t[i].code, t[i].len);
      w.put(level < 0 ? 1 : 0, 1);
      return;
    }
  w.put(v4d_tcoef_escape, v4d_tcoef_escape_len);
  w.put(3, 2);
  w.put(uint32_t(last), 1);
  w.put(uint32_t(run), 6);
  w.put(1, 1);
  w.put(uint32_t(level) & 0xFFF, 12);
  w.put(1, 1);
}

// One reversible TCOEF event; the escape when the table has no code for it.
inline void putRvlcEvent(BitWriter& w, bool intra, int last, int run, int level) {
  const v4d_tcoef_code* t = intra ? v4d_rvlc_intra : v4d_rvlc_inter;
  const int mag = level < 0 ? -level : level;
  for (int i = 0; i < v4d_rvlc_count; ++i)
    if (t[i].last == last && t[i].run == run && t[i].level == mag) {
      w.put(t[i].code, t[i].len);
      w.put(level < 0 ? 1 : 0, 1);
      return;
    }
  w.put(v4d_rvlc_escape, v4d_rvlc_escape_len);
  w.put(1, 1);
  w.put(uint32_t(last), 1);
  w.put(uint32_t(run), 6);
  w.put(1, 1);
  w.put(uint32_t(mag), 11);
  w.put(1, 1);
  w.put(v4d_rvlc_escape, v4d_rvlc_escape_len);
  w.put(level < 0 ? 1 : 0, 1);
}

inline void putDcDiff(BitWriter& w, int block, int diff) {
  int mag = diff < 0 ? -diff : diff, size = 0;
  while ((1 << size) <= mag) ++size;
  putCode(w, block < 4 ? v4d_dc_size_luma : v4d_dc_size_chroma, 13, size);
  if (size) {
    w.put(diff > 0 ? uint32_t(diff) : uint32_t(diff + (1 << size) - 1), size);
    if (size > 8) w.put(1, 1);
  }
}

// One vector difference with its f_code residual.
inline void putMvd(BitWriter& w, int diff, int f_code = 1) {
  if (diff == 0) return w.put(1, 1);
  const int shift = f_code - 1, mag = diff < 0 ? -diff : diff;
  putCode(w, v4d_motion_code, 33, ((mag - 1) >> shift) + 1);
  w.put(diff < 0 ? 1 : 0, 1);
  if (shift) w.put(uint32_t(mag - 1) & ((1u << shift) - 1), shift);
}

// The macroblocks of a P-VOP in one packet: not coded, or one vector (half
// samples, f_code 1) without residual, coded against the median predictor.
struct PMb {
  bool not_coded = false;
  int mvx = 0, mvy = 0;
};

inline void writePMbs(BitWriter& w, int cols, const std::vector<PMb>& mbs) {
  auto median = [](int a, int b, int c) {
    return a > b ? (b > c ? b : (a > c ? c : a)) : (a > c ? a : (b > c ? c : b));
  };
  for (size_t i = 0; i < mbs.size(); ++i) {
    const PMb& m = mbs[i];
    if (m.not_coded) {
      w.put(1, 1);
      continue;
    }
    w.put(0, 1);
    putCode(w, v4d_mcbpc_inter, 21, 0);  // inter, no chrominance blocks
    putCode(w, v4d_cbpy, 16, 15);        // inverted: no luminance blocks
    const int n = int(i), col = n % cols;
    int vx[3] = {0, 0, 0}, vy[3] = {0, 0, 0}, valid = 0, last = 0;
    const int cand[3] = {col > 0 ? n - 1 : -1, n >= cols ? n - cols : -1,
                         n >= cols && col + 1 < cols ? n - cols + 1 : -1};
    for (int k = 0; k < 3; ++k)
      if (cand[k] >= 0) {
        vx[k] = mbs[size_t(cand[k])].mvx, vy[k] = mbs[size_t(cand[k])].mvy;
        ++valid, last = k;
      }
    int px = valid == 1 ? vx[last] : median(vx[0], vx[1], vx[2]);
    int py = valid == 1 ? vy[last] : median(vy[0], vy[1], vy[2]);
    if (valid == 0) px = py = 0;
    putMvd(w, m.mvx - px);
    putMvd(w, m.mvy - py);
  }
}

struct Event {
  int last, run, level;
};

// An intra macroblock of a combined I-VOP: DC differentials (when the DC
// size code is in use) and the events of each block.
struct IntraMb {
  int dquant = -1;  // index into -1, -2, +1, +2; -1: none
  bool dc_vlc = true;
  bool ac_pred = false;
  int dc[6] = {0, 0, 0, 0, 0, 0};
  std::vector<Event> events[6];
  bool field_dct = false;  // interlaced VOLs only
};

inline void writeIntraMb(BitWriter& w, const IntraMb& m, bool interlaced = false) {
  int cbp = 0;
  for (int b = 0; b < 6; ++b)
    if (!m.events[b].empty()) cbp |= 1 << (5 - b);
  int type = m.dquant >= 0 ? 4 : 3;
  putCode(w, v4d_mcbpc_intra, 9, type * 4 + (cbp & 3));
  w.put(m.ac_pred ? 1 : 0, 1);
  putCode(w, v4d_cbpy, 16, cbp >> 2);
  if (m.dquant >= 0) w.put(uint32_t(m.dquant), 2);
  if (interlaced) w.put(m.field_dct ? 1 : 0, 1);
  for (int b = 0; b < 6; ++b) {
    if (m.dc_vlc) putDcDiff(w, b, m.dc[b]);
    for (const Event& e : m.events[b]) putEvent(w, true, e.last, e.run, e.level);
  }
}

// The macroblocks of one data-partitioned intra packet: headers and DC
// differentials, the DC marker, ac_pred_flag and cbpy, then the texture.
// bad_texture puts an invalid code into the last macroblock's texture.
inline void writePartitionedIntra(BitWriter& w, const std::vector<IntraMb>& mbs, bool marker = true,
                                  bool bad_texture = false, bool reversible = false,
                                  bool interlaced = false) {
  auto cbpOf = [](const IntraMb& m) {
    int cbp = 0;
    for (int b = 0; b < 6; ++b)
      if (!m.events[b].empty()) cbp |= 1 << (5 - b);
    return cbp;
  };
  for (const IntraMb& m : mbs) {
    putCode(w, v4d_mcbpc_intra, 9, (m.dquant >= 0 ? 16 : 12) + (cbpOf(m) & 3));
    if (m.dquant >= 0) w.put(uint32_t(m.dquant), 2);
    if (interlaced) w.put(m.field_dct ? 1 : 0, 1);
    if (m.dc_vlc)
      for (int b = 0; b < 6; ++b) putDcDiff(w, b, m.dc[b]);
  }
  if (marker) w.put(0x6B001, 19);
  for (const IntraMb& m : mbs) {
    w.put(m.ac_pred ? 1 : 0, 1);
    putCode(w, v4d_cbpy, 16, cbpOf(m) >> 2);
  }
  for (size_t i = 0; i < mbs.size(); ++i) {
    for (int b = 0; b < 6; ++b) {
      if (bad_texture && i + 1 == mbs.size() && !mbs[i].events[b].empty()) {
        w.put(0, 12);  // no code starts with twelve zeros
        continue;
      }
      for (const Event& e : mbs[i].events[b])
        reversible ? putRvlcEvent(w, true, e.last, e.run, e.level)
                   : putEvent(w, true, e.last, e.run, e.level);
    }
  }
}

// A resync marker and packet header; with hec, a header extension that
// repeats (here: contradicts) the VOP's time and type.
inline void writeResync(BitWriter& w, int mb_bits, int mb, int quant, bool hec = false,
                        int increment_bits = 5) {
  w.stuffing();
  w.put(1, 17);
  w.put(uint32_t(mb), mb_bits);
  w.put(uint32_t(quant), 5);
  w.put(hec ? 1 : 0, 1);
  if (hec) {
    w.put(0x6, 3);  // modulo_time_base '110'
    w.put(1, 1);
    w.put(3, increment_bits);
    w.put(1, 1);
    w.put(0, 2);  // I
    w.put(0, 3);  // intra_dc_vlc_thr
  }
}

// A macroblock of a P-VOP as coded: vector differences rather than vectors
// (the decoder's prediction makes the vectors), so that the combined and
// the data-partitioned layouts of one list carry the same content.
struct InterMb {
  bool not_coded = false;
  bool intra = false;
  bool four = false;   // four vectors
  bool field = false;  // field prediction (interlaced VOLs), with its selects
  int top_select = 0, bottom_select = 1;
  bool field_dct = false;
  bool ac_pred = false;  // intra only
  int dquant = -1;       // index into -1, -2, +1, +2; not with four vectors
  bool mcsel = false;    // global motion (S-VOPs; one-vector kinds only): no vectors
  int mvd[4][2] = {};    // one, four, or the top and bottom field's
  int dc[6] = {0, 0, 0, 0, 0, 0};
  std::vector<Event> events[6];
  int cbp() const {
    int c = 0;
    for (int b = 0; b < 6; ++b)
      if (!events[b].empty()) c |= 1 << (5 - b);
    return c;
  }
  int type() const { return intra ? (dquant >= 0 ? 4 : 3) : four ? 2 : dquant >= 0 ? 1 : 0; }
  int vectors() const { return intra || mcsel ? 0 : field ? 2 : four ? 4 : 1; }
};

struct InterLayout {
  bool interlaced = false;
  bool partitioned = false;
  bool reversible = false;  // partitioned only
  int split_at = 0;         // a video packet starts here when above 0
  int mb_bits = 1;          // macroblock_number length
  int quant = 4;
  bool gmc = false;  // an S-VOP of a global-motion VOL: mcsel follows mcbpc
};

// mcsel, where the macroblock kind carries it.
inline void putMcsel(BitWriter& w, const InterMb& m, const InterLayout& l) {
  if (l.gmc && !m.intra && m.type() < 2) w.put(m.mcsel ? 1 : 0, 1);
}

inline void putInterMotion(BitWriter& w, const InterMb& m, bool interlaced) {
  if (interlaced && !m.four && !m.mcsel) {
    w.put(m.field ? 1 : 0, 1);
    if (m.field) w.put(uint32_t(m.top_select), 1), w.put(uint32_t(m.bottom_select), 1);
  }
  for (int k = 0; k < m.vectors(); ++k) putMvd(w, m.mvd[k][0]), putMvd(w, m.mvd[k][1]);
}

inline void putInterTexture(BitWriter& w, const InterMb& m, bool dc, bool reversible) {
  for (int b = 0; b < 6; ++b) {
    if (dc && m.intra) putDcDiff(w, b, m.dc[b]);
    for (const Event& e : m.events[b])
      reversible ? putRvlcEvent(w, m.intra, e.last, e.run, e.level)
                 : putEvent(w, m.intra, e.last, e.run, e.level);
  }
}

// The macroblocks of a P-VOP (after its header) in either layout.
inline void writeInterMbs(BitWriter& w, const std::vector<InterMb>& mbs, const InterLayout& l) {
  size_t from = 0;
  while (from < mbs.size()) {
    size_t to = mbs.size();
    if (l.split_at > 0 && from < size_t(l.split_at)) to = size_t(l.split_at);
    if (from > 0) writeResync(w, l.mb_bits, int(from), l.quant);
    if (!l.partitioned) {
      for (size_t i = from; i < to; ++i) {
        const InterMb& m = mbs[i];
        w.put(m.not_coded ? 1 : 0, 1);
        if (m.not_coded) continue;
        putCode(w, v4d_mcbpc_inter, 21, m.type() * 4 + (m.cbp() & 3));
        putMcsel(w, m, l);
        if (m.intra) w.put(m.ac_pred ? 1 : 0, 1);
        putCode(w, v4d_cbpy, 16, m.intra ? m.cbp() >> 2 : (m.cbp() >> 2) ^ 15);
        if (m.dquant >= 0) w.put(uint32_t(m.dquant), 2);
        if (l.interlaced && (m.intra || m.cbp())) w.put(m.field_dct ? 1 : 0, 1);
        if (!m.intra) putInterMotion(w, m, l.interlaced);
        putInterTexture(w, m, true, false);
      }
    } else {
      for (size_t i = from; i < to; ++i) {
        const InterMb& m = mbs[i];
        w.put(m.not_coded ? 1 : 0, 1);
        if (m.not_coded) continue;
        putCode(w, v4d_mcbpc_inter, 21, m.type() * 4 + (m.cbp() & 3));
        putMcsel(w, m, l);
        if (!m.intra) putInterMotion(w, m, l.interlaced);
      }
      w.put(0x1F001, 17);  // motion_marker
      for (size_t i = from; i < to; ++i) {
        const InterMb& m = mbs[i];
        if (m.not_coded) continue;
        if (m.intra) w.put(m.ac_pred ? 1 : 0, 1);
        putCode(w, v4d_cbpy, 16, m.intra ? m.cbp() >> 2 : (m.cbp() >> 2) ^ 15);
        if (m.dquant >= 0) w.put(uint32_t(m.dquant), 2);
        if (l.interlaced && (m.intra || m.cbp())) w.put(m.field_dct ? 1 : 0, 1);
        if (m.intra)
          for (int b = 0; b < 6; ++b) putDcDiff(w, b, m.dc[b]);
      }
      for (size_t i = from; i < to; ++i)
        if (!mbs[i].not_coded) putInterTexture(w, mbs[i], false, l.reversible);
    }
    from = to;
  }
}

// An H.263 baseline intra picture of grey macroblocks (format 1..5), or
// just its header when mbs is 0.
inline void writeShortPicture(BitWriter& w, int tr, int format, int mbs, int quant = 4,
                              int type = 0) {
  w.zeroAlign();
  w.put(0x20, 22);
  w.put(uint32_t(tr), 8);
  w.put(0x10, 5);  // marker 1, then four zero bits
  w.put(uint32_t(format), 3);
  w.put(uint32_t(type), 1);  // 0 I, 1 P
  w.put(0, 4);
  w.put(uint32_t(quant), 5);
  w.put(0, 2);  // CPM, PEI
  for (int i = 0; i < mbs; ++i) {
    putCode(w, v4d_mcbpc_intra, 9, 12);
    putCode(w, v4d_cbpy, 16, 0);
    for (int b = 0; b < 6; ++b) w.put(128, 8);
  }
}

}  // namespace v4d_test
