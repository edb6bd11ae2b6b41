// Writes Layer II frames with a multichannel extension for tests: the base
// frame at 48 kHz, then the extension fields with their CRC.
#pragma once

#include <cstdint>
#include <vector>

struct McFrameLayout {
  int bitrate_index = 12;  // 256 kbit/s
  int mode = 0;            // stereo
  // Base allocations set to a value other than 0, with their scfsi.
  struct Alloc {
    int ch, sb, value, scfsi;
  };
  std::vector<Alloc> base;
  bool extension = true;
  int ext_present = 0, n_ad_bytes = 0;
  int center = 2, surround = 2, lfe = 1, audio_mix = 0, dematrix = 0, multi_lingual = 0;
  int tc_sbgr_select = 1, tc_allocation = 5;
  int dyn_cross_on = 0, dyn_cross_lr = 0, dyn_cross_mode = 0, dyn_second_stereo = 0;
  int mc_prediction_on = 0, predsi = 0;  // predsi for every predictor of group 0
  int lfe_allocation = 3;
  std::vector<Alloc> ext;  // extension allocations (table B.2a) with scfsi
};

struct McFrame {
  std::vector<uint8_t> bytes;  // one whole frame
  uint32_t base_bits = 0;      // bits of the base frame
  uint32_t ext_alloc_bit = 0;  // position of the first extension allocation bit
};

McFrame WriteMcFrame(const McFrameLayout& layout);

// Values the writer puts into fields it fills on its own.
inline uint32_t McScalefactor(int ch, int sb, int k) { return uint32_t(ch * 7 + sb + k * 3) & 63; }
inline uint32_t McSample(int ch, int sb, int gr, int k, int bits) {
  return uint32_t(ch * 5 + sb * 3 + gr + k) & ((1u << bits) - 1);
}
