/*
 * Builds one Layer II frame bit by bit from a layout, so that tests know the value of every field
 * they read back. WriteMcFrame writes the header and base audio first, then the extension straight
 * behind it in the same fixed-size buffer. Extension side information goes through PutCrc, which
 * also copies it to a second bit string; once the last scfsi is out, the CRC of that string is
 * patched into the gap left for it. Predictors, scalefactors and samples follow outside the CRC.
 */
#include "layer2_mc_writer.h"

#include "mpa_tables/layer2_alloc.h"
#include "probecommon/bit_reader.h"

namespace {

struct Writer {
  // Has to be sized and zeroed before the first Put, which neither grows it nor checks its end.
  std::vector<uint8_t> buf;
  uint32_t pos = 0;
  // The covered bits without a break: in the frame itself the CRC field sits in the middle of
  // them.
  std::vector<uint8_t> crc = std::vector<uint8_t>(4096, 0);
  uint32_t crc_bits = 0;

  // Writes the low n bits of v, highest first, and drops anything above them. Bits are ORed in, so
  // the target must still be 0. With n 0 nothing is written.
  void Put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if ((v >> i) & 1) buf[pos >> 3] |= uint8_t(0x80 >> (pos & 7));
      ++pos;
    }
  }
  void PutCrc(uint32_t v, int n) {
    Put(v, n);
    for (int i = n - 1; i >= 0; --i) {
      if ((v >> i) & 1) crc[crc_bits >> 3] |= uint8_t(0x80 >> (crc_bits & 7));
      ++crc_bits;
    }
  }
  // Fills a gap reserved earlier, then puts the position back so that writing continues at the
  // end.
  void PutAt(uint32_t at, uint32_t v, int n) {
    uint32_t keep = pos;
    pos = at;
    Put(v, n);
    pos = keep;
  }
};

// Quantizers of 3, 5 and 9 steps pack three samples into one code: 27, 125 and 729 combinations
// need 5, 7 and 10 bits. The others have 2^n - 1 steps, so the bit length is the width: 63 gives
// 6.
int CodewordBits(uint16_t steps) {
  if (steps == 3) return 5;
  if (steps == 5) return 7;
  if (steps == 9) return 10;
  int b = 0;
  for (uint32_t s = steps; s; s >>= 1) ++b;
  return b;
}

void PutScalefactors(Writer& w, int ch, int sb, int scfsi) {
  // scfsi 0 sends three factors, 2 sends one shared by all three parts, 1 and 3 send two.
  int count = scfsi == 0 ? 3 : scfsi == 2 ? 1 : 2;
  for (int k = 0; k < count; ++k) w.Put(McScalefactor(ch, sb, k), 6);
}

void PutSamples(Writer& w, int ch, int sb, int gr, uint16_t steps) {
  int bits = CodewordBits(steps);
  bool grouped = steps == 3 || steps == 5 || steps == 9;
  for (int k = 0; k < (grouped ? 1 : 3); ++k) w.Put(McSample(ch, sb, gr, k, bits), bits);
}

}  // namespace

McFrame WriteMcFrame(const McFrameLayout& s) {
  static const int kKbps[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
  // 1152 samples a frame, and 125 bytes per second for each kbit/s: 256 gives 768 bytes. At 48 kHz
  // the division leaves no remainder, so no padding is needed.
  uint32_t length = uint32_t(kKbps[s.bitrate_index]) * 1152 * 125 / 48000;
  Writer w;
  w.buf.assign(length, 0);
  w.Put(0xFFF, 12);
  w.Put(1, 1);
  w.Put(2, 2);
  w.Put(1, 1);  // no base CRC
  w.Put(uint32_t(s.bitrate_index), 4);
  w.Put(1, 2);  // 48 kHz
  w.Put(0, 2);
  w.Put(uint32_t(s.mode), 2);
  w.Put(0, 2);
  w.Put(0, 4);
  int nch = s.mode == 3 ? 1 : 2;
  // The table depends on the rate per channel, hence the division by nch.
  const mad_l2_table* t = mad_select_l2_table(kKbps[s.bitrate_index] / nch, 1, 48000);
  int alloc[2][32] = {}, scfsi[2][32] = {};
  for (const auto& a : s.base) {
    alloc[a.ch][a.sb] = a.value;
    scfsi[a.ch][a.sb] = a.scfsi;
  }
  for (int sb = 0; sb < t->sblimit; ++sb) {
    // Zero allocations are written too; they tell the reader to expect no scfsi, factors or
    // samples for that subband.
    for (int ch = 0; ch < nch; ++ch) w.Put(uint32_t(alloc[ch][sb]), t->nbal[sb]);
  }
  for (int sb = 0; sb < t->sblimit; ++sb) {
    for (int ch = 0; ch < nch; ++ch) {
      if (alloc[ch][sb]) w.Put(uint32_t(scfsi[ch][sb]), 2);
    }
  }
  for (int sb = 0; sb < t->sblimit; ++sb) {
    for (int ch = 0; ch < nch; ++ch) {
      if (alloc[ch][sb]) PutScalefactors(w, ch, sb, scfsi[ch][sb]);
    }
  }
  for (int gr = 0; gr < 12; ++gr) {
    for (int sb = 0; sb < t->sblimit; ++sb) {
      for (int ch = 0; ch < nch; ++ch) {
        if (alloc[ch][sb]) PutSamples(w, ch, sb, gr, t->steps[sb][alloc[ch][sb]]);
      }
    }
  }
  McFrame out;
  out.base_bits = w.pos;
  if (!s.extension) {
    // The buffer keeps its full length, with zeros after the base data.
    out.bytes = w.buf;
    return out;
  }

  w.PutCrc(uint32_t(s.ext_present), 1);
  if (s.ext_present) w.PutCrc(uint32_t(s.n_ad_bytes), 8);
  w.PutCrc(uint32_t(s.center), 2);
  w.PutCrc(uint32_t(s.surround), 2);
  w.PutCrc(uint32_t(s.lfe), 1);
  w.PutCrc(uint32_t(s.audio_mix), 1);
  w.PutCrc(uint32_t(s.dematrix), 2);
  w.PutCrc(uint32_t(s.multi_lingual), 3);
  w.PutCrc(0, 1);
  w.PutCrc(0, 1);
  w.PutCrc(0, 1);
  w.PutCrc(0, 1);
  uint32_t crc_at = w.pos;
  // Reserved with Put, not PutCrc, so the CRC does not cover itself.
  w.Put(0, 16);

  // Configuration of a stereo base (the cases the tests write).
  int ext_channels, tc_bits, dyn_bits, npred;
  // A mono base gets no extension channels, and the zero widths make the later PutCrc calls write
  // nothing.
  if (nch == 1) {
    ext_channels = 0, tc_bits = 0, dyn_bits = 0, npred = 0;
  } else if (s.center >= 2) {
    // Indexed by the surround code: 2 gives three channels, 3-bit tc and 4-bit dyn fields and six
    // predictors.
    static const int kExt[4] = {1, 2, 3, 3}, kTc[4] = {2, 3, 3, 2}, kDyn[4] = {1, 3, 4, 1};
    static const int kPred[4] = {2, 4, 6, 2};
    ext_channels = kExt[s.surround], tc_bits = kTc[s.surround], dyn_bits = kDyn[s.surround];
    npred = kPred[s.surround];
  } else {
    static const int kExt[4] = {0, 1, 2, 2}, kTc[4] = {0, 2, 2, 0}, kDyn[4] = {0, 1, 3, 0};
    static const int kPred[4] = {0, 2, 4, 0};
    ext_channels = kExt[s.surround], tc_bits = kTc[s.surround], dyn_bits = kDyn[s.surround];
    npred = kPred[s.surround];
  }
  w.PutCrc(uint32_t(s.tc_sbgr_select), 1);
  w.PutCrc(uint32_t(s.dyn_cross_on), 1);
  w.PutCrc(uint32_t(s.mc_prediction_on), 1);
  if (s.tc_sbgr_select) {
    w.PutCrc(uint32_t(s.tc_allocation), tc_bits);
  } else {
    for (int g = 0; g < 12; ++g) w.PutCrc(uint32_t(s.tc_allocation), tc_bits);
  }
  if (s.dyn_cross_on) {
    w.PutCrc(uint32_t(s.dyn_cross_lr), 1);
    for (int g = 0; g < 12; ++g) {
      w.PutCrc(uint32_t(s.dyn_cross_mode), dyn_bits);
      if (s.surround == 3) w.PutCrc(uint32_t(s.dyn_second_stereo), 1);
    }
  }
  // The writer's prediction: group 0 only, with dyn_cross_mode 0 there.
  if (s.mc_prediction_on) {
    for (int g = 0; g < 8; ++g) {
      w.PutCrc(g == 0 ? 1 : 0, 1);
      if (g == 0) {
        for (int k = 0; k < npred; ++k) w.PutCrc(uint32_t(s.predsi), 2);
      }
    }
  }
  if (s.lfe) w.PutCrc(uint32_t(s.lfe_allocation), 4);
  // Field widths and steps come from table A whatever the base selected, but the base's sblimit
  // still ends the loops.
  const mad_l2_table& xt = mad_l2_tables[mad_l2_table_a];
  int ealloc[3][32] = {}, escfsi[3][32] = {};
  for (const auto& a : s.ext) {
    ealloc[a.ch][a.sb] = a.value;
    escfsi[a.ch][a.sb] = a.scfsi;
  }
  out.ext_alloc_bit = w.pos;
  for (int sb = 0; sb < t->sblimit; ++sb) {
    for (int ch = 0; ch < ext_channels; ++ch) {
      bool phantom = s.center == 3 && sb >= 12 && ch == 0;
      bool crossed = s.dyn_cross_on && s.center >= 2 && s.surround == 2 && s.dyn_cross_mode == 4 &&
                     ch > 0;  // "T2 - -"
      if (!phantom && !crossed) w.PutCrc(uint32_t(ealloc[ch][sb]), xt.nbal[sb]);
    }
  }
  for (int sb = 0; sb < t->sblimit; ++sb) {
    for (int ch = 0; ch < ext_channels; ++ch) {
      // Tests the allocation alone, so a layout must not allocate a phantom or crossed subband:
      // its scfsi would be written without the allocation that announces it.
      if (ealloc[ch][sb]) w.PutCrc(uint32_t(escfsi[ch][sb]), 2);
    }
  }
  // Has to come after the last PutCrc, when the covered string is complete.
  w.PutAt(crc_at, MpaCrc16(w.crc.data(), int32_t(w.crc_bits)) & 0xFFFF, 16);

  if (s.mc_prediction_on && s.predsi) {
    for (int k = 0; k < npred; ++k) {
      // Predictor 1 gets delay 2 and coefficients 10 and 11, so each one can be told apart when
      // read back.
      w.Put(uint32_t(k + 1), 3);
      for (int c = 0; c < s.predsi; ++c) w.Put(uint32_t(10 * k + c), 8);
    }
  }
  if (s.lfe && s.lfe_allocation) w.Put(33, 6);
  for (int sb = 0; sb < t->sblimit; ++sb) {
    for (int ch = 0; ch < ext_channels; ++ch) {
      if (ealloc[ch][sb]) PutScalefactors(w, ch, sb, escfsi[ch][sb]);
    }
  }
  for (int gr = 0; gr < 12; ++gr) {
    // One LFE sample opens each granule. Allocation 3 gives four bits, enough for 0 to 11; a
    // smaller one would cut the later values.
    if (s.lfe && s.lfe_allocation) w.Put(uint32_t(gr), s.lfe_allocation + 1);
    for (int sb = 0; sb < t->sblimit; ++sb) {
      for (int ch = 0; ch < ext_channels; ++ch) {
        if (ealloc[ch][sb]) PutSamples(w, ch, sb, gr, xt.steps[sb][ealloc[ch][sb]]);
      }
    }
  }
  out.bytes = w.buf;
  return out;
}
