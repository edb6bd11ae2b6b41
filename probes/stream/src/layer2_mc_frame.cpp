// Layer II frame with its multichannel extension. The extension's CRC covers
// the multichannel header, the composite status, the lfe and extension
// allocations and the extension scfsi; those fields are re-assembled into a
// scratch buffer as they are read.
#include "layer2_mc_frame.h"

#include <cstdlib>

#include "audio_headers.h"
#include "layer2_mc_tables.h"
#include "mpa_tables/layer2_alloc.h"
#include "probecommon/bit_reader.h"

namespace sp {

namespace {

// Two bit cursors move together: in reads the frame, while crc is used as a writer that collects
// the covered fields back to back in the scratch buffer.
struct Parser {
  BitReader in;
  BitReader crc;
  uint32_t crc_capacity_bits;

  // A zero width reads nothing and yields 0, so a configuration whose tc_bits or dyn_bits is 0
  // goes through the same reads without moving the cursor.
  uint32_t Get(int n) { return n > 0 ? BitReaderGet(&in, n) : 0; }
  // Reads a field that the extension's CRC covers.
  uint32_t GetCrc(int n) {
    uint32_t v = Get(n);
    // The capacity test keeps the writer inside the scratch buffer, which is as long as the frame.
    if (n > 0 && uint32_t(crc.bits) + uint32_t(n) <= crc_capacity_bits) BitWriterPut(&crc, v, n);
    return v;
  }
};

// With 3, 5 or 9 steps, three samples share one codeword: 27 combinations fit 5 bits, 125 fit 7
// and 729 fit 10. Other counts use the bit length of the step count for one sample, so 15 steps
// give 4 bits.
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

// Allocation 0 forces zero steps and zero width instead of reading column 0 of the table. Later
// passes test the stored allocation, so everything a subband needs must be set here before its
// scfsi, scalefactors or samples are read.
template <int Rows>
void SetAllocation(L2Channels<Rows>& c, int ch, int sb, uint32_t value,
                   const uint16_t (*steps)[16]) {
  c.allocation[ch][sb] = static_cast<uint8_t>(value);
  uint16_t s = value ? steps[sb][value & 15] : 0;
  c.steps[ch][sb] = s;
  c.grouped[ch][sb] = (s == 3 || s == 5 || s == 9) ? 1 : 0;
  c.codeword_bits[ch][sb] = CodewordBits(s);
}

// An scfsi of 0 carries three scalefactors, 1 and 3 carry two, and 2 carries one. The two-value
// cases fill slots 0 and 2. Slots without a transmitted value keep the zero from calloc, so they
// mean something only together with scfsi.
template <int Rows>
void ReadScalefactors(Parser& p, L2Channels<Rows>& c, int ch, int sb) {
  if (!c.allocation[ch][sb]) return;
  switch (c.scfsi[ch][sb]) {
    case 0:
      for (int k = 0; k < 3; ++k) c.scalefactor[ch][sb][k] = uint8_t(p.Get(6));
      break;
    case 1:
    case 3:
      c.scalefactor[ch][sb][0] = uint8_t(p.Get(6));
      c.scalefactor[ch][sb][2] = uint8_t(p.Get(6));
      break;
    default:
      c.scalefactor[ch][sb][0] = uint8_t(p.Get(6));
      break;
  }
}

// A grouped triplet is stored as its single packed codeword and is not split into samples;
// ungrouped subbands fill three sample entries per granule instead.
template <int Rows>
void ReadSamples(Parser& p, L2Channels<Rows>& c, int ch, int sb, int gr) {
  if (!c.allocation[ch][sb]) return;
  int bits = c.codeword_bits[ch][sb];
  if (c.grouped[ch][sb]) {
    c.grouped_code[ch][sb][gr] = uint16_t(p.Get(bits));
  } else {
    for (int k = 0; k < 3; ++k) c.sample[ch][sb][gr][k] = uint16_t(p.Get(bits));
  }
}

// Copies the allocation side only. The scfsi and scalefactors of the second channel are still read
// from the stream, which works because its copied allocation is non-zero whenever the first one's
// is.
template <int Rows>
void CopySubband(L2Channels<Rows>& c, int to, int from, int sb) {
  c.allocation[to][sb] = c.allocation[from][sb];
  c.steps[to][sb] = c.steps[from][sb];
  c.grouped[to][sb] = c.grouped[from][sb];
  c.codeword_bits[to][sb] = c.codeword_bits[from][sb];
}

// configuration is the row index into the predictor and phantom-centre tables; tc_bits and
// dyn_bits are the field widths that ParseExtension reads for each group.
struct McConfig {
  int configuration, extension, tc_bits, dyn_bits;
};

// Stereo with center 3 and surround 2, for example, gives configuration 0 with three extension
// channels, 3-bit tc_allocation and 4-bit dyn_cross_mode. Configuration 6 lies past the last table
// row, so users of the tables must test for it first.
McConfig ChooseConfiguration(int nch, int center, int surround) {
  if (nch == 2) {
    if (center >= 2) {
      switch (surround) {
        case 0:
          return {2, 1, 2, 1};
        case 1:
          return {1, 2, 3, 3};
        case 2:
          return {0, 3, 3, 4};
        default:
          return {2, 3, 2, 1};
      }
    }
    switch (surround) {
      case 0:
        return {5, 0, 0, 0};
      case 1:
        return {4, 1, 2, 1};
      case 2:
        return {3, 2, 2, 3};
      default:
        return {5, 2, 0, 0};
    }
  }
  if (center == 0 && surround == 0) return {6, 0, 0, 0};
  if (center == 0 && surround == 3) return {6, 2, 0, 0};
  return {0, 0, 0, 0};
}

// Transmitted extension channels of the surround part for a group.
uint32_t TransmitMask(const Layer2McFrame& f, int group) {
  uint32_t mode = f.dyn_cross_mode[group];
  // The field width identifies the table, since each width belongs to one group of layouts. With 4
  // bits, mode 4 gives mask 1: channel 0 is transmitted and channels 1 and 2 are crossed.
  switch (f.dyn_bits) {
    case 4:
      return kMcDynCross32[mode & 15];
    case 3:
      return kMcDynCross31[mode & 7];
    case 1:
      return kMcDynCross30[mode & 1];
    default:
      return 0x7;
  }
}

// Reads the extension up to its scfsi in bitstream order. Each width or presence test depends on
// fields read earlier, so the reads cannot be reordered, and a covered field read without GetCrc
// would break the checksum comparison.
bool ParseExtension(Parser& p, Layer2McFrame& f) {
  uint8_t* h = f.mc_header;
  h[kMcExtPresent] = uint8_t(p.GetCrc(1));
  if (h[kMcExtPresent]) h[kMcNAdBytes] = uint8_t(p.GetCrc(8));
  h[kMcCenter] = uint8_t(p.GetCrc(2));
  h[kMcSurround] = uint8_t(p.GetCrc(2));
  h[kMcLfe] = uint8_t(p.GetCrc(1));
  h[kMcAudioMix] = uint8_t(p.GetCrc(1));
  h[kMcDematrix] = uint8_t(p.GetCrc(2));
  h[kMcMultiLingual] = uint8_t(p.GetCrc(3));
  h[kMcMultiLingualFs] = uint8_t(p.GetCrc(1));
  h[kMcMultiLingualLayer] = uint8_t(p.GetCrc(1));
  h[kMcCopyrightIdBit] = uint8_t(p.GetCrc(1));
  h[kMcCopyrightIdStart] = uint8_t(p.GetCrc(1));
  // The checksum word is not part of its own coverage, hence the plain Get.
  f.mc_crc_check = uint16_t(p.Get(16));
  if (p.in.exhausted) return false;

  McConfig cfg = ChooseConfiguration(f.nch, h[kMcCenter], h[kMcSurround]);
  f.configuration = cfg.configuration;
  f.extension_channels = cfg.extension;
  f.tc_bits = cfg.tc_bits;
  f.dyn_bits = cfg.dyn_bits;

  f.tc_sbgr_select = uint8_t(p.GetCrc(1));
  f.dyn_cross_on = uint8_t(p.GetCrc(1));
  f.mc_prediction_on = uint8_t(p.GetCrc(1));
  if (f.tc_sbgr_select) {
    f.tc_allocation_all = uint8_t(p.GetCrc(f.tc_bits));
    // The shared value is spread over all twelve groups so that later lookups by group need not
    // know which form was sent.
    for (int g = 0; g < 12; ++g) f.tc_allocation[g] = f.tc_allocation_all;
  } else {
    for (int g = 0; g < 12; ++g) f.tc_allocation[g] = uint8_t(p.GetCrc(f.tc_bits));
  }
  if (f.dyn_cross_on) {
    f.dyn_cross_lr = uint8_t(p.GetCrc(1));
    for (int g = 0; g < 12; ++g) {
      f.dyn_cross_mode[g] = uint8_t(p.GetCrc(f.dyn_bits));
      if (h[kMcSurround] == 3) f.dyn_second_stereo[g] = uint8_t(p.GetCrc(1));
    }
  }
  // Configuration 6 has no row in the predictor table; -1 stands for no predictors.
  int pred_row = f.configuration < 6 ? f.configuration : -1;
  auto predictors = [&](int g) {
    return pred_row < 0 ? 0 : kMcPredictorCount[pred_row][f.dyn_cross_mode[g] & 15];
  };
  // The number of predsi fields depends on dyn_cross_mode, which must therefore be known by now.
  // Configuration 0 with mode 4 has two predictors, so a group with prediction on reads two 2-bit
  // values.
  if (f.mc_prediction_on) {
    for (int g = 0; g < 8; ++g) {
      f.mc_prediction[g] = uint8_t(p.GetCrc(1));
      if (!f.mc_prediction[g]) continue;
      for (int k = 0; k < predictors(g); ++k) f.predsi[g][k] = uint8_t(p.GetCrc(2));
    }
  }
  if (p.in.exhausted) return false;

  f.mc_sblimit = f.sblimit;
  int ext = f.extension_channels;
  // Subband 12 is the first one of group 10. Marking channel 0 here makes the allocation loop
  // below skip the centre in the upper subbands.
  if (h[kMcCenter] == 3 && f.configuration <= 2) {
    for (int sb = 12; sb < f.mc_sblimit; ++sb) {
      int g = kMcSubbandGroup[sb];
      if (kMcPhantomCentre[f.configuration][f.tc_allocation[g] & 7]) f.not_coded[0][sb] = 1;
    }
  }
  if (f.dyn_cross_on && h[kMcDematrix] != 3) {
    for (int sb = 0; sb < f.mc_sblimit; ++sb) {
      int g = kMcSubbandGroup[sb];
      uint32_t mask = TransmitMask(f, g);
      // With surround 3 the last two extension channels form a second stereo pair outside
      // dyn_cross_mode. Three extension channels thus leave one under the mask, and
      // dyn_second_stereo can cross only the last channel.
      int plain = h[kMcSurround] == 3 ? ext - 2 : ext;  // channels under dyn_cross_mode
      for (int ch = 0; ch < plain; ++ch) {
        if (!(mask & (1u << ch))) f.crossed[ch][sb] = 1;
      }
      if (h[kMcSurround] == 3 && ext >= 2 && f.dyn_second_stereo[g]) f.crossed[ext - 1][sb] = 1;
    }
  }

  if (h[kMcLfe]) {
    f.lfe_allocation = uint8_t(p.GetCrc(4));
    // An allocation of 4 means 5-bit samples, while 0 means that no lfe scalefactor or samples
    // follow.
    f.lfe_bits = f.lfe_allocation ? f.lfe_allocation + 1 : 0;
  }

  // The extension picks its table by sampling frequency alone, unlike the base frame, whose choice
  // also depends on the bitrate per channel.
  const mad_l2_table& xt =
      mad_l2_tables[f.header[kL2SamplingFrequency] == 1 ? mad_l2_table_a : mad_l2_table_b];
  f.mc_nbal = xt.nbal;
  f.mc_steps_table = xt.steps;
  for (int sb = 0; sb < f.mc_sblimit; ++sb) {
    for (int ch = 0; ch < ext; ++ch) {
      // These channels have no allocation bits in the stream, so reading any would shift every
      // later field. Their allocation stays 0, which also drops them from the scfsi, scalefactor
      // and sample passes.
      if (f.not_coded[ch][sb] || f.crossed[ch][sb]) continue;
      SetAllocation(f.ext, ch, sb, p.GetCrc(xt.nbal[sb]), xt.steps);
    }
  }
  for (int sb = 0; sb < f.mc_sblimit; ++sb) {
    for (int ch = 0; ch < ext; ++ch) {
      if (f.ext.allocation[ch][sb]) f.ext.scfsi[ch][sb] = uint8_t(p.GetCrc(2));
    }
  }
  if (p.in.exhausted) return false;

  return true;
}

// Continues at the bit where ParseExtension stopped, and runs only after the checksum has matched.
// Nothing here is covered by it, so all reads use Get.
void ParseExtensionData(Parser& p, Layer2McFrame& f) {
  for (int g = 0; g < 8; ++g) {
    if (!f.mc_prediction[g]) continue;
    // Row 5 holds only zeros, so configuration 6 reads no predictor data, in agreement with
    // ParseExtension.
    int row = f.configuration < 6 ? f.configuration : 5;
    for (int k = 0; k < kMcPredictorCount[row][f.dyn_cross_mode[g] & 15]; ++k) {
      if (!f.predsi[g][k]) continue;
      f.pred_delay[g][k] = uint8_t(p.Get(3));
      // predsi doubles as the coefficient count: a value of 2 is followed by a 3-bit delay and two
      // 8-bit coefficients.
      for (int c = 0; c < f.predsi[g][k] && c < 3; ++c) f.pred_coef[g][k][c] = uint8_t(p.Get(8));
    }
  }
  if (f.lfe_allocation) f.lfe_scalefactor = uint8_t(p.Get(6));
  int ext = f.extension_channels;
  for (int sb = 0; sb < f.mc_sblimit; ++sb) {
    for (int ch = 0; ch < ext; ++ch) ReadScalefactors(p, f.ext, ch, sb);
  }
  for (int gr = 0; gr < 12; ++gr) {
    // Each granule starts with its lfe sample, ahead of the subband samples.
    if (f.lfe_allocation) f.lfe_sample[gr] = uint16_t(p.Get(f.lfe_bits));
    for (int sb = 0; sb < f.mc_sblimit; ++sb) {
      for (int ch = 0; ch < ext; ++ch) ReadSamples(p, f.ext, ch, sb, gr);
    }
  }

  int ml = f.mc_header[kMcMultiLingual];
  if (ml == 0) return;
  f.ml_channels = ml > 7 ? 7 : ml;
  f.ml_sblimit = f.sblimit;
  // A set kMcMultiLingualFs halves the granules from 12 to 6.
  f.ml_granules = f.mc_header[kMcMultiLingualFs] == 1 ? 6 : 12;
  const mad_l2_table& mt =
      mad_l2_tables[f.header[kL2SamplingFrequency] == 1 ? mad_l2_table_a : mad_l2_table_b];
  f.ml_nbal = mt.nbal;
  f.ml_steps_table = mt.steps;
  for (int ch = 0; ch < f.ml_channels; ++ch) {
    for (int sb = 0; sb < f.ml_sblimit; ++sb)
      SetAllocation(f.ml, ch, sb, p.Get(mt.nbal[sb]), mt.steps);
  }
  for (int ch = 0; ch < f.ml_channels; ++ch) {
    for (int sb = 0; sb < f.ml_sblimit; ++sb) {
      if (f.ml.allocation[ch][sb]) f.ml.scfsi[ch][sb] = uint8_t(p.Get(2));
    }
  }
  for (int ch = 0; ch < f.ml_channels; ++ch) {
    for (int sb = 0; sb < f.ml_sblimit; ++sb) ReadScalefactors(p, f.ml, ch, sb);
  }
  for (int gr = 0; gr < f.ml_granules; ++gr) {
    for (int sb = 0; sb < f.ml_sblimit; ++sb) {
      for (int ch = 0; ch < f.ml_channels; ++ch) ReadSamples(p, f.ml, ch, sb, gr);
    }
  }
}

}  // namespace

Layer2McFrame* ParseLayer2McFrame(const uint8_t* bytes, uint32_t length) {
  if (!bytes || length < 4) return nullptr;
  // Zeroed memory matters: fields that the stream leaves out are never written and must read as 0,
  // above all allocations and the crossed and not_coded flags.
  auto* f = static_cast<Layer2McFrame*>(std::calloc(1, sizeof(Layer2McFrame)));
  auto* scratch = static_cast<uint8_t*>(std::calloc(1, length));
  if (!f || !scratch) {
    std::free(f);
    std::free(scratch);
    return nullptr;
  }
  Parser p;
  BitReaderInit(&p.in, bytes, length);
  BitReaderInit(&p.crc, scratch, length);
  p.crc_capacity_bits = length * 8;

  bool ok = false;
  do {
    if (p.Get(12) != 0xFFF) break;
    static constexpr int kWidths[12] = {1, 2, 1, 4, 2, 1, 1, 2, 2, 1, 1, 2};
    for (int i = 0; i < 12; ++i) f->header[i] = uint8_t(p.Get(kWidths[i]));
    if (f->header[kL2Id] != 1 || f->header[kL2Layer] != 2) break;
    // A protection bit of 0 announces a checksum word. It is stored without being compared, but
    // must be read to keep the cursor aligned.
    if (f->header[kL2Protection] == 0) f->crc_check = uint16_t(p.Get(16));
    int rate = MpaSampleRate(1, f->header[kL2SamplingFrequency]);
    int kbps = MpaBitrate(1, 2, f->header[kL2BitrateIndex]);
    if (rate == 0 || kbps == 0) break;
    f->nch = f->header[kL2Mode] == 3 ? 1 : 2;
    const mad_l2_table* t = mad_select_l2_table(kbps / f->nch, 1, rate);
    f->nbal = t->nbal;
    f->steps_table = t->steps;
    f->sblimit = t->sblimit;
    // In joint stereo the extension sets where the channels start sharing data: 0 gives subband 4
    // and 3 gives subband 16, capped at sblimit.
    f->bound = f->header[kL2Mode] == 1 ? 4 * (f->header[kL2ModeExtension] + 1) : f->sblimit;
    if (f->bound > f->sblimit) f->bound = f->sblimit;

    L2Channels<2>& b = f->base;
    for (int sb = 0; sb < f->sblimit; ++sb) {
      if (sb < f->bound) {
        for (int ch = 0; ch < f->nch; ++ch) SetAllocation(b, ch, sb, p.Get(t->nbal[sb]), t->steps);
      } else {
        SetAllocation(b, 0, sb, p.Get(t->nbal[sb]), t->steps);
        if (f->nch == 2) CopySubband(b, 1, 0, sb);
      }
    }
    for (int sb = 0; sb < f->sblimit; ++sb) {
      for (int ch = 0; ch < f->nch; ++ch) {
        if (b.allocation[ch][sb]) b.scfsi[ch][sb] = uint8_t(p.Get(2));
      }
    }
    for (int sb = 0; sb < f->sblimit; ++sb) {
      for (int ch = 0; ch < f->nch; ++ch) ReadScalefactors(p, b, ch, sb);
    }
    for (int gr = 0; gr < 12; ++gr) {
      for (int sb = 0; sb < f->sblimit; ++sb) {
        if (sb < f->bound) {
          for (int ch = 0; ch < f->nch; ++ch) ReadSamples(p, b, ch, sb, gr);
        } else {
          // Shared samples occur once in the stream, so channel 1 is filled by copying rather than
          // by a second read.
          ReadSamples(p, b, 0, sb, gr);
          if (f->nch == 2) {
            b.grouped_code[1][sb][gr] = b.grouped_code[0][sb][gr];
            for (int k = 0; k < 3; ++k) b.sample[1][sb][gr][k] = b.sample[0][sb][gr][k];
          }
        }
      }
    }

    // The extension begins directly after the last base sample, so the whole base frame has to be
    // parsed even if only the extension is wanted.
    if (!ParseExtension(p, *f)) break;
    uint32_t crc = MpaCrc16(scratch, p.crc.bits) & 0xFFFF;
    if (crc != f->mc_crc_check) break;
    ParseExtensionData(p, *f);
    ok = true;
  } while (false);

  std::free(scratch);
  if (!ok) {
    std::free(f);
    return nullptr;
  }
  return f;
}

void FreeLayer2McFrame(Layer2McFrame* frame) { std::free(frame); }

}  // namespace sp
