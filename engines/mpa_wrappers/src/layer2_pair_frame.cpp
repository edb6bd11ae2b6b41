/*
 * Reads one MPEG-1 Layer II frame from its bytes into a Layer2PairFrame, keeping allocation codes,
 * scale factors and sample codewords as raw field values so that a merge can write them out again.
 * The sections are read strictly in stream order, because the allocation decides which
 * scale-factor selections, scale factors and samples follow and how wide they are. Running past
 * the end is not checked along the way but once, in the result.
 */
#include "layer2_pair_frame.h"

#include <cstring>

#include "mpa_header_tables.h"
#include "mpa_tables/layer2_alloc.h"
#include "probecommon/bit_reader.h"

namespace {

// With 3, 5 or 9 steps three samples share one codeword: 27, 125 and 729 combinations need 5, 7
// and 10 bits. Other counts take their own bit length for a single sample, so 7 steps give 3 bits.
uint8_t CodewordBits(uint16_t steps) {
  switch (steps) {
    case 0:
      return 0;
    case 3:
      return 5;
    case 5:
      return 7;
    case 9:
      return 10;
    default: {
      uint8_t bits = 0;
      for (uint32_t s = steps; s > 0; s >>= 1) ++bits;
      return bits;
    }
  }
}

}  // namespace

bool ParseLayer2Frame(const uint8_t* bytes, uint32_t length, int tableKbps, Layer2PairFrame* f) {
  if (bytes == nullptr || f == nullptr || length < 4) return false;
  // Fields the frame does not carry, such as the scale factors of an unallocated subband, stay
  // zero from here on.
  memset(f, 0, sizeof *f);
  BitReader in;
  BitReaderInit(&in, bytes, length);
  if (BitReaderGet(&in, 12) != 0xFFF) return false;
  static constexpr int kWidths[12] = {1, 2, 1, 4, 2, 1, 1, 2, 2, 1, 1, 2};
  for (int i = 0; i < 12; ++i) f->header[i] = static_cast<uint8_t>(BitReaderGet(&in, kWidths[i]));
  if (f->header[sp::kL2Id] != 1 || f->header[sp::kL2Layer] != 2) return false;
  if (f->header[sp::kL2Protection] == 0) f->crc = static_cast<uint16_t>(BitReaderGet(&in, 16));
  const int rate = mpa_sampling_rate(1, f->header[sp::kL2SamplingFrequency]);
  const int kbps = mpa_bitrate_kbps(1, 2, f->header[sp::kL2BitrateIndex]);
  if (rate == 0 || kbps == 0) return false;
  f->nch = f->header[sp::kL2Mode] == 3 ? 1 : 2;
  const mad_l2_table* t = mad_select_l2_table(tableKbps > 0 ? tableKbps : kbps / f->nch, 1, rate);
  f->nbal = t->nbal;
  f->sblimit = t->sblimit;
  // Joint stereo shares the subbands from the bound upward: mode extensions 0 to 3 give 4, 8, 12
  // and 16. The clamp matters for tables with fewer subbands than that.
  f->bound = f->header[sp::kL2Mode] == 1 ? 4 * (f->header[sp::kL2ModeExtension] + 1) : f->sblimit;
  if (f->bound > f->sblimit) f->bound = f->sblimit;
  sp::L2Channels<2>& c = f->ch;
  auto set = [&](int ch, int sb, uint32_t v) {
    c.allocation[ch][sb] = static_cast<uint8_t>(v);
    const uint16_t s = v ? t->steps[sb][v & 15] : 0;
    c.steps[ch][sb] = s;
    c.grouped[ch][sb] = (s == 3 || s == 5 || s == 9) ? 1 : 0;
    c.codeword_bits[ch][sb] = CodewordBits(s);
  };
  for (int sb = 0; sb < f->sblimit; ++sb) {
    const int shared = sb >= f->bound;
    for (int ch = 0; ch < f->nch; ++ch) {
      if (shared && ch == 1) {
        set(1, sb, c.allocation[0][sb]);
      } else {
        set(ch, sb, BitReaderGet(&in, t->nbal[sb]));
      }
    }
  }
  // Shared subbands have one allocation and one set of samples, but selection and scale factors
  // are still sent per channel.
  for (int sb = 0; sb < f->sblimit; ++sb)
    for (int ch = 0; ch < f->nch; ++ch)
      if (c.allocation[ch][sb]) c.scfsi[ch][sb] = static_cast<uint8_t>(BitReaderGet(&in, 2));
  for (int sb = 0; sb < f->sblimit; ++sb) {
    for (int ch = 0; ch < f->nch; ++ch) {
      if (!c.allocation[ch][sb]) continue;
      uint8_t* s = c.scalefactor[ch][sb];
      switch (c.scfsi[ch][sb]) {
        case 0:
          for (int k = 0; k < 3; ++k) s[k] = static_cast<uint8_t>(BitReaderGet(&in, 6));
          break;
        case 1:
        case 3:
          s[0] = static_cast<uint8_t>(BitReaderGet(&in, 6));
          s[2] = static_cast<uint8_t>(BitReaderGet(&in, 6));
          break;
        default:
          s[0] = static_cast<uint8_t>(BitReaderGet(&in, 6));
      }
    }
  }
  for (int gr = 0; gr < 12; ++gr) {
    for (int sb = 0; sb < f->sblimit; ++sb) {
      const int shared = sb >= f->bound;
      for (int ch = 0; ch < f->nch; ++ch) {
        if (!c.allocation[ch][sb]) continue;
        if (shared && ch == 1) {
          // The shared codeword is in the stream once; reading it again for the second channel
          // would shift the fields after it.
          c.grouped_code[1][sb][gr] = c.grouped_code[0][sb][gr];
          memcpy(c.sample[1][sb][gr], c.sample[0][sb][gr], sizeof c.sample[1][sb][gr]);
          continue;
        }
        const int bits = c.codeword_bits[ch][sb];
        if (c.grouped[ch][sb]) {
          c.grouped_code[ch][sb][gr] = static_cast<uint16_t>(BitReaderGet(&in, bits));
        } else {
          for (int k = 0; k < 3; ++k)
            c.sample[ch][sb][gr][k] = static_cast<uint16_t>(BitReaderGet(&in, bits));
        }
      }
    }
  }
  return in.exhausted == 0;
}
