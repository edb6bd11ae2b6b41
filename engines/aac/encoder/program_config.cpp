/*
 * A channel configuration code is turned into an element layout, which can then be measured in
 * bits or written to a bit stream. The size functions share helpers for the variable part, while
 * the writer walks the fields itself, so a field added to the writer must also be counted in the
 * sizes. The layout must be filled before either use.
 */
#include "encoder/program_config.h"

#include <cstring>

namespace {

int32_t elementBits(const AacEncPce& p) {
  return 5 * (p.front + p.side + p.back + p.coupling) + 4 * (p.lfe + p.dataStreams);
}

// Counts only what follows a set flag: 4 bits for mono or stereo, 2 + 1 for the matrix.
int32_t mixdownBits(const AacEncPce& p) {
  return 4 * (p.monoMixdown != 0) + 4 * (p.stereoMixdown != 0) + 3 * (p.matrixMixdown != 0);
}

}  // namespace

void aac_enc_pce_for_code(int32_t code, int32_t samplingIndex, AacEncPce* p) {
  // The element counts double as the next free slot in the lambdas below, so they must start at
  // zero.
  std::memset(p, 0, sizeof *p);
  p->objectType = 1;
  p->samplingIndex = samplingIndex;
  auto front = [p](int32_t isCpe, int32_t tag) {
    p->frontIsCpe[p->front] = isCpe;
    p->frontTag[p->front++] = tag;
  };
  auto back = [p](int32_t isCpe, int32_t tag) {
    p->backIsCpe[p->back] = isCpe;
    p->backTag[p->back++] = tag;
  };
  switch (code) {
    case 1:
      front(0, 0);
      break;
    case 2:
      front(1, 0);
      break;
    case 8:
      front(1, 0);
      back(0, 0);
      break;
    case 9:
      front(1, 0);
      back(1, 1);
      break;
    case 10:
      front(0, 0);
      front(0, 1);
      break;
    default:  // 3 to 7
      front(0, 0);
      front(1, 0);
      // Tags number the elements of one kind, so this rear single takes 1 after the front single's
      // 0.
      if (code == 4) back(0, 1);
      if (code >= 5) back(1, 1);
      if (code == 7) back(1, 2);
      if (code >= 6) p->lfeTag[p->lfe++] = 0;
      break;
  }
}

int32_t pce_bits(const AacEncPce& p, int64_t b) {
  // The 34 bits are 31 of fixed fields and three mixdown flags. One pair written at b = 3 reaches
  // 3 + 34 + 5 = 42, is padded to 48, and with the 8-bit comment length takes 48 - 3 + 8 = 53
  // bits.
  const int64_t aligned = (b + 34 + elementBits(p) + mixdownBits(p) + 7) / 8 * 8;
  return static_cast<int32_t>(aligned - b + 8 + 8 * p.commentLength);
}

int32_t pce_header_estimate(const AacEncPce& p) {
  return 6 + (44 + elementBits(p) + mixdownBits(p)) / 8 * 8 + 8 * p.commentLength + 5;
}

void write_pce(aac_bit_writer* w, const AacEncPce& p) {
  aac_put_bits(w, p.tag, 4);
  aac_put_bits(w, p.objectType, 2);
  aac_put_bits(w, p.samplingIndex, 4);
  aac_put_bits(w, p.front, 4);
  aac_put_bits(w, p.side, 4);
  aac_put_bits(w, p.back, 4);
  aac_put_bits(w, p.lfe, 2);
  aac_put_bits(w, p.dataStreams, 3);
  aac_put_bits(w, p.coupling, 4);
  aac_put_bits(w, p.monoMixdown != 0, 1);
  if (p.monoMixdown) aac_put_bits(w, p.monoElement, 4);
  aac_put_bits(w, p.stereoMixdown != 0, 1);
  if (p.stereoMixdown) aac_put_bits(w, p.stereoElement, 4);
  aac_put_bits(w, p.matrixMixdown != 0, 1);
  if (p.matrixMixdown) {
    aac_put_bits(w, p.matrixIndex, 2);
    aac_put_bits(w, p.pseudoSurround, 1);
  }
  auto elements = [w](int32_t n, const int32_t* isCpe, const int32_t* tag) {
    for (int32_t i = 0; i < n; ++i) {
      aac_put_bits(w, isCpe[i], 1);
      aac_put_bits(w, tag[i], 4);
    }
  };
  elements(p.front, p.frontIsCpe, p.frontTag);
  elements(p.side, p.sideIsCpe, p.sideTag);
  elements(p.back, p.backIsCpe, p.backTag);
  for (int32_t i = 0; i < p.lfe; ++i) aac_put_bits(w, p.lfeTag[i], 4);
  for (int32_t i = 0; i < p.dataStreams; ++i) aac_put_bits(w, p.dataTag[i], 4);
  elements(p.coupling, p.couplingIsInd, p.couplingTag);
  aac_writer_align(w);
  aac_put_bits(w, p.commentLength, 8);
  aac_write_bytes(w, p.comment, p.commentLength);
}
