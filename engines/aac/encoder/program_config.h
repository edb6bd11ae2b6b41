#pragma once
// The program config element of a channel configuration code, its size and
// its writer.
#include <cstdint>

#include "bitstream/bit_writer.h"

struct AacEncPce {
  int32_t tag;
  int32_t objectType;  // 1: low complexity
  int32_t samplingIndex;
  int32_t front, side, back, lfe, dataStreams, coupling;
  int32_t monoMixdown, monoElement;
  int32_t stereoMixdown, stereoElement;
  int32_t matrixMixdown, matrixIndex, pseudoSurround;
  int32_t frontIsCpe[16], frontTag[16];
  int32_t sideIsCpe[16], sideTag[16];
  int32_t backIsCpe[16], backTag[16];
  int32_t lfeTag[4];
  int32_t dataTag[8];
  int32_t couplingIsInd[16], couplingTag[16];
  int32_t commentLength;
  uint8_t comment[255];
};

void aac_enc_pce_for_code(int32_t code, int32_t samplingIndex, AacEncPce* pce);
// Bits of the element written from bit offset b (alignment included).
int32_t pce_bits(const AacEncPce& pce, int64_t b);
// The fixed estimate of a block's element with its identifier.
int32_t pce_header_estimate(const AacEncPce& pce);
void write_pce(aac_bit_writer* w, const AacEncPce& pce);
