// One MPEG-1 Layer II frame with the ISO/IEC 13818-3 multichannel extension
// carried in its ancillary part, parsed field by field.
#pragma once

#include <cstdint>

namespace sp {

template <int Rows>
struct L2Channels {
  uint8_t allocation[Rows][32];
  uint16_t steps[Rows][32];
  uint8_t codeword_bits[Rows][32];
  uint8_t grouped[Rows][32];
  uint8_t scfsi[Rows][32];
  uint8_t scalefactor[Rows][32][3];
  uint16_t grouped_code[Rows][32][12];
  uint16_t sample[Rows][32][12][3];
};

// Indices into Layer2McFrame::header.
enum {
  kL2Id,
  kL2Layer,
  kL2Protection,
  kL2BitrateIndex,
  kL2SamplingFrequency,
  kL2Padding,
  kL2Private,
  kL2Mode,
  kL2ModeExtension,
  kL2Copyright,
  kL2Original,
  kL2Emphasis
};
// Indices into Layer2McFrame::mc_header.
enum {
  kMcExtPresent,
  kMcNAdBytes,
  kMcCenter,
  kMcSurround,
  kMcLfe,
  kMcAudioMix,
  kMcDematrix,
  kMcMultiLingual,
  kMcMultiLingualFs,
  kMcMultiLingualLayer,
  kMcCopyrightIdBit,
  kMcCopyrightIdStart
};

struct Layer2McFrame {
  // Base frame.
  uint8_t header[12];
  uint16_t crc_check;
  const uint8_t* nbal;
  const uint16_t (*steps_table)[16];
  int32_t bound, sblimit, nch;
  L2Channels<2> base;

  // Multichannel extension.
  uint8_t mc_header[12];
  uint16_t mc_crc_check;
  int32_t configuration, extension_channels, tc_bits, dyn_bits;
  uint8_t tc_sbgr_select, dyn_cross_on, mc_prediction_on;
  uint8_t tc_allocation_all;
  uint8_t tc_allocation[12];
  uint8_t dyn_cross_lr;
  uint8_t dyn_cross_mode[12];
  uint8_t dyn_second_stereo[12];
  uint8_t mc_prediction[8];
  uint8_t predsi[8][6];
  int32_t mc_sblimit, lfe_bits;
  const uint8_t* mc_nbal;
  const uint16_t (*mc_steps_table)[16];
  uint8_t lfe_allocation, lfe_scalefactor;
  uint16_t lfe_sample[12];
  uint8_t not_coded[3][32];
  uint8_t crossed[3][32];
  L2Channels<3> ext;
  uint8_t pred_delay[8][6];
  uint8_t pred_coef[8][6][3];

  // Multilingual channels.
  int32_t ml_channels, ml_sblimit, ml_granules;
  const uint8_t* ml_nbal;
  const uint16_t (*ml_steps_table)[16];
  L2Channels<7> ml;
};

// Parses exactly one frame (sync word up to the next frame's sync word).
// Null when it is not MPEG-1 Layer II, too short for its fields, its
// multichannel CRC does not match, or memory is short. The caller frees the
// record with FreeLayer2McFrame.
Layer2McFrame* ParseLayer2McFrame(const uint8_t* bytes, uint32_t length);
void FreeLayer2McFrame(Layer2McFrame* frame);

}  // namespace sp
