// Layer III Huffman coding: the count1 and big-values regions, the table
// choice per region, the bit counts the quantisation loops ask for, and the
// scale factors (part 2) with their field widths.
#include <algorithm>
#include <cstdlib>

#include "audio/l3enc/mae_l3.h"

namespace {

int largest(const int* ix, int a, int b) {
  int m = 0;
  for (int i = a; i < b; ++i) {
    const int v = std::abs(ix[i]);
    if (v > m) m = v;
  }
  return m;
}

// Prices lines a..b-1 from magnitudes alone, so it works before or after the signs are applied.
// The range must start and end on pair borders, because each step reads ix[i + 1]. In a table
// without linbits, magnitudes must stay below the dimension or the index leaves its row.
int pair_bits(const int* ix, int a, int b, int table) {
  if (table == 0 || a >= b) return 0;
  const mad_l3_huff_table& h = mad_l3_huffman[table];
  int bits = 0;
  for (int i = a; i < b; i += 2) {
    int x = std::abs(ix[i]), y = std::abs(ix[i + 1]);
    if (h.linbits) {
      // 15 is the escape mark itself, so a magnitude of exactly 15 also costs linbits, with an
      // excess of 0.
      if (x > 14) {
        x = 15;
        bits += h.linbits;
      }
      if (y > 14) {
        y = 15;
        bits += h.linbits;
      }
    }
    bits += h.codes[x * h.dimension + y].length + (x != 0) + (y != 0);
  }
  return bits;
}

// First table of a..b whose largest linbits value covers the excess; table 15
// (no linbits) serves an excess of 0.
int escape_table(int from, int to, int excess) {
  for (int t = from; t <= to; ++t) {
    const int lb = mad_l3_huffman[t].linbits;
    if (((1 << lb) - 1) >= excess) return t;
  }
  // Reached when no table of the range covers the excess; the quantised values have to stay within
  // the last table's linbits.
  return to;
}

// A table of dimension d codes magnitudes 0 to d - 1, hence the strict comparison. For m = 15 the
// excess is 0 and the search starts and ends at table 15.
int first_fitting(int m) {
  if (m == 0) return 0;
  if (m < 15) {
    for (int t = 1; t < 16; ++t)
      if (mad_l3_huffman[t].dimension > m) return t;
  }
  return escape_table(15, 23, m - 15);
}

// The table choice of a long-block region, with its bits in *bits.
int choose_table(const int* ix, int a, int b, int* bits) {
  *bits = 0;
  if (a >= b) return 0;
  const int m = largest(ix, a, b);
  if (m == 0) return 0;
  if (m >= 15) {
    // Two families of escape tables compete, each through its first member with enough linbits; a
    // tie stays with the lower family.
    const int t1 = escape_table(15, 23, m - 15), t2 = escape_table(24, 31, m - 15);
    const int b1 = pair_bits(ix, a, b, t1), b2 = pair_bits(ix, a, b, t2);
    *bits = b2 < b1 ? b2 : b1;
    return b2 < b1 ? t2 : t1;
  }
  const int t = first_fitting(m);
  const int bt = pair_bits(ix, a, b, t);
  // Here a tie goes to the alternative, and in pick3 to the last table tried.
  auto pick2 = [&](int alt) {
    const int ba = pair_bits(ix, a, b, alt);
    if (ba <= bt) {
      *bits = ba;
      return alt;
    }
    *bits = bt;
    return t;
  };
  auto pick3 = [&](int t2, int t3) {
    const int b2 = pair_bits(ix, a, b, t2), b3 = pair_bits(ix, a, b, t3);
    int best = t, bb = bt;
    if (b2 <= bb) best = t2, bb = b2;
    if (b3 <= bb) best = t3, bb = b3;
    *bits = bb;
    return best;
  };
  // Each case names the tables that hold the same magnitudes as t and differ in their code
  // lengths, so only the counted bits decide.
  switch (t) {
    case 2:
      return pick2(3);
    case 5:
      return pick2(6);
    case 7:
      return pick3(8, 9);
    case 10:
      return pick3(11, 12);
    case 13:
      return pick2(15);
    default:
      *bits = bt;
      return t;
  }
}

// The first line is the top bit: magnitudes 1, 0, 0, 1 give 9.
int count1_index(const int* ix, int i) {
  return (ix[i] != 0) * 8 + (ix[i + 1] != 0) * 4 + (ix[i + 2] != 0) * 2 + (ix[i + 3] != 0);
}

int bits_needed(int v) {
  int n = 0;
  while ((1 << n) <= v) ++n;
  return n;
}

}  // namespace

// Returns the Huffman bits without part 2 and leaves the regions and tables in gi.
// mae_l3_code_huffman reads them back, so the last count before formatting must be of the final
// values.
int mae_l3_count_bits(const int* ix, mae_l3_gr_info* gi, const mae_l3_bands& bands) {
  const bool is_short = gi->window_switching_flag && gi->block_type == 2;
  int end = 576;
  gi->count1 = 0;
  if (is_short) {
    // Short blocks get no count1 region: all 288 pairs, zeros included, count as big values.
    gi->big_values = 288;
  } else {
    while (end > 1 && ix[end - 1] == 0 && ix[end - 2] == 0) end -= 2;
    while (end > 3 && std::abs(ix[end - 1]) <= 1 && std::abs(ix[end - 2]) <= 1 &&
           std::abs(ix[end - 3]) <= 1 && std::abs(ix[end - 4]) <= 1) {
      ++gi->count1;
      end -= 4;
    }
    gi->big_values = end / 2;
  }
  const int bv_end = 2 * gi->big_values;
  int bits = 0;
  // count1 region: table B only when A is not strictly cheaper.
  int bits_a = 0, bits_b = 0;
  for (int i = bv_end; i < bv_end + 4 * gi->count1; i += 4) {
    const int q = count1_index(ix, i);
    const int nz = (q >> 3 & 1) + (q >> 2 & 1) + (q >> 1 & 1) + (q & 1);
    bits_a += mad_l3_count1[0][q].length + nz;
    bits_b += 4 + nz;
  }
  // An empty count1 region costs 0 in both tables, which selects 1.
  gi->count1table_select = bits_a < bits_b ? 0 : 1;
  bits += bits_a < bits_b ? bits_a : bits_b;

  gi->table_select[0] = gi->table_select[1] = gi->table_select[2] = 0;
  if (bv_end == 0) {
    gi->region0_count = gi->region1_count = 0;
    gi->address1 = gi->address2 = gi->address3 = 0;
    return bits;
  }
  if (is_short) {
    gi->region0_count = 8;
    gi->region1_count = 36;
    gi->address1 = 36;
    gi->address2 = gi->address3 = 576;
    gi->table_select[0] = first_fitting(largest(ix, 0, 36));
    gi->table_select[1] = first_fitting(largest(ix, 36, 576));
    return bits + pair_bits(ix, 0, 36, gi->table_select[0]) +
           pair_bits(ix, 36, 576, gi->table_select[1]);
  }
  // Start and stop blocks have two regions, split at the ninth band edge; region 2 stays empty
  // because the side information carries just two table numbers.
  if (gi->window_switching_flag) {
    gi->region0_count = 7;
    gi->region1_count = 13;
    gi->address1 = bands.l[8] < bv_end ? bands.l[8] : bv_end;
    gi->address2 = gi->address3 = bv_end;
  } else {
    int i = 0;
    while (i < 22 && bands.l[i] < bv_end) ++i;
    // The counts are one less than the bands in a region, so region 0 ends at edge r0 + 1 and
    // region 1 at edge r0 + r1 + 2. The starting split depends on how many bands the big values
    // reach, then shrinks until its edges fit.
    int r0 = mae_l3_subdivision[i][0], r1 = mae_l3_subdivision[i][1];
    while (r0 > 0 && bands.l[r0 + 1] > bv_end) --r0;
    while (r1 > 0 && bands.l[r0 + r1 + 2] > bv_end) --r1;
    gi->region0_count = r0;
    gi->region1_count = r1;
    // A count of 0 still spans one band, which may pass bv_end. With bv_end = 2 and a first band
    // ending at 4, both addresses become 2 and the later regions are empty.
    gi->address1 = bands.l[r0 + 1] < bv_end ? bands.l[r0 + 1] : bv_end;
    gi->address2 = bands.l[r0 + r1 + 2] < bv_end ? bands.l[r0 + r1 + 2] : bv_end;
    gi->address3 = bv_end;
  }
  int b;
  gi->table_select[0] = choose_table(ix, 0, gi->address1, &b);
  bits += b;
  gi->table_select[1] = choose_table(ix, gi->address1, gi->address2, &b);
  bits += b;
  if (!gi->window_switching_flag) {
    gi->table_select[2] = choose_table(ix, gi->address2, gi->address3, &b);
    bits += b;
  }
  return bits;
}

// Must emit exactly the bits that mae_l3_count_bits counted, since the formatter compares the
// total with part2_3_length. Unlike the count, it needs the signs in ix.
void mae_l3_code_huffman(const int* ix, const mae_l3_gr_info* gi, const mae_l3_bands&,
                         mae_l3_bits* out) {
  const int bv_end = 2 * gi->big_values;
  const int ends[3] = {gi->address1, gi->address2, bv_end};
  int a = 0;
  for (int r = 0; r < 3; ++r) {
    const int b = ends[r] < bv_end ? ends[r] : bv_end;
    const int table = gi->table_select[r];
    if (table != 0) {
      const mad_l3_huff_table& h = mad_l3_huffman[table];
      for (int i = a; i < b; i += 2) {
        const int vx = ix[i], vy = ix[i + 1];
        int x = std::abs(vx), y = std::abs(vy);
        // -1 means no escape; 0 is a real excess that must be written. A magnitude of 20 becomes x
        // = 15 and ex = 5.
        int ex = -1, ey = -1;
        if (h.linbits && x > 14) ex = x - 15, x = 15;
        if (h.linbits && y > 14) ey = y - 15, y = 15;
        out->put(h.codes[x * h.dimension + y].code, h.codes[x * h.dimension + y].length);
        if (ex >= 0) out->put(static_cast<uint32_t>(ex), h.linbits);
        if (x) out->put(vx < 0, 1);
        if (ey >= 0) out->put(static_cast<uint32_t>(ey), h.linbits);
        if (y) out->put(vy < 0, 1);
      }
    }
    // A region with table 0 writes nothing, yet the start still moves past it.
    if (b > a) a = b;
  }
  for (int i = bv_end; i < bv_end + 4 * gi->count1; i += 4) {
    // Table B's code is the complement of the pattern: 9 is written as 6 in four bits.
    const int q = count1_index(ix, i);
    if (gi->count1table_select == 0)
      out->put(mad_l3_count1[0][q].code, mad_l3_count1[0][q].length);
    else
      out->put(static_cast<uint32_t>(15 - q), 4);
    for (int k = 0; k < 4; ++k)
      if (ix[i + k]) out->put(ix[i + k] < 0, 1);
  }
}

// Picks the field widths and part2_length for the current scale factors. False means some factor
// fits no permitted width; gi is then unchanged.
bool mae_l3_scalefac_bits(mae_l3_state* st, int gr, int ch) {
  mae_l3_gr_info* gi = &st->side.gr[gr][ch];
  const mae_l3_scalefac& sf = st->sf[gr][ch];
  const bool is_short = gi->window_switching_flag && gi->block_type == 2;
  if (st->mpeg1) {
    int max0 = 0, max1 = 0;
    const int* scfsi = st->side.scfsi[ch];
    if (is_short) {
      for (int b = 0; b < 12; ++b)
        for (int w = 0; w < 3; ++w) {
          int& m = b < 6 ? max0 : max1;
          m = std::max(m, sf.s[b][w]);
        }
    } else {
      static const int group_start[5] = {0, 6, 11, 16, 21};
      for (int g = 0; g < 4; ++g) {
        // Shared groups are not sent for granule 1, so they affect neither the widths nor the
        // length; mae_l3_code_part2 skips the same groups.
        if (gr == 1 && scfsi[g]) continue;
        for (int b = group_start[g]; b < group_start[g + 1]; ++b) {
          int& m = b < 11 ? max0 : max1;
          m = std::max(m, sf.l[b]);
        }
      }
    }
    // Takes the first width pair that holds both maxima; a maximum of 5 needs at least 3 bits.
    for (int c = 0; c < 16; ++c) {
      if (max0 >= (1 << mad_l3_slen[0][c]) || max1 >= (1 << mad_l3_slen[1][c])) continue;
      gi->scalefac_compress = c;
      const int s1 = mad_l3_slen[0][c], s2 = mad_l3_slen[1][c];
      if (is_short) {
        // Each width serves six bands of three windows.
        gi->part2_length = 18 * (s1 + s2);
      } else {
        const int widths[4] = {6 * s1, 5 * s1, 5 * s2, 5 * s2};
        gi->part2_length = 0;
        for (int g = 0; g < 4; ++g)
          if (!(gr == 1 && scfsi[g])) gi->part2_length += widths[g];
      }
      return true;
    }
    return false;
  }
  const int row = gi->preflag ? 1 : 0;
  const uint8_t* nr = mad_l3_lsf_bands[row ? 2 : 0][is_short ? 1 : 0];
  int n = 0;
  int slen[4];
  for (int p = 0; p < 4; ++p) {
    int m = 0;
    // n runs on across the four partitions; for short blocks it counts windows within bands, so n
    // = 7 is band 2, window 1.
    for (int k = 0; k < nr[p]; ++k, ++n) {
      const int v = is_short ? sf.s[n / 3][n % 3] : sf.l[n];
      if (v > m) m = v;
    }
    slen[p] = bits_needed(m);
    if (slen[p] > mae_l3_max_slen[row][p]) return false;
  }
  for (int p = 0; p < 4; ++p) gi->slen[p] = slen[p];
  // Packs the widths as mixed-radix digits: 3, 2, 1, 0 without preflag give 240 + 32 + 4 + 0 =
  // 276. The preflag form has room for the first two only.
  gi->scalefac_compress =
      row ? 500 + 3 * slen[0] + slen[1] : 80 * slen[0] + 16 * slen[1] + 4 * slen[2] + slen[3];
  gi->part2_length = 0;
  for (int p = 0; p < 4; ++p) gi->part2_length += nr[p] * slen[p];
  return true;
}

// Relies on a successful mae_l3_scalefac_bits for the same granule and channel: MPEG-1 widths come
// from scalefac_compress, the others from gi->slen.
void mae_l3_code_part2(const mae_l3_state* st, int gr, int ch, mae_l3_bits* out) {
  const mae_l3_gr_info* gi = &st->side.gr[gr][ch];
  const mae_l3_scalefac& sf = st->sf[gr][ch];
  const bool is_short = gi->window_switching_flag && gi->block_type == 2;
  if (st->mpeg1) {
    const int s1 = mad_l3_slen[0][gi->scalefac_compress],
              s2 = mad_l3_slen[1][gi->scalefac_compress];
    if (is_short) {
      for (int b = 0; b < 12; ++b)
        for (int w = 0; w < 3; ++w) out->put(static_cast<uint32_t>(sf.s[b][w]), b < 6 ? s1 : s2);
      return;
    }
    static const int group_start[5] = {0, 6, 11, 16, 21};
    for (int g = 0; g < 4; ++g) {
      if (gr == 1 && st->side.scfsi[ch][g]) continue;
      for (int b = group_start[g]; b < group_start[g + 1]; ++b)
        out->put(static_cast<uint32_t>(sf.l[b]), g < 2 ? s1 : s2);
    }
    return;
  }
  const uint8_t* nr = mad_l3_lsf_bands[gi->preflag ? 2 : 0][is_short ? 1 : 0];
  int n = 0;
  for (int p = 0; p < 4; ++p)
    for (int k = 0; k < nr[p]; ++k, ++n)
      out->put(static_cast<uint32_t>(is_short ? sf.s[n / 3][n % 3] : sf.l[n]), gi->slen[p]);
}
