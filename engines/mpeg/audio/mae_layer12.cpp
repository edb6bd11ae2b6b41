// Layer I and II coding of one frame: scale factors, scale-factor selection,
// the joint-stereo decision, greedy bit allocation on the mask-to-noise
// ratio, CRC and the quantised samples.
#include <cmath>

#include "audio/mae.h"
#include "mpa_tables/layer2_alloc.h"

namespace {

// Signal-to-noise ratio in dB of a layer I allocation 0..15.
constexpr double kSnr1[16] = {0.00,  7.00,  16.00, 25.28, 31.59, 37.75, 43.84, 49.89,
                              55.93, 61.96, 67.98, 74.01, 80.03, 86.05, 92.01, 98.01};
// Signal-to-noise ratio in dB of a layer II quantisation class (0: none).
constexpr double kSnr2[18] = {0.00,  7.00,  11.00, 16.00, 20.84, 25.28, 31.59, 37.75, 43.84,
                              49.89, 55.93, 61.96, 67.98, 74.01, 80.03, 86.05, 92.01, 98.01};
// Scale factors sent by each selection.
constexpr int kScfCount[4] = {3, 2, 1, 2};

// Searches from index 62, the smallest scale factor, so the first hit is the tightest one that
// still covers m. With the standard table a peak of 0.9 gives 3 (factor 1.0), because index 4 is
// about 0.794. A peak above 2.0 also gets index 0, and the clamps in mae_quantise then bound its
// codes.
int scalefactor_index(float m) {
  if (m > 2.0f) return 0;
  for (int i = 62; i >= 0; --i)
    if (m <= mpa_scalefactor[i]) return i;
  return 0;
}

// Index of every 12-sample group of every coded subband; channel 2 (the mean
// channel) is formed first when joint stereo is requested.
void scalefactors(mae_instance* e, int parts, int coded, bool joint) {
  mae_layer_work& w = e->work;
  if (joint)
    for (int p = 0; p < parts; ++p)
      for (int k = 0; k < 12; ++k)
        for (int sb = 0; sb < coded; ++sb)
          w.sb_sample[2][p][k][sb] = (w.sb_sample[0][p][k][sb] + w.sb_sample[1][p][k][sb]) * 0.5f;
  // The mean channel needs scale factors of its own, because its samples are later divided by them
  // and not by those of channel 0 or 1.
  const int last = joint ? 3 : e->channels;
  for (int ch = 0; ch < last; ++ch)
    for (int p = 0; p < parts; ++p)
      for (int sb = 0; sb < 32; ++sb) {
        if (sb >= coded) {
          // 63 lies outside the 0..62 that scalefactor_index returns. These subbands get no bits
          // in the allocation, so the value never reaches the quantiser.
          w.scalefactor[ch][p][sb] = 63;
          continue;
        }
        float m = 0;
        for (int k = 0; k < 12; ++k) m = std::max(m, std::fabs(w.sb_sample[ch][p][k][sb]));
        w.scalefactor[ch][p][sb] = scalefactor_index(m);
      }
}

// The low half of the frame header, the part that the CRC covers. Mode and mode_ext are among
// these bits, so decide_mode has to run before this is called.
uint32_t header_bits16(const mae_instance* e) {
  return e->bitrate_index << 12 | static_cast<uint32_t>(e->sampling_index) << 10 |
         static_cast<uint32_t>(e->padding) << 9 | (e->private_bit & 1) << 8 | e->mode << 6 |
         static_cast<uint32_t>(e->mode_ext) << 4 | (e->copyright & 1) << 3 |
         (e->original & 1) << 2 | (e->emphasis & 3);
}

// Smallest c with 2^c >= steps: 3 steps need 2 bits, 9 and 15 need 4.
int code_bits(int steps) {
  int c = 0;
  while ((1 << c) < steps) ++c;
  return c;
}

// ---- layer I ----

int l1_need(double smr) {
  // kSnr1 rises with n, so the first hit is the cheapest sufficient allocation. An smr of 20 dB
  // gives 3 (25.28 dB), zero or less gives 0, and above 86.05 dB the answer is 14 however much is
  // asked.
  for (int n = 0; n <= 13; ++n)
    if (kSnr1[n] >= smr) return n;
  return 14;
}

int l1_estimate(const mae_instance* e, int bound) {
  const mae_layer_work& w = e->work;
  // 160 is the 32-bit header plus 32 allocation fields of 4 bits; a second channel adds one field
  // per subband below the bound.
  int bits = 160 + 4 * (e->channels - 1) * bound;
  for (int sb = 0; sb < 32; ++sb) {
    if (sb < bound || e->channels == 1) {
      for (int ch = 0; ch < e->channels; ++ch) {
        int n = l1_need(w.smr[ch][sb]);
        // Twelve samples of n + 1 bits and one 6-bit scale factor: n = 3 costs 12 * 4 + 6 = 54
        // bits.
        if (n) bits += 12 * (n + 1) + 6;
      }
    } else {
      // A joint subband carries one set of samples, sized for the more demanding channel, but
      // still two scale factors, hence 12 and not 6.
      int n = std::max(l1_need(w.smr[0][sb]), l1_need(w.smr[1][sb]));
      if (n) bits += 12 * (n + 1) + 12;
    }
  }
  return bits;
}

int l1_allocate(mae_instance* e, int frame_bits) {
  mae_layer_work& w = e->work;
  const int nch = e->channels, bound = static_cast<int>(e->joint_bound);
  // What remains for scale factors and samples. A stereo frame of 3072 bits with bound 32 and CRC
  // leaves 3072 - 160 - 128 - 16 = 2768.
  const int budget = frame_bits - 160 - 4 * (nch - 1) * bound - (e->error_protection ? 16 : 0);
  double mnr[2][32];
  bool full[2][32];
  for (int ch = 0; ch < 2; ++ch)
    for (int sb = 0; sb < 32; ++sb) {
      w.allocation[ch][sb] = 0;
      mnr[ch][sb] = -w.smr[ch][sb];
      full[ch][sb] = false;
    }
  int spent = 0;
  for (;;) {
    double best = mnr[0][0] + 1.0;
    int bsb = -1, bch = 0;
    for (int sb = 0; sb < 32; ++sb)
      for (int ch = 0; ch < nch; ++ch)
        if (!full[ch][sb] && mnr[ch][sb] < best) {
          best = mnr[ch][sb];
          bsb = sb;
          bch = ch;
        }
    if (bsb < 0) break;
    const bool joint = nch == 2 && bsb >= bound;
    int& a = w.allocation[bch][bsb];
    // The first step goes from nothing to 2-bit samples (12 * 2 = 24) and brings in the scale
    // factors; a later step adds one bit to each of 12 samples.
    const int cost = a == 0 ? 24 + 6 * (joint ? 2 : 1) : 12;
    if (spent + cost > budget) {
      // Closes this subband but keeps the loop going, since a cheaper step elsewhere may still
      // fit. Each pass either spends bits or closes an entry, so the loop terminates.
      full[bch][bsb] = true;
      if (joint) full[bch ^ 1][bsb] = true;
      continue;
    }
    spent += cost;
    ++a;
    mnr[bch][bsb] = kSnr1[a] - w.smr[bch][bsb];
    // 14 is the highest usable allocation, as 15 is forbidden in layer I.
    full[bch][bsb] = a >= 14;
    // Above the bound the stream holds one allocation field, taken from channel 0, so both
    // channels must carry the same value. The cost was charged once, and each channel keeps its
    // own ratio so that the worse one drives the next step.
    if (joint) {
      const int o = bch ^ 1;
      w.allocation[o][bsb] = a;
      full[o][bsb] = full[bch][bsb];
      mnr[o][bsb] = kSnr1[a] - w.smr[o][bsb];
    }
  }
  return budget - spent;
}

// ---- layer II ----

void l2_select(mae_instance* e) {
  // Pattern by the classes of the two differences, and what it does.
  enum { P123, P122, P133, P113, P111, P222, P333, P444 };
  // Row is the class of s1 - s2, column that of s2 - s3; the digits name the part whose factor
  // each part uses, and 444 means the larger of the first and third factors. Indices 10, 11, 20
  // differ by -1 and -9, giving classes 1 and 0, so P113: the result is 10, 10, 20 and two factors
  // are sent.
  static const int kPattern[5][5] = {{P123, P122, P122, P133, P123},
                                     {P113, P111, P111, P444, P113},
                                     {P111, P111, P111, P333, P113},
                                     {P222, P222, P222, P333, P123},
                                     {P123, P122, P122, P133, P123}};
  auto cls = [](int d) { return d < -2 ? 0 : d < 0 ? 1 : d == 0 ? 2 : d <= 2 ? 3 : 4; };
  mae_layer_work& w = e->work;
  for (int ch = 0; ch < e->channels; ++ch)
    for (int sb = 0; sb < e->sblimit; ++sb) {
      // References, because the merged indices must be written back: the quantiser has to divide
      // by the factors the decoder will receive. A merge never picks a higher index than the one
      // it replaces, so the samples stay within their scale factor.
      int& s1 = w.scalefactor[ch][0][sb];
      int& s2 = w.scalefactor[ch][1][sb];
      int& s3 = w.scalefactor[ch][2][sb];
      int sel = 0;
      switch (kPattern[cls(s1 - s2)][cls(s2 - s3)]) {
        case P123:
          sel = 0;
          break;
        case P122:
          sel = 3, s3 = s2;
          break;
        case P133:
          sel = 3, s2 = s3;
          break;
        case P113:
          sel = 1, s2 = s1;
          break;
        case P111:
          sel = 2, s2 = s3 = s1;
          break;
        case P222:
          sel = 2, s1 = s3 = s2;
          break;
        case P333:
          sel = 2, s1 = s2 = s3;
          break;
        default:
          sel = 2, s1 = s2 = s3 = std::min(s1, s3);
          break;
      }
      w.scfsi[ch][sb] = sel;
    }
}

// codewords counts those per three samples: one if the class is grouped, otherwise three.
struct L2Entry {
  int cls, bits, codewords;
};
L2Entry l2_entry(const mad_l2_table* t, int sb, int a) {
  const int c = t->cls[sb][a];
  const mad_l2_quant_class& q = mad_l2_quant_classes[c];
  return {c, q.codeword_bits, q.grouped ? 1 : 3};
}

// Header, optional CRC and allocation fields, which are spent whatever the subbands receive. At or
// above the bound the two channels share a field.
int l2_fixed_bits(const mae_instance* e, int bound) {
  int bits = e->error_protection ? 48 : 32;
  for (int sb = 0; sb < e->sblimit; ++sb)
    bits += e->l2_table->nbal[sb] * (sb < bound ? e->channels : 1);
  return bits;
}

int l2_need(const mad_l2_table* t, int sb, double smr) {
  // With nbal = 4 the loop tests 0..13 and falls back to 14. Needs a subband below sblimit, where
  // nbal is not zero.
  const int top = (1 << t->nbal[sb]) - 2;
  for (int a = 0; a < top; ++a)
    if (kSnr2[t->cls[sb][a]] >= smr) return a;
  return top;
}

int l2_estimate(const mae_instance* e, int bound) {
  const mae_layer_work& w = e->work;
  const mad_l2_table* t = e->l2_table;
  int bits = l2_fixed_bits(e, bound);
  for (int sb = 0; sb < e->sblimit; ++sb) {
    if (sb < bound || e->channels == 1) {
      for (int ch = 0; ch < e->channels; ++ch) {
        int a = l2_need(t, sb, w.smr[ch][sb]);
        if (!a) continue;
        L2Entry en = l2_entry(t, sb, a);
        // Twelve groups of three samples, a 2-bit selection and 6 bits per factor sent. A grouped
        // 5-bit codeword with selection 2 costs 60 + 2 + 6 = 68. l2_select must have filled scfsi
        // before.
        bits += 12 * en.bits * en.codewords + 2 + 6 * kScfCount[w.scfsi[ch][sb]];
      }
    } else {
      int a = std::max(l2_need(t, sb, w.smr[0][sb]), l2_need(t, sb, w.smr[1][sb]));
      if (!a) continue;
      L2Entry en = l2_entry(t, sb, a);
      bits += 12 * en.bits * en.codewords + 4 +
              6 * (kScfCount[w.scfsi[0][sb]] + kScfCount[w.scfsi[1][sb]]);
    }
  }
  return bits;
}

int l2_allocate(mae_instance* e, int frame_bits) {
  mae_layer_work& w = e->work;
  const mad_l2_table* t = e->l2_table;
  const int nch = e->channels, bound = static_cast<int>(e->joint_bound), sblimit = e->sblimit;
  const int budget = frame_bits - l2_fixed_bits(e, bound);
  double mnr[2][32];
  bool full[2][32];
  for (int ch = 0; ch < 2; ++ch)
    for (int sb = 0; sb < 32; ++sb) {
      w.allocation[ch][sb] = 0;
      mnr[ch][sb] = -w.smr[ch][sb];
      full[ch][sb] = sb >= sblimit;
    }
  int spent = 0;
  for (;;) {
    double best = 999999;
    int bsb = -1, bch = 0;
    for (int sb = 0; sb < sblimit; ++sb)
      for (int ch = 0; ch < nch; ++ch)
        if (!full[ch][sb] && mnr[ch][sb] < best) {
          best = mnr[ch][sb];
          bsb = sb;
          bch = ch;
        }
    if (bsb < 0) break;
    const bool joint = nch == 2 && bsb >= bound;
    int& a = w.allocation[bch][bsb];
    // a + 1 is a valid index here, because an entry that reaches the top of its table is marked
    // full below.
    const L2Entry next = l2_entry(t, bsb, a + 1);
    int cost = 12 * next.bits * next.codewords;
    if (a) {
      const L2Entry cur = l2_entry(t, bsb, a);
      // The class is replaced, not extended, so the price is the difference: from a 5-bit to a
      // 7-bit grouped codeword it is 84 - 60 = 24 bits.
      cost -= 12 * cur.bits * cur.codewords;
    } else {
      cost += joint ? 4 + 6 * (kScfCount[w.scfsi[0][bsb]] + kScfCount[w.scfsi[1][bsb]])
                    : 2 + 6 * kScfCount[w.scfsi[bch][bsb]];
    }
    if (spent + cost > budget) {
      full[bch][bsb] = true;
      if (joint) full[bch ^ 1][bsb] = true;
      continue;
    }
    spent += cost;
    ++a;
    mnr[bch][bsb] = kSnr2[next.cls] - w.smr[bch][bsb];
    // The largest value that fits in the nbal-bit allocation field.
    full[bch][bsb] = a >= (1 << t->nbal[bsb]) - 1;
    if (joint) {
      const int o = bch ^ 1;
      w.allocation[o][bsb] = a;
      full[o][bsb] = full[bch][bsb];
      mnr[o][bsb] = kSnr2[next.cls] - w.smr[o][bsb];
    }
  }
  return budget - spent;
}

// Mode, mode extension and bound of the frame; estimate(bound) gives the bits
// the frame would need.
template <class Estimate>
void decide_mode(mae_instance* e, int frame_bits, int stereo_bound, Estimate estimate) {
  e->mode_ext = 0;
  e->joint_bound = static_cast<uint32_t>(stereo_bound);
  e->mode = e->requested_mode;
  // Other modes keep the requested value and the full stereo bound.
  if (e->requested_mode != 1 || e->channels != 2) return;
  e->mode = 0;
  if (frame_bits >= estimate(stereo_bound)) return;
  e->mode = 1;
  // Tries bounds 16, 12, 8 and 4, so as few subbands as possible lose their separate channels. If
  // none fits, the frame keeps extension 0 and the allocator works with what there is. The
  // estimates read smr, and in layer II scfsi, so both must be ready.
  for (int ext = 3; ext >= 0; --ext) {
    e->mode_ext = ext;
    e->joint_bound = static_cast<uint32_t>(std::min(4 + 4 * ext, stereo_bound));
    if (frame_bits >= estimate(static_cast<int>(e->joint_bound))) return;
  }
}

}  // namespace

// Quantises x in [-1, 1] to one of `steps` codes of c bits.
uint32_t mae_quantise(double x, int steps, int c) {
  // For 3 steps and c = 2, a is 0.75: x = -1 gives q = -1 and code 0, x = 0 gives q = -0.25 and
  // code 1, x = 1 gives q = 0.5 and code 3, which the clamp lowers to 2.
  const double a = steps / static_cast<double>(1 << c);
  const double q = a * x + (a - 1);
  const double half = static_cast<double>(1 << (c - 1));
  long v = static_cast<long>((q >= 0 ? q : q + 1) * half);
  if (q >= 0) v |= 1L << (c - 1);
  // A sample equal to its scale factor would give the code `steps`, which
  // the decoder reads as another value (and in layer I as a forbidden code).
  if (v > steps - 1) v = steps - 1;
  // Reached when x is below -1, as for a sample larger than the biggest scale factor.
  if (v < 0) v = 0;
  return static_cast<uint32_t>(v);
}

int mae_layer1_frame(mae_instance* e, int frame_bits) {
  mae_layer_work& w = e->work;
  const int nch = e->channels;
  const bool joint = e->requested_mode == 1 && nch == 2;
  scalefactors(e, 1, 32, joint);
  for (int ch = 0; ch < nch; ++ch)
    mae_psy_model2(e, &e->psy, e->pcm_ring[ch], (e->sample_pos - 640) & 2047, ch, w.smr[ch]);
  // Flipped once, after the last channel, so that both channels use the same history slot. Layer
  // II analyses two blocks per frame and ends on the slot it began with, so it has no flip.
  e->psy.toggle ^= 1;
  decide_mode(e, frame_bits, 32, [e](int bound) { return l1_estimate(e, bound); });
  const int left = l1_allocate(e, frame_bits);
  const int bound = static_cast<int>(e->joint_bound);
  mae_write_header(e);
  auto channels_of = [&](int sb) { return sb < bound ? nch : 1; };
  if (e->error_protection) {
    // The checksum precedes the fields it protects, so they are run through it in stream order
    // before being written.
    uint32_t crc = mad_crc_update(0xFFFF, header_bits16(e), 16);
    for (int sb = 0; sb < 32; ++sb)
      for (int ch = 0; ch < channels_of(sb); ++ch)
        crc = mad_crc_update(crc, static_cast<uint32_t>(w.allocation[ch][sb]), 4);
    mae_put_bits(e, crc, 16);
  }
  for (int sb = 0; sb < 32; ++sb)
    for (int ch = 0; ch < channels_of(sb); ++ch)
      mae_put_bits(e, static_cast<uint32_t>(w.allocation[ch][sb]), 4);
  // Both channels send a factor even for shared samples, so the decoder can restore each channel's
  // level.
  for (int sb = 0; sb < 32; ++sb)
    for (int ch = 0; ch < nch; ++ch)
      if (w.allocation[ch][sb]) mae_put_bits(e, static_cast<uint32_t>(w.scalefactor[ch][0][sb]), 6);
  for (int k = 0; k < 12; ++k)
    for (int sb = 0; sb < 32; ++sb)
      for (int ch = 0; ch < channels_of(sb); ++ch) {
        const int n = w.allocation[ch][sb];
        if (!n) continue;
        const int src = sb >= bound && nch == 2 ? 2 : ch;
        const double x = w.sb_sample[src][0][k][sb] / mpa_scalefactor[w.scalefactor[src][0][sb]];
        // Allocation n means n + 1 bits and 2^(n+1) - 1 steps, so the all-ones code stays unused.
        mae_put_bits(e, mae_quantise(x, (1 << (n + 1)) - 1, n + 1), n + 1);
      }
  return left;
}

int mae_layer2_frame(mae_instance* e, int frame_bits) {
  mae_layer_work& w = e->work;
  const mad_l2_table* t = e->l2_table;
  const int nch = e->channels, sblimit = e->sblimit;
  const bool joint = e->requested_mode == 1 && nch == 2;
  scalefactors(e, 3, sblimit, joint);
  for (int ch = 0; ch < nch; ++ch)
    mae_psy_model2(e, &e->psy, e->pcm_ring[ch], (e->sample_pos - 480) & 2047, ch, w.smr[ch]);
  // Has to follow the scale factors and precede decide_mode and l2_allocate, whose costs depend on
  // the selections.
  l2_select(e);
  decide_mode(e, frame_bits, sblimit, [e](int bound) { return l2_estimate(e, bound); });
  const int left = l2_allocate(e, frame_bits);
  const int bound = static_cast<int>(e->joint_bound);
  auto channels_of = [&](int sb) { return sb < bound ? nch : 1; };
  mae_write_header(e);
  if (e->error_protection) {
    uint32_t crc = mad_crc_update(0xFFFF, header_bits16(e), 16);
    for (int sb = 0; sb < sblimit; ++sb)
      for (int ch = 0; ch < channels_of(sb); ++ch)
        crc = mad_crc_update(crc, static_cast<uint32_t>(w.allocation[ch][sb]), t->nbal[sb]);
    for (int sb = 0; sb < sblimit; ++sb)
      for (int ch = 0; ch < nch; ++ch)
        if (w.allocation[ch][sb])
          crc = mad_crc_update(crc, static_cast<uint32_t>(w.scfsi[ch][sb]), 2);
    mae_put_bits(e, crc, 16);
  }
  for (int sb = 0; sb < sblimit; ++sb)
    for (int ch = 0; ch < channels_of(sb); ++ch)
      mae_put_bits(e, static_cast<uint32_t>(w.allocation[ch][sb]), t->nbal[sb]);
  for (int sb = 0; sb < sblimit; ++sb)
    for (int ch = 0; ch < nch; ++ch)
      if (w.allocation[ch][sb]) mae_put_bits(e, static_cast<uint32_t>(w.scfsi[ch][sb]), 2);
  for (int sb = 0; sb < sblimit; ++sb)
    for (int ch = 0; ch < nch; ++ch) {
      if (!w.allocation[ch][sb]) continue;
      const int s[3] = {w.scalefactor[ch][0][sb], w.scalefactor[ch][1][sb],
                        w.scalefactor[ch][2][sb]};
      switch (w.scfsi[ch][sb]) {
        case 0:
          for (int p = 0; p < 3; ++p) mae_put_bits(e, static_cast<uint32_t>(s[p]), 6);
          break;
        case 2:
          mae_put_bits(e, static_cast<uint32_t>(s[0]), 6);
          break;
        // Selections 1 and 3 both send the first and last factor; l2_select has made the middle
        // one equal to the first or to the last.
        default:
          mae_put_bits(e, static_cast<uint32_t>(s[0]), 6);
          mae_put_bits(e, static_cast<uint32_t>(s[2]), 6);
      }
    }
  for (int g = 0; g < 12; ++g) {
    // Four groups of three samples per scale-factor part: g = 5 is part 1, samples 3..5.
    const int part = g / 4;
    for (int sb = 0; sb < sblimit; ++sb)
      for (int ch = 0; ch < channels_of(sb); ++ch) {
        const int a = w.allocation[ch][sb];
        if (!a) continue;
        const int src = sb >= bound && nch == 2 ? 2 : ch;
        const mad_l2_quant_class& q = mad_l2_quant_classes[t->cls[sb][a]];
        // Taken from the step count, as codeword_bits of a grouped class spans three samples.
        const int steps = q.steps, c = code_bits(steps);
        const double scf = mpa_scalefactor[w.scalefactor[src][part][sb]];
        uint32_t u[3];
        for (int i = 0; i < 3; ++i)
          u[i] = mae_quantise(w.sb_sample[src][part][(g % 4) * 3 + i][sb] / scf, steps, c);
        if (q.grouped) {
          // Packs three codes as digits in base steps: with 3 steps, codes 2, 1, 0 give 5, and the
          // maximum 26 fits 5 bits.
          mae_put_bits(e, u[0] + steps * u[1] + steps * steps * u[2], q.codeword_bits);
        } else {
          for (int i = 0; i < 3; ++i) mae_put_bits(e, u[i], q.codeword_bits);
        }
      }
  }
  return left;
}
