// Layer III decoding: side information, the main-data reservoir, scale
// factors, Huffman data, requantisation, stereo processing, reordering,
// alias reduction and the hybrid filterbank, one granule at a time.
#include <cmath>
#include <cstring>

#include "audio/l3_tables.h"
#include "audio/mad.h"
#include "support/dbg.h"

namespace {

// Decoding trees of the Huffman tables: node pairs; a child below 0 is the
// leaf of value -(child + 1).
struct Tree {
  // Row 0 is the root. A child above 0 is the row of the next node, and 0 means that no code goes
  // that way, which works because the root is nobody's child. Leaves are shifted by one so that
  // value 0 is stored as -1 and stays apart from "absent".
  int16_t node[1024][2];
  int count;
};

// One set shared by all instances. mad_layer3_tables fills it once, and the decoding functions
// only read it.
struct Tables {
  Tree big[32];  // by table number (empty for 0, 4 and 14)
  Tree quad[2];
  // Powers 4/3 of the magnitudes 0 to 8206. The largest comes from an escaped 15 plus 13 extra
  // bits: 15 + 8191 = 8206.
  double pow43[8207];
  double cs[8], ca[8];
  // Indexed by block type. Row 2, the short window, is non-zero in its first 12 entries only.
  double window[4][36];
  double imdct36[36][18];
  double imdct12[12][6];
  bool built = false;
};
Tables g_tables;

// Follows the code from its top bit down, adding rows as needed, and puts the leaf at its last
// bit. A code of length 0 adds nothing. The codes must be prefix-free, since a leaf met on the way
// would be replaced by a new row.
void tree_add(Tree& t, uint32_t code, int length, int value) {
  int n = 0;
  for (int i = length - 1; i >= 0; --i) {
    const int bit = (code >> i) & 1;
    if (i == 0) {
      t.node[n][bit] = static_cast<int16_t>(-(value + 1));
      return;
    }
    if (t.node[n][bit] <= 0) {
      t.node[n][bit] = static_cast<int16_t>(t.count++);
      t.node[t.node[n][bit]][0] = t.node[t.node[n][bit]][1] = 0;
    }
    n = t.node[n][bit];
  }
}

// The decoded value is the index of the code in the list, so for a pair table it is x * dimension
// + y.
void build_tree(Tree& t, const mad_l3_code* codes, int entries) {
  t.count = 1;
  t.node[0][0] = t.node[0][1] = 0;
  for (int v = 0; v < entries; ++v) tree_add(t, codes[v].code, codes[v].length, v);
}

// ---- the reservoir ----

uint32_t res_bits(mad_l3_state& l3, int n) {
  // Takes n bits, highest first. Both positions are running totals that never wrap to the ring
  // size; only the byte index is masked, so bit 32768 is byte 4096 and comes from slot 0. Past the
  // written data it supplies zero bits, leaves the position alone and sets overread, which
  // mad_layer3 checks after both channels of a granule are read.
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    if (l3.res_bitpos >= l3.res_written * 8) {
      l3.overread = 1;
      v <<= 1;
      continue;
    }
    const uint8_t byte = l3.reservoir[(l3.res_bitpos >> 3) & 4095];
    v = (v << 1) | ((byte >> (7 - (l3.res_bitpos & 7))) & 1u);
    ++l3.res_bitpos;
  }
  return v;
}

int res_bit(mad_l3_state& l3) { return static_cast<int>(res_bits(l3, 1)); }

// Follows the tree from the reservoir; -1 for a code that reaches no leaf.
int huff_value(mad_l3_state& l3, const Tree& t) {
  // The step limit ends the walk even if the tree should lead nowhere.
  int n = 0;
  for (int steps = 0; steps < 32; ++steps) {
    const int child = t.node[n][res_bit(l3)];
    if (child < 0) return -(child + 1);
    if (child == 0) return -1;
    n = child;
  }
  return -1;
}

// ---- side information ----

bool read_side_info(mad_instance* m) {
  mad_l3_state& l3 = m->l3;
  const int nch = m->nch, lsf = m->id == 0;
  // How many bytes before this frame's own main data its first granule starts. mad_layer3 turns it
  // into a position in the reservoir.
  l3.main_data_begin = static_cast<int>(mad_getbits(m, lsf ? 8 : 9));
  // Private bits, read only to keep the position right.
  mad_getbits(m, lsf ? (nch == 1 ? 1 : 2) : (nch == 1 ? 5 : 3));
  // One flag per group of long bands. When set, the second granule keeps the first granule's scale
  // factors for that group.
  if (!lsf)
    for (int ch = 0; ch < nch; ++ch)
      for (int g = 0; g < 4; ++g) l3.scfsi[ch][g] = static_cast<int>(mad_getbits(m, 1));
  for (int gr = 0; gr < (lsf ? 1 : 2); ++gr)
    for (int ch = 0; ch < nch; ++ch) {
      mad_l3_granule& g = l3.gr[gr][ch];
      g.part2_3_length = static_cast<int>(mad_getbits(m, 12));
      g.big_values = static_cast<int>(mad_getbits(m, 9));
      g.global_gain = static_cast<int>(mad_getbits(m, 8));
      g.scalefac_compress = static_cast<int>(mad_getbits(m, lsf ? 9 : 4));
      g.window_switching = static_cast<int>(mad_getbits(m, 1));
      if (g.window_switching) {
        g.block_type = static_cast<int>(mad_getbits(m, 2));
        g.mixed = static_cast<int>(mad_getbits(m, 1));
        for (int i = 0; i < 2; ++i) g.table_select[i] = static_cast<int>(mad_getbits(m, 5));
        // Only two tables are sent with window switching. huffman ends region 1 at 576 for such
        // granules, so the third region is empty.
        g.table_select[2] = 0;
        for (int i = 0; i < 3; ++i) g.subblock_gain[i] = static_cast<int>(mad_getbits(m, 3));
        // Switching windows to the normal type is a contradiction in the stream; mad_layer3
        // reports it as an error and ends decoding.
        if (g.block_type == 0) return false;
        g.region0_count = g.block_type == 2 && !g.mixed ? 8 : 7;
        g.region1_count = 20 - g.region0_count;
      } else {
        g.block_type = 0;
        g.mixed = 0;
        for (int i = 0; i < 3; ++i) g.table_select[i] = static_cast<int>(mad_getbits(m, 5));
        g.subblock_gain[0] = g.subblock_gain[1] = g.subblock_gain[2] = 0;
        g.region0_count = static_cast<int>(mad_getbits(m, 4));
        g.region1_count = static_cast<int>(mad_getbits(m, 3));
      }
      // LSF streams do not send this bit; scalefactors_lsf derives it from scalefac_compress.
      g.preflag = lsf ? 0 : static_cast<int>(mad_getbits(m, 1));
      g.scalefac_scale = static_cast<int>(mad_getbits(m, 1));
      g.count1table = static_cast<int>(mad_getbits(m, 1));
    }
  return true;
}

// ---- scale factors ----

bool short_blocks(const mad_l3_granule& g) { return g.window_switching && g.block_type == 2; }

// Reads the scale factors of one channel at the two widths chosen by scalefac_compress. The
// results stay in l3 between granules, which the reuse of the first granule's values depends on.
void scalefactors_mpeg1(mad_l3_state& l3, int gr, int ch) {
  const mad_l3_granule& g = l3.gr[gr][ch];
  const int slen1 = mad_l3_slen[0][g.scalefac_compress],
            slen2 = mad_l3_slen[1][g.scalefac_compress];
  int* l = l3.sf_l[ch];
  if (short_blocks(g)) {
    int first_short = 0;
    if (g.mixed) {
      for (int sfb = 0; sfb < 8; ++sfb) l[sfb] = static_cast<int>(res_bits(l3, slen1));
      // A mixed block has 8 long bands, which cover the same lines as the first 3 short bands, so
      // the short ones start at 3.
      first_short = 3;
    }
    for (int sfb = first_short; sfb < 12; ++sfb)
      for (int w = 0; w < 3; ++w)
        l3.sf_s[ch][sfb][w] = static_cast<int>(res_bits(l3, sfb < 6 ? slen1 : slen2));
    // The last band has no transmitted factor, but requantise reads one for it.
    for (int w = 0; w < 3; ++w) l3.sf_s[ch][12][w] = 0;
    return;
  }
  static const int kGroups[5] = {0, 6, 11, 16, 21};
  for (int group = 0; group < 4; ++group) {
    // Reused bands take no bits from the stream, and sf_l still holds the values of granule 0.
    const bool reuse = gr == 1 && l3.scfsi[ch][group];
    for (int sfb = kGroups[group]; sfb < kGroups[group + 1]; ++sfb)
      if (!reuse) l[sfb] = static_cast<int>(res_bits(l3, group < 2 ? slen1 : slen2));
  }
  l[21] = 0;
}

// Splits scalefac_compress into four field widths and picks the row that says how many factors use
// each width. For example 300 gives 300 >> 4 = 18, so widths 18 / 5 = 3 and 18 % 5 = 3, then (300
// % 16) >> 2 = 3 and 300 % 4 = 0, with table 0.
void scalefactors_lsf(mad_instance* m, int ch) {
  mad_l3_state& l3 = m->l3;
  mad_l3_granule& g = l3.gr[0][ch];
  int slen[4] = {0, 0, 0, 0}, table;
  const bool intensity_right = (m->mode == 1 && (m->mode_ext & 1)) && ch == 1;
  int sfc = g.scalefac_compress;
  g.preflag = 0;
  if (intensity_right) {
    // The low bit does not take part in the widths. intensity_band reads it from
    // scalefac_compress, so only this local copy may be shifted.
    sfc >>= 1;
    if (sfc < 180) {
      slen[0] = sfc / 36, slen[1] = (sfc % 36) / 6, slen[2] = sfc % 6, table = 3;
    } else if (sfc < 244) {
      sfc -= 180;
      slen[0] = (sfc % 64) >> 4, slen[1] = (sfc % 16) >> 2, slen[2] = sfc % 4, table = 4;
    } else {
      sfc -= 244;
      slen[0] = sfc / 3, slen[1] = sfc % 3, table = 5;
    }
  } else if (sfc < 400) {
    slen[0] = (sfc >> 4) / 5, slen[1] = (sfc >> 4) % 5, slen[2] = (sfc % 16) >> 2,
    slen[3] = sfc % 4, table = 0;
  } else if (sfc < 500) {
    sfc -= 400;
    slen[0] = (sfc >> 2) / 5, slen[1] = (sfc >> 2) % 5, slen[2] = sfc % 4, table = 1;
  } else {
    sfc -= 500;
    slen[0] = sfc / 3, slen[1] = sfc % 3, table = 2;
    g.preflag = 1;
  }
  const int kind = short_blocks(g) ? (g.mixed ? 2 : 1) : 0;
  const uint8_t* counts = mad_l3_lsf_bands[table][kind];
  // The values in reading order, then placed into bands.
  int values[45], limits[45], n = 0;
  for (int part = 0; part < 4; ++part)
    for (int i = 0; i < counts[part]; ++i) {
      values[n] = static_cast<int>(res_bits(l3, slen[part]));
      // The largest number the field can hold, such as 7 for 3 bits. For the right channel
      // intensity_band takes a position equal to it as "no intensity here"; a field of width 0
      // gives 0 against a limit of 0 and so counts as that too.
      limits[n++] = (1 << slen[part]) - 1;
    }
  int k = 0;
  if (kind == 0) {
    for (int sfb = 0; sfb < 21; ++sfb, ++k) {
      l3.sf_l[ch][sfb] = k < n ? values[k] : 0;
      if (ch == 1) l3.is_max_l[sfb] = k < n ? limits[k] : 0;
    }
    l3.sf_l[ch][21] = 0;
    if (ch == 1) l3.is_max_l[21] = l3.is_max_l[20];
    return;
  }
  int first_short = 0;
  if (kind == 2) {
    // LSF mixed blocks have 6 long bands where MPEG-1 has 8; requantise makes the same
    // distinction.
    for (int sfb = 0; sfb < 6; ++sfb, ++k) {
      l3.sf_l[ch][sfb] = values[k];
      if (ch == 1) l3.is_max_l[sfb] = limits[k];
    }
    first_short = 3;
  }
  for (int sfb = first_short; sfb < 12; ++sfb)
    for (int w = 0; w < 3; ++w, ++k) {
      l3.sf_s[ch][sfb][w] = k < n ? values[k] : 0;
      if (ch == 1) l3.is_max_s[sfb] = k < n ? limits[k] : 0;
    }
  for (int w = 0; w < 3; ++w) l3.sf_s[ch][12][w] = 0;
  if (ch == 1) l3.is_max_s[12] = l3.is_max_s[11];
}

// ---- Huffman data ----

void huffman(mad_instance* m, const mad_l3_granule& g, int ch, uint64_t end) {
  // Decodes the pairs of the three big-value regions, then quadruples of magnitude 0 or 1 up to
  // bit position end. Lines not reached keep the zero from the memset.
  mad_l3_state& l3 = m->l3;
  const int16_t* sfb_l = mad_l3_sfb_long[m->id][m->sampling_index];
  int* xi = l3.xi[ch];
  std::memset(xi, 0, sizeof l3.xi[ch]);
  // The 9-bit field can ask for 1022 lines, but a granule has 576.
  const int big = std::min(g.big_values * 2, 576);
  int r1, r2;
  if (short_blocks(g)) {
    r1 = 36;
    r2 = 576;
  } else if (g.window_switching) {
    r1 = sfb_l[8];
    r2 = 576;
  } else {
    // The stored counts are one less than the number of bands. Counts 7 and 13 end region 0 after
    // band 8 and region 1 after band 22. The largest counts, 15 and 7, would give 24, past the end
    // of the band table, hence the limit.
    r1 = sfb_l[std::min(g.region0_count + 1, 22)];
    r2 = sfb_l[std::min(g.region0_count + g.region1_count + 2, 22)];
  }
  // Regions beyond the big values become empty, so the loop below never decodes more than big
  // lines.
  r1 = std::min(r1, big);
  r2 = std::min(r2, big);
  int i = 0;
  for (int region = 0; region < 3; ++region) {
    const int stop = region == 0 ? r1 : region == 1 ? r2 : big;
    const mad_l3_huff_table& t = mad_l3_huffman[g.table_select[region]];
    const Tree& tree = g_tables.big[g.table_select[region]];
    for (; i < stop; i += 2) {
      // A table without codes stands for pairs of zeros and takes no bits.
      if (t.dimension == 0) {
        xi[i] = xi[i + 1] = 0;
        continue;
      }
      int v = huff_value(l3, tree), x, y;
      if (v < 0) {
        dbg_printf("Illegal Huffman code in data.\n");
        // Decoding goes on with a made-up magnitude rather than stopping. With dimension 16 it is
        // 30, which is not the escape value 15, so no extra bits are read for it.
        x = y = 2 * (t.dimension - 1);
      } else {
        x = v / t.dimension;
        y = v % t.dimension;
      }
      // In tables with linbits, 15 is an escape: 15 followed by extra bits worth 10 gives 25. The
      // stream order is extra bits of x, sign of x, extra bits of y, sign of y, and zeros have no
      // sign bit, so these four lines cannot be rearranged.
      if (t.linbits && x == 15) x += static_cast<int>(res_bits(l3, t.linbits));
      if (x && res_bit(l3)) x = -x;
      if (t.linbits && y == 15) y += static_cast<int>(res_bits(l3, t.linbits));
      if (y && res_bit(l3)) y = -y;
      xi[i] = x;
      xi[i + 1] = y;
    }
  }
  // Quadruples until the part ends or the spectrum is full.
  const Tree& quad = g_tables.quad[g.count1table];
  while (i + 4 <= 576 && l3.res_bitpos < end) {
    const uint64_t start = l3.res_bitpos;
    int v = huff_value(l3, quad);
    if (v < 0) v = 0;
    // The four bits of the value are the four magnitudes: 10, binary 1010, gives 1, 0, 1, 0.
    int q[4] = {(v >> 3) & 1, (v >> 2) & 1, (v >> 1) & 1, v & 1};
    for (int k = 0; k < 4; ++k)
      if (q[k] && res_bit(l3)) q[k] = -1;
    // A quadruple that crosses the end was read from bits that belong to something else, so its
    // values are dropped and its lines stay zero.
    if (l3.res_bitpos > end) {
      l3.res_bitpos = start;
      break;
    }
    for (int k = 0; k < 4; ++k) xi[i + k] = q[k];
    i += 4;
  }
  l3.nonzero[ch] = i;
  // The length field decides where the next part starts. This skips leftover bits, and also steps
  // back when the big values ran past the end.
  l3.res_bitpos = end;
}

// ---- requantisation ----

void requantise(mad_instance* m, const mad_l3_granule& g, int ch) {
  // Each line becomes sign * |x|^(4/3) * 2^(e/4), with e the same throughout a band, or throughout
  // one window of a short band.
  mad_l3_state& l3 = m->l3;
  const int16_t* sfb_l = mad_l3_sfb_long[m->id][m->sampling_index];
  const int16_t* sfb_s = mad_l3_sfb_short[m->id][m->sampling_index];
  const int* xi = l3.xi[ch];
  double* xr = l3.xr[ch];
  // Quarter powers of two per scale factor step: 2 or 4, that is a factor of about 0.71 or of 0.5.
  const int mult = 2 * (1 + g.scalefac_scale);
  auto value = [&](int i, int quarter_exp) {
    const int x = xi[i];
    if (x == 0) return 0.0;
    const double mag =
        g_tables.pow43[std::min(std::abs(x), 8206)] * std::pow(2.0, quarter_exp / 4.0);
    return x < 0 ? -mag : mag;
  };
  int i = 0;
  int long_end = short_blocks(g) ? (g.mixed ? (m->id ? 8 : 6) : 0) : 22;
  for (int sfb = 0; sfb < long_end && i < 576; ++sfb) {
    const int pre = g.preflag && sfb < 22 ? mad_l3_pretab[sfb] : 0;
    const int sf = sfb < 22 ? l3.sf_l[ch][sfb] : 0;
    // A global_gain of 210 with zero scale factors is unit gain. With mult 2, a scale factor of 2
    // makes e = -4 and halves the lines.
    const int e = g.global_gain - 210 - mult * (sf + pre);
    for (; i < sfb_l[sfb + 1]; ++i) xr[i] = value(i, e);
  }
  if (long_end == 22) return;
  // Short bands: values stored band by band, window by window.
  for (int sfb = g.mixed ? 3 : 0; sfb < 13; ++sfb) {
    const int width = sfb_s[sfb + 1] - sfb_s[sfb];
    for (int w = 0; w < 3; ++w) {
      // Each subblock_gain step lowers e by 8, a factor of 1/4 for that window alone. The index i
      // carries on from the long bands of a mixed block.
      const int e = g.global_gain - 210 - 8 * g.subblock_gain[w] - mult * l3.sf_s[ch][sfb][w];
      for (int k = 0; k < width; ++k, ++i) xr[i] = value(i, e);
    }
  }
}

// ---- stereo ----

int last_nonzero(const double* x, int from, int to) {
  for (int i = to - 1; i >= from; --i)
    if (x[i] != 0) return i;
  return -1;
}

// Spreads the left channel's lines over both channels according to is_pos, or falls back to
// mid/side or plain stereo when the position is illegal.
void intensity_band(mad_instance* m, int is_pos, int limit, int from, int to, int stride, bool ms) {
  double* l = m->l3.xr[0];
  double* r = m->l3.xr[1];
  const bool lsf = m->id == 0;
  const bool illegal = lsf ? is_pos == limit : is_pos >= 7;
  for (int i = from; i < to; i += stride) {
    if (illegal) {
      if (ms) {
        const double a = l[i], b = r[i];
        l[i] = (a + b) * M_SQRT1_2;
        r[i] = (a - b) * M_SQRT1_2;
      }
      continue;
    }
    const double x = l[i];
    if (lsf) {
      // A granule of LSF has a single scale step, chosen by the right channel's low bit. An odd
      // position weakens the left channel and an even one the right: with the step 2^-0.25,
      // position 3 gives kl = s^2, about 0.71, and kr = 1.
      const double s = (m->l3.gr[0][1].scalefac_compress & 1) ? M_SQRT1_2 : std::pow(2.0, -0.25);
      double kl = 1, kr = 1;
      if (is_pos & 1)
        kl = std::pow(s, (is_pos + 1) / 2);
      else
        kr = std::pow(s, is_pos / 2);
      l[i] = x * kl;
      r[i] = x * kr;
    } else {
      // Position 3 gives tan(pi/4) = 1, so half to each side; position 0 sends it all to the
      // right.
      const double ratio = std::tan(is_pos * M_PI / 12);
      l[i] = x * ratio / (1 + ratio);
      r[i] = x / (1 + ratio);
    }
  }
}

// Must run after both channels are requantised and before reorder, since it finds short bands and
// windows by their order in the stream.
void stereo(mad_instance* m, const mad_l3_granule& g) {
  if (m->mode != 1 || m->nch != 2) return;
  const bool ms = m->mode_ext & 2, is = m->mode_ext & 1;
  mad_l3_state& l3 = m->l3;
  double* l = l3.xr[0];
  double* r = l3.xr[1];
  if (!is) {
    if (!ms) return;
    for (int i = 0; i < 576; ++i) {
      const double a = l[i], b = r[i];
      l[i] = (a + b) * M_SQRT1_2;
      r[i] = (a - b) * M_SQRT1_2;
    }
    return;
  }
  const int16_t* sfb_l = mad_l3_sfb_long[m->id][m->sampling_index];
  const int16_t* sfb_s = mad_l3_sfb_short[m->id][m->sampling_index];
  auto mid_side = [&](int from, int to, int stride) {
    if (!ms) return;
    for (int i = from; i < to; i += stride) {
      const double a = l[i], b = r[i];
      l[i] = (a + b) * M_SQRT1_2;
      r[i] = (a - b) * M_SQRT1_2;
    }
  };
  if (!short_blocks(g)) {
    const int last = last_nonzero(r, 0, 576);
    int first_is = 0;
    if (last >= 0) {
      while (first_is < 22 && sfb_l[first_is + 1] <= last) ++first_is;
      ++first_is;  // the band after the one that holds the last value
    }
    mid_side(0, sfb_l[first_is], 1);
    for (int sfb = first_is; sfb < 22; ++sfb)
      intensity_band(m, l3.sf_l[1][sfb], l3.is_max_l[sfb], sfb_l[sfb], sfb_l[sfb + 1], 1, ms);
    return;
  }
  // Short blocks (values in band order): per window, intensity above the
  // right channel's last non-zero band of that window.
  const int first = g.mixed ? 3 : 0;
  const int base = g.mixed ? 36 - 3 * sfb_s[3] : 0;
  if (g.mixed) mid_side(0, 36, 1);
  for (int w = 0; w < 3; ++w) {
    int first_is = first;
    for (int sfb = first; sfb < 13; ++sfb) {
      const int width = sfb_s[sfb + 1] - sfb_s[sfb];
      const int start = base + 3 * sfb_s[sfb] + w * width;
      // Each window has its own bound, so one window may be in intensity where another is not.
      if (last_nonzero(r, start, start + width) >= 0) first_is = sfb + 1;
    }
    for (int sfb = first; sfb < 13; ++sfb) {
      const int width = sfb_s[sfb + 1] - sfb_s[sfb];
      const int start = base + 3 * sfb_s[sfb] + w * width;
      if (sfb < first_is)
        mid_side(start, start + width, 1);
      else
        intensity_band(m, l3.sf_s[1][sfb][w], l3.is_max_s[sfb], start, start + width, 1, ms);
    }
  }
}

// ---- reorder, alias reduction, hybrid filterbank ----

void reorder(mad_instance* m, const mad_l3_granule& g, double* xr) {
  if (!short_blocks(g)) return;
  const int16_t* sfb_s = mad_l3_sfb_short[m->id][m->sampling_index];
  double tmp[576];
  std::memcpy(tmp, xr, sizeof tmp);
  const int first = g.mixed ? 3 : 0;
  for (int sfb = first; sfb < 13; ++sfb) {
    const int width = sfb_s[sfb + 1] - sfb_s[sfb];
    for (int w = 0; w < 3; ++w)
      for (int k = 0; k < width; ++k)
        xr[3 * (sfb_s[sfb] + k) + w] = tmp[3 * sfb_s[sfb] + w * width + k];
  }
}

void alias_reduce(const mad_l3_granule& g, double* xr) {
  // Short blocks have no butterflies, and a mixed block has them only at the boundary between its
  // two long subbands.
  const int limit = short_blocks(g) ? (g.mixed ? 2 : 0) : 32;
  for (int sb = 1; sb < limit; ++sb)
    for (int i = 0; i < 8; ++i) {
      double& a = xr[18 * sb - 1 - i];
      double& b = xr[18 * sb + i];
      // Both inputs are taken before either is written, since a and b refer into xr.
      const double lo = a, hi = b;
      a = lo * g_tables.cs[i] - hi * g_tables.ca[i];
      b = hi * g_tables.cs[i] + lo * g_tables.ca[i];
    }
}

// Turns the 18 lines of each subband into 18 time samples. The second half of each windowed block
// waits in overlap for the next granule of the same channel, so granules must come through here in
// order and once each.
void hybrid(mad_instance* m, const mad_l3_granule& g, int ch, double out[18][32]) {
  const double* xr = m->l3.xr[ch];
  for (int sb = 0; sb < 32; ++sb) {
    const double* in = xr + 18 * sb;
    double* ov = m->l3.overlap[ch][sb];
    double y[36] = {0};
    const bool short_here = short_blocks(g) && !(g.mixed && sb < 2);
    if (short_here) {
      for (int w = 0; w < 3; ++w)
        for (int i = 0; i < 12; ++i) {
          double s = 0;
          for (int k = 0; k < 6; ++k) s += g_tables.imdct12[i][k] * in[3 * k + w];
          // The three short blocks start at samples 6, 12 and 18 and overlap by half, hence the
          // sum. Samples 0 to 5 and 30 to 35 remain zero.
          y[6 + 6 * w + i] += s * g_tables.window[2][i];
        }
    } else {
      // The two lowest subbands of a mixed block use the normal window whatever the block type.
      const int type = g.window_switching && !(g.mixed && sb < 2) ? g.block_type : 0;
      for (int i = 0; i < 36; ++i) {
        double s = 0;
        for (int k = 0; k < 18; ++k) s += g_tables.imdct36[i][k] * in[k];
        y[i] = s * g_tables.window[type][i];
      }
    }
    for (int i = 0; i < 18; ++i) {
      double v = y[i] + ov[i];
      ov[i] = y[18 + i];
      // Undoes the frequency inversion of odd subbands, which the polyphase synthesis expects.
      if ((sb & 1) && (i & 1)) v = -v;
      out[i][sb] = v;
    }
  }
}

}  // namespace

void mad_layer3_tables() {
  Tables& t = g_tables;
  if (t.built) return;
  for (int i = 0; i < 32; ++i) {
    const mad_l3_huff_table& h = mad_l3_huffman[i];
    // Tables 16 to 23 share one set of codes and 24 to 31 another; they differ in linbits, which
    // huffman takes from mad_l3_huffman. So one tree is built per group and copied below.
    if (h.dimension && (i < 16 || i == 16 || i == 24))
      build_tree(t.big[i], h.codes, h.dimension * h.dimension);
  }
  for (int i = 17; i < 24; ++i) t.big[i] = t.big[16];
  for (int i = 25; i < 32; ++i) t.big[i] = t.big[24];
  build_tree(t.quad[0], mad_l3_count1[0], 16);
  build_tree(t.quad[1], mad_l3_count1[1], 16);
  for (int i = 0; i < 8207; ++i) t.pow43[i] = std::pow(static_cast<double>(i), 4.0 / 3.0);
  static const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
  for (int i = 0; i < 8; ++i) {
    // cs and ca satisfy cs^2 + ca^2 = 1, so each butterfly is a rotation and keeps the energy.
    t.cs[i] = 1 / std::sqrt(1 + c[i] * c[i]);
    t.ca[i] = c[i] / std::sqrt(1 + c[i] * c[i]);
  }
  for (int i = 0; i < 36; ++i) {
    t.window[0][i] = std::sin((i + 0.5) * M_PI / 36);
    // Type 1 leads from long to short blocks: long rise, flat top, short fall, zeros. Type 3 is
    // its mirror image. The slopes have to match those of the neighbouring block for the overlap
    // to cancel aliasing.
    t.window[1][i] = i < 18   ? t.window[0][i]
                     : i < 24 ? 1
                     : i < 30 ? std::sin((i - 18 + 0.5) * M_PI / 12)
                              : 0;
    t.window[2][i] = i < 12 ? std::sin((i + 0.5) * M_PI / 12) : 0;
    t.window[3][i] = i < 6    ? 0
                     : i < 12 ? std::sin((i - 6 + 0.5) * M_PI / 12)
                     : i < 18 ? 1
                              : t.window[0][i];
  }
  for (int i = 0; i < 36; ++i)
    for (int k = 0; k < 18; ++k)
      t.imdct36[i][k] = std::cos(M_PI / 72 * (2 * i + 1 + 18) * (2 * k + 1));
  for (int i = 0; i < 12; ++i)
    for (int k = 0; k < 6; ++k)
      t.imdct12[i][k] = std::cos(M_PI / 24 * (2 * i + 1 + 6) * (2 * k + 1));
  t.built = true;
}

// Decodes one frame whose header, starting at header_bit, has been read. The frame's bytes are
// added to the reservoir first, because its granules may begin in bytes of earlier frames and its
// own tail may belong to later ones.
void mad_layer3(mad_instance* m, int frame_bytes, uint64_t header_bit) {
  mad_l3_state& l3 = m->l3;
  if (!g_tables.built) mad_layer3_tables();
  const int nch = m->nch, lsf = m->id == 0, granules = lsf ? 1 : 2;
  const int frame_no = l3.frame_in_step++;
  if (!read_side_info(m)) {
    m->head.error = mad_error_block_type;
    m->head.flags |= io_end;
    return;
  }
  if (m->rd.at_end) return;
  // Main data: the rest of the frame goes into the reservoir.
  const long used = static_cast<long>((m->rd.bits_read - header_bit) / 8);
  const long main_bytes = frame_bytes - used;
  const uint64_t before = l3.res_written;
  for (long i = 0; i < main_bytes && !m->rd.at_end; ++i)
    l3.reservoir[(l3.res_written++) & 4095] = static_cast<uint8_t>(mad_getbits(m, 8));
  if (m->rd.at_end) return;
  // Main data starts on a byte, so a position of 13 bits becomes 16, while 16 stays.
  l3.res_bitpos = (l3.res_bitpos + 7) & ~uint64_t{7};
  // Bytes between the read position and the start of this frame's data. With 1000 bytes before
  // this frame, a main_data_begin of 200 and reading stopped at byte 780, 20 are skipped. A
  // negative result means the data starts before the read position, as when decoding begins in
  // mid-stream. The second test refuses data that no longer fits the 4096-byte ring.
  const int64_t skip =
      static_cast<int64_t>(before) - l3.main_data_begin - static_cast<int64_t>(l3.res_bitpos / 8);
  if (skip < 0 ||
      static_cast<uint64_t>(l3.main_data_begin) + static_cast<uint64_t>(main_bytes) > 4096) {
    // The read position stays: the next frame's data may begin in what this
    // one brought.
    dbg_printf("Not enough main data to decode frame %d.  Frame discarded.\n", frame_no);
    return;
  }
  l3.res_bitpos += static_cast<uint64_t>(skip) * 8;
  l3.overread = 0;
  for (int gr = 0; gr < granules; ++gr) {
    for (int ch = 0; ch < nch; ++ch) {
      const mad_l3_granule& g = l3.gr[gr][ch];
      // part2_3_length counts the scale factors as well as the Huffman data, so the start is noted
      // before either is read.
      const uint64_t part2_start = l3.res_bitpos;
      if (lsf)
        scalefactors_lsf(m, ch);
      else
        scalefactors_mpeg1(l3, gr, ch);
      huffman(m, g, ch, part2_start + static_cast<uint64_t>(g.part2_3_length));
      requantise(m, g, ch);
    }
    if (l3.overread) {
      // Gives up this granule and the rest of the frame; a first granule already emitted stands.
      // With the position at the write end, a next frame that reaches back into earlier data fails
      // the skip test and is discarded.
      l3.res_bitpos = l3.res_written * 8;
      return;
    }
    stereo(m, l3.gr[gr][0]);
    for (int ch = 0; ch < nch; ++ch) {
      const mad_l3_granule& g = l3.gr[gr][ch];
      double out[18][32];
      // This order is fixed: hybrid needs the interleaved lines, and aliasing is reduced on the
      // lines before the transform.
      reorder(m, g, l3.xr[ch]);
      alias_reduce(g, l3.xr[ch]);
      hybrid(m, g, ch, out);
      for (int t = 0; t < 18; ++t) mad_synth(m, ch, out[t], &m->pcm[ch][t * 32]);
    }
    mad_emit_pcm(m, 576);
  }
}
