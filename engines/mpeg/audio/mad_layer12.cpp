// Layer I and II frame bodies: allocation, scale factors, CRC check and
// requantisation of the subband samples, then synthesis into the PCM buffer.
#include "audio/mad.h"
#include "mpa_tables/layer2_alloc.h"

namespace {

// The checksum starts at 0xFFFF with the header's last 16 bits. The layer functions then extend it
// field by field, in the order in which they read the stream.
uint32_t header_crc(const mad_instance* m) { return mad_crc_update(0xFFFF, m->raw_header16, 16); }

bool crc_fails(mad_instance* m, uint32_t crc) {
  // A protection bit of 1 means the frame carries no CRC word, so there is nothing to compare.
  if (m->protection != 0 || crc == (m->crc_word & 0xFFFF)) return false;
  ++m->crc_errors;
  return true;
}

// A CRC mismatch: the previous subband samples are synthesised again for
// the whole frame.
void repeat_previous(mad_instance* m, int granules, int sets) {
  // m->sb holds only the last granule, so that one group of sets is run again for each granule. 12
  // * 1 sets fill 384 samples per channel for layer I, and 12 * 3 fill 1152 for layer II.
  for (int g = 0; g < granules; ++g)
    for (int s = 0; s < sets; ++s)
      for (int ch = 0; ch < m->nch; ++ch)
        mad_synth(m, ch, m->sb[ch][s], &m->pcm[ch][(g * sets + s) * 32]);
}

// Number of bits l with 2^l >= steps.
int level_bits(int steps) {
  // For example, 3 steps give 2, 15 give 4 and 65,535 give 16.
  int l = 0;
  while ((1 << l) < steps) ++l;
  return l;
}

}  // namespace

bool mad_layer1(mad_instance* m) {
  const int nch = m->nch, bound = m->jsbound;
  // Above the bound both channels share one value and scale it by their own
  // factors.
  double shared = 0;
  uint32_t crc = header_crc(m);
  int(&alloc)[2][32] = m->allocation;
  for (int sb = 0; sb < 32; ++sb) {
    if (sb < bound) {
      for (int ch = 0; ch < nch; ++ch) {
        alloc[ch][sb] = static_cast<int>(mad_getbits(m, 4));
        crc = mad_crc_update(crc, static_cast<uint32_t>(alloc[ch][sb]), 4);
      }
    } else {
      // One allocation is coded for both channels and stored in each, so the loops below need no
      // special case for it.
      int a = static_cast<int>(mad_getbits(m, 4));
      crc = mad_crc_update(crc, static_cast<uint32_t>(a), 4);
      alloc[0][sb] = alloc[1][sb] = a;
    }
  }
  // Scale factors are read per channel even above the bound, and they stay out of the checksum.
  for (int sb = 0; sb < 32; ++sb)
    for (int ch = 0; ch < nch; ++ch)
      m->scfi[ch][0][sb] = alloc[ch][sb] ? static_cast<int>(mad_getbits(m, 6)) : 63;
  if (crc_fails(m, crc)) {
    repeat_previous(m, 12, 1);
    // The sample bits are left unread, and the frame loop skips them by the frame length.
    return false;
  }
  for (int g = 0; g < 12; ++g) {
    for (int sb = 0; sb < 32; ++sb) {
      for (int ch = 0; ch < nch; ++ch) {
        const int a = alloc[ch][sb];
        if (a == 0) {
          m->sb[ch][0][sb] = 0;
          continue;
        }
        // Above the bound only channel 0 reads a code. Channel 1 has the same allocation, so it
        // follows with the value just stored in shared.
        if (sb < bound || ch == 0) {
          const int v = static_cast<int>(mad_getbits(m, a + 1));
          // With a = 2 a code has 3 bits and the result is (v - 3) * 2 / 7: code 0 gives -6/7,
          // code 3 gives 0 and code 6 gives 6/7.
          shared = (v - (1 << a) + 1) * 2.0 / ((1 << (a + 1)) - 1);
        }
        m->sb[ch][0][sb] = shared * mpa_scalefactor[m->scfi[ch][0][sb]];
      }
    }
    for (int ch = 0; ch < nch; ++ch) mad_synth(m, ch, m->sb[ch][0], &m->pcm[ch][g * 32]);
  }
  return true;
}

bool mad_layer2(mad_instance* m) {
  const int nch = m->nch, bound = m->jsbound;
  const mad_l2_table* t = m->l2_table;
  const int sblimit = t->sblimit;
  uint32_t crc = header_crc(m);
  int(&alloc)[2][32] = m->allocation;
  // The array lives in the instance and still holds the previous frame's values. Subbands from
  // sblimit up are not read below, so they are cleared here.
  for (int sb = 0; sb < 32; ++sb) alloc[0][sb] = alloc[1][sb] = 0;
  for (int sb = 0; sb < sblimit; ++sb) {
    const int nb = t->nbal[sb];
    if (sb < bound) {
      for (int ch = 0; ch < nch; ++ch) {
        alloc[ch][sb] = static_cast<int>(mad_getbits(m, nb));
        crc = mad_crc_update(crc, static_cast<uint32_t>(alloc[ch][sb]), nb);
      }
    } else {
      int a = static_cast<int>(mad_getbits(m, nb));
      crc = mad_crc_update(crc, static_cast<uint32_t>(a), nb);
      alloc[0][sb] = alloc[1][sb] = a;
    }
  }
  for (int sb = 0; sb < sblimit; ++sb)
    for (int ch = 0; ch < nch; ++ch) {
      // Subbands without an allocation have no selector in the stream, and reading one would shift
      // everything after it.
      if (!alloc[ch][sb]) continue;
      m->scfsi[ch][sb] = static_cast<int>(mad_getbits(m, 2));
      crc = mad_crc_update(crc, static_cast<uint32_t>(m->scfsi[ch][sb]), 2);
    }
  for (int sb = 0; sb < sblimit; ++sb)
    for (int ch = 0; ch < nch; ++ch) {
      int(&p)[3][32] = m->scfi[ch];
      if (!alloc[ch][sb]) {
        p[0][sb] = p[1][sb] = p[2][sb] = 63;
        continue;
      }
      auto rd = [m] { return static_cast<int>(mad_getbits(m, 6)); };
      // The selector says which of the three parts share a factor: 0 reads three (18 bits), 1 and
      // 3 read two (12 bits) and 2 reads one (6 bits).
      switch (m->scfsi[ch][sb]) {
        case 0:
          p[0][sb] = rd();
          p[1][sb] = rd();
          p[2][sb] = rd();
          break;
        case 1:
          p[0][sb] = p[1][sb] = rd();
          p[2][sb] = rd();
          break;
        case 2:
          p[0][sb] = p[1][sb] = p[2][sb] = rd();
          break;
        default:
          p[0][sb] = rd();
          p[1][sb] = p[2][sb] = rd();
      }
    }
  if (crc_fails(m, crc)) {
    repeat_previous(m, 12, 3);
    return false;
  }
  double shared[3] = {0, 0, 0};
  for (int g = 0; g < 12; ++g) {
    // The 12 granules form three parts of four, each with its own scale factor.
    const int part = g / 4;
    for (int sb = 0; sb < 32; ++sb) {
      for (int ch = 0; ch < nch; ++ch) {
        const int a = sb < sblimit ? alloc[ch][sb] : 0;
        const int steps = a ? t->steps[sb][a] : 0;
        if (a == 0) {
          m->sb[ch][0][sb] = m->sb[ch][1][sb] = m->sb[ch][2][sb] = 0;
          continue;
        }
        if (sb < bound || ch == 0) {
          const mad_l2_quant_class& q = mad_l2_quant_classes[t->cls[sb][a]];
          int v[3];
          if (q.grouped) {
            // Three values are packed into one number in base steps. With 3 steps the code 14
            // unpacks to 2, 1, 1, since 14 = 2 + 1 * 3 + 1 * 9.
            uint32_t c = mad_getbits(m, q.codeword_bits);
            for (int i = 0; i < 3; ++i) {
              v[i] = static_cast<int>(c % steps);
              c /= steps;
            }
          } else {
            for (int i = 0; i < 3; ++i) v[i] = static_cast<int>(mad_getbits(m, q.codeword_bits));
          }
          const int l = level_bits(steps);
          const double full = static_cast<double>(1 << l);
          // With 3 steps l is 2, so full is 4, c is 4/3, d is 0.5 and h is 2. The values 0, 1 and
          // 2 then become -2/3, 0 and 2/3, evenly spaced around zero.
          const double c = full / steps, d = (full - steps + 1) / full, h = full / 2;
          for (int i = 0; i < 3; ++i) shared[i] = c * (d + (v[i] - h) / h);
        }
        const double scf = mpa_scalefactor[m->scfi[ch][part][sb]];
        for (int i = 0; i < 3; ++i) m->sb[ch][i][sb] = shared[i] * scf;
      }
    }
    // Each granule yields three sets of 32 samples per channel. They are synthesised in time
    // order, because the synthesis carries state from one set to the next.
    for (int s = 0; s < 3; ++s)
      for (int ch = 0; ch < nch; ++ch) mad_synth(m, ch, m->sb[ch][s], &m->pcm[ch][g * 96 + s * 32]);
  }
  return true;
}
