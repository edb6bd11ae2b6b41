#pragma once
// A reader of the macroblock layer of MPEG-1 and MPEG-2 streams, for the
// tests that ask which prediction the encoder chose and which block codes
// it wrote: per picture, each coded macroblock's type and motion type, and
// counts of the rarer block codes. Slow and simple: codes are matched
// against the code lists one length at a time.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "video/common/vlc_tables.h"

namespace mvetest {

struct ParsedMb {
  int address = 0;
  int flags = 0;        // 0x01 intra 0x02 pattern 0x04 backward 0x08 forward 0x10 quant
  int motion_type = 0;  // as coded (frame or field motion type); 0 when not coded
  int dmv[2] = {};      // dual prime: the differential vector
  int coeffs = 0;       // most coefficients in one of its blocks (an intra DC counted)
};

// The rarer block codes of a picture.
struct BlockStats {
  int escapes = 0;
  int escape_min = 0, escape_max = 0;  // extreme levels written with an escape
  int short_first = 0;  // non-intra blocks opening with the 2-bit code of run 0, level 1
  int table1_eobs = 0;  // intra blocks ended by the end-of-block code of the second table
};

struct MbPicture {
  int type = 0;
  int structure = 3;
  std::vector<ParsedMb> mbs;  // coded macroblocks in address order
  int skipped = 0;
  BlockStats blocks;
  bool ok = true;  // every code read was valid and the slices ended where they should
  int count(int motion_type) const {
    int n = 0;
    for (const ParsedMb& m : mbs) n += !(m.flags & 0x01) && m.motion_type == motion_type;
    return n;
  }
};

class MbBits {
 public:
  MbBits(const uint8_t* p, size_t n) : p_(p), bits_(n * 8) {}
  uint32_t peek(int n) const {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      const size_t at = pos_ + size_t(i);
      v = v << 1 | (at < bits_ ? (p_[at >> 3] >> (7 - (at & 7))) & 1u : 0u);
    }
    return v;
  }
  uint32_t get(int n) {
    uint32_t v = peek(n);
    pos_ += size_t(n);
    return v;
  }
  bool past_end() const { return pos_ > bits_; }
  // The padding before the next start code.
  bool rest_zero() const {
    for (size_t at = pos_; at < bits_; ++at)
      if ((p_[at >> 3] >> (7 - (at & 7))) & 1) return false;
    return pos_ <= bits_;
  }
  // Matches the next code against a list; false when none fits.
  bool code(const mpv_vlc_code* list, int* value) {
    for (int len = 1; len <= 11; ++len)
      for (const mpv_vlc_code* c = list; c->length; ++c)
        if (c->length == len && peek(len) == c->code) {
          pos_ += size_t(len);
          *value = c->value;
          return true;
        }
    return false;
  }
  bool dct(const mpv_dct_code* list, int* run) {
    for (int len = 2; len <= 16; ++len)
      for (const mpv_dct_code* c = list; c->length; ++c)
        if (c->length == len && peek(len) == c->code) {
          pos_ += size_t(len);
          *run = c->run;
          return true;
        }
    return false;
  }

 private:
  const uint8_t* p_;
  size_t bits_;
  size_t pos_ = 0;
};

struct MbContext {
  bool mpeg1 = false;
  int type = 0, structure = 3, fpfd = 1, concealment = 0, intra_vlc = 0;
  int f_code[2][2] = {{15, 15}, {15, 15}};
  int blocks = 6;  // by chroma format
  int chroma_format = 1;
};

// Run and level after an escape code: MPEG-2 a 12-bit level; MPEG-1 an
// 8-bit level, or the byte 0 or 128 and 8 more bits beyond -127..127.
inline void mb_escape(MbBits& b, const MbContext& c, BlockStats* s) {
  b.get(6);
  int level;
  if (c.mpeg1) {
    const int v = int(b.get(8));
    if (v == 0)
      level = int(b.get(8));
    else if (v == 128)
      level = int(b.get(8)) - 256;
    else
      level = v < 128 ? v : v - 256;
  } else {
    const int v = int(b.get(12));
    level = v < 2048 ? v : v - 4096;
  }
  if (!s->escapes || level < s->escape_min) s->escape_min = level;
  if (!s->escapes || level > s->escape_max) s->escape_max = level;
  ++s->escapes;
}

// One block's coefficients, skipped; count: how many there were.
inline bool mb_skip_block(MbBits& b, const MbContext& c, bool intra, int index, int* count,
                          BlockStats* s) {
  int run = 0;
  *count = 1;
  if (intra) {
    int size = 0;
    if (!b.code(index < 4 ? mpv_dc_luma_codes : mpv_dc_chroma_codes, &size)) return false;
    b.get(size);
  } else if (b.peek(1) == 1) {
    b.get(2);  // the first coefficient's short form: run 0, level 1, sign
    ++s->short_first;
  } else {
    if (!b.dct(mpv_dct_table0, &run)) return false;
    if (run == mpv_dct_escape)
      mb_escape(b, c, s);
    else if (run == mpv_dct_eob)
      return false;
    else
      b.get(1);
  }
  const mpv_dct_code* table = intra && c.intra_vlc ? mpv_dct_table1 : mpv_dct_table0;
  for (int n = 0; n < 64; ++n) {
    if (!b.dct(table, &run)) return false;
    if (run == mpv_dct_eob) {
      if (table == mpv_dct_table1) ++s->table1_eobs;
      return true;
    }
    if (run == mpv_dct_escape)
      mb_escape(b, c, s);
    else
      b.get(1);
    ++*count;
  }
  return false;
}

inline bool mb_motion_vector(MbBits& b, const MbContext& c, int s, bool dual, int* dmv) {
  for (int k = 0; k < 2; ++k) {
    int code = 0;
    if (!b.code(mpv_motion_codes, &code)) return false;
    if (c.f_code[s][k] > 1 && code) b.get(c.f_code[s][k] - 1);
    if (dual) {
      if (b.get(1))
        dmv[k] = b.get(1) ? -1 : 1;
      else
        dmv[k] = 0;
    }
  }
  return true;
}

inline bool mb_motion_vectors(MbBits& b, const MbContext& c, int s, int motion_type, int* dmv) {
  const bool frame = c.structure == 3;
  int count = 1;
  bool field_format = !frame, dual = false;
  if (frame) {
    if (motion_type == 1) count = 2, field_format = true;
    if (motion_type == 3) field_format = true, dual = true;
  } else {
    if (motion_type == 2) count = 2;
    if (motion_type == 3) dual = true;
  }
  for (int r = 0; r < count; ++r) {
    if (field_format && !dual) b.get(1);  // field select
    if (!mb_motion_vector(b, c, s, dual, dmv)) return false;
  }
  return true;
}

inline bool mb_parse_slice(MbBits& b, const MbContext& c, int mb_w, int row, int* last_address,
                           MbPicture* out) {
  b.get(5);  // quantiser_scale_code
  if (b.peek(1)) {
    b.get(9);
    while (b.get(1)) b.get(8);
  } else {
    b.get(1);
  }
  int address = row * mb_w - 1;
  while (b.peek(23) != 0) {
    int inc = 0, step = 0;
    while (b.peek(11) == 0x008) b.get(11), inc += 33;
    if (!b.code(mpv_mb_address_codes, &step)) return false;
    address += inc + step;
    if (address <= *last_address) return false;
    out->skipped += address - *last_address - 1;
    *last_address = address;
    ParsedMb m;
    m.address = address;
    const mpv_vlc_code* types = c.type == 1   ? mpv_mb_type_i_codes
                                : c.type == 2 ? mpv_mb_type_p_codes
                                              : mpv_mb_type_b_codes;
    if (!b.code(types, &m.flags)) return false;
    const bool intra = m.flags & 0x01, pattern = m.flags & 0x02;
    const bool fwd = m.flags & 0x08, bwd = m.flags & 0x04;
    if (fwd || bwd) {
      if (c.structure != 3 || !c.fpfd)
        m.motion_type = int(b.get(2));
      else
        m.motion_type = 2;
    }
    if (c.structure == 3 && !c.fpfd && (intra || pattern)) b.get(1);  // dct_type
    if (m.flags & 0x10) b.get(5);
    if (fwd || (intra && c.concealment))
      if (!mb_motion_vectors(b, c, 0, intra ? (c.structure == 3 ? 2 : 1) : m.motion_type, m.dmv))
        return false;
    if (bwd && !mb_motion_vectors(b, c, 1, m.motion_type, m.dmv)) return false;
    if (intra && c.concealment) b.get(1);
    int coded = intra ? c.blocks : 0;
    if (pattern) {
      int cbp = 0;
      if (!b.code(mpv_cbp_codes, &cbp)) return false;
      uint32_t extra = c.chroma_format == 2 ? b.get(2) : c.chroma_format == 3 ? b.get(6) : 0;
      coded = __builtin_popcount(unsigned(cbp)) + __builtin_popcount(extra);
      // Luma blocks first; which chroma blocks are coded does not change
      // how a non-intra block is read.
    }
    for (int i = 0; i < coded; ++i) {
      int n = 0;
      if (!mb_skip_block(b, c, intra, i, &n, &out->blocks)) return false;
      m.coeffs = std::max(m.coeffs, n);
    }
    if (b.past_end()) return false;
    out->mbs.push_back(m);
  }
  return b.rest_zero();
}

// Per picture (or field) of a stream, its coded macroblocks.
inline std::vector<MbPicture> parse_macroblocks(const std::vector<uint8_t>& s) {
  std::vector<MbPicture> out;
  std::vector<size_t> codes;
  for (size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) codes.push_back(i), i += 2;
  MbContext c;
  int mb_w = 0, mb_h = 0, height = 0;
  bool progressive = true;
  int last_address = -1;
  auto finish = [&]() {
    if (out.empty()) return;
    MbPicture& p = out.back();
    const int rows = p.structure == 3 ? mb_h : mb_h / 2;
    // Macroblocks after the last coded one are skipped only inside a slice.
    if (last_address != mb_w * rows - 1) p.ok = false;
  };
  for (size_t k = 0; k < codes.size(); ++k) {
    const size_t at = codes[k] + 4;
    const size_t end = k + 1 < codes.size() ? codes[k + 1] : s.size();
    const uint8_t id = s[codes[k] + 3];
    MbBits b(s.data() + at, end > at ? end - at : 0);
    if (id == 0xB3) {
      mb_w = int((b.get(12) + 15) / 16);
      height = int(b.get(12));
      // MPEG-1 until a sequence extension follows.
      c.mpeg1 = true;
      mb_h = (height + 15) / 16;
    } else if (id == 0xB5) {
      const uint32_t ext = b.get(4);
      if (ext == 1) {
        c.mpeg1 = false;
        b.get(8);
        progressive = b.get(1) != 0;
        c.chroma_format = int(b.get(2));
        c.blocks = c.chroma_format == 1 ? 6 : c.chroma_format == 2 ? 8 : 12;
        mb_h = progressive ? (height + 15) / 16 : 2 * ((height + 31) / 32);
      } else if (ext == 8) {
        for (auto& fc : c.f_code)
          for (int& f : fc) f = int(b.get(4));
        b.get(2);
        c.structure = int(b.get(2));
        b.get(1);
        c.fpfd = int(b.get(1));
        c.concealment = int(b.get(1));
        b.get(1);
        c.intra_vlc = int(b.get(1));
        if (!out.empty()) out.back().structure = c.structure;
      }
    } else if (id == 0x00) {
      finish();
      b.get(10);
      c.type = int(b.get(3));
      b.get(16);  // vbv_delay
      if (c.mpeg1 && c.type >= 2) {
        // full_pel_forward_vector, forward_f_code (and backward for B).
        b.get(1);
        c.f_code[0][0] = c.f_code[0][1] = int(b.get(3));
        if (c.type == 3) {
          b.get(1);
          c.f_code[1][0] = c.f_code[1][1] = int(b.get(3));
        }
      }
      MbPicture p;
      p.type = c.type;
      out.push_back(p);
      last_address = -1;
    } else if (id >= 0x01 && id <= 0xAF && !out.empty()) {
      MbPicture& p = out.back();
      if (!mb_parse_slice(b, c, mb_w, id - 1, &last_address, &p)) p.ok = false;
    }
  }
  finish();
  return out;
}

}  // namespace mvetest
