/*
 * Writes the fields in bitstream order: PutLayer2AllocationAndScfsi has to come first, then
 * PutLayer2ScalefactorsAndSamples. A subband with allocation 0 adds nothing beyond its allocation
 * field. As the writer counts bits past its room, a short buffer still yields the full length.
 */
#pragma once
// Writes the coded fields of channels without a joint-stereo bound, as a
// second stereo programme and its re-packed plain frame carry them.
#include "bounded_bit_writer.h"
#include "layer2_mc_frame.h"

// Two passes are needed because the scfsi fields follow the allocations of all subbands.
template <int Rows>
void PutLayer2AllocationAndScfsi(BoundedBitWriter* w, const sp::L2Channels<Rows>& c, int nch,
                                 int sblimit, const uint8_t* widths) {
  for (int sb = 0; sb < sblimit; ++sb)
    for (int ch = 0; ch < nch; ++ch) BitWriterPutBounded(w, c.allocation[ch][sb], widths[sb]);
  for (int sb = 0; sb < sblimit; ++sb)
    for (int ch = 0; ch < nch; ++ch)
      if (c.allocation[ch][sb]) BitWriterPutBounded(w, c.scfsi[ch][sb], 2);
}

template <int Rows>
void PutLayer2Scalefactors(BoundedBitWriter* w, const sp::L2Channels<Rows>& c, int ch, int sb) {
  if (!c.allocation[ch][sb]) return;
  switch (c.scfsi[ch][sb]) {
    case 0:
      for (int k = 0; k < 3; ++k) BitWriterPutBounded(w, c.scalefactor[ch][sb][k], 6);
      break;
    // Two of the three scalefactors are equal: the first two for 1, the last two for 3. Indices 0
    // and 2 therefore hold the distinct values in both cases.
    case 1:
    case 3:
      BitWriterPutBounded(w, c.scalefactor[ch][sb][0], 6);
      BitWriterPutBounded(w, c.scalefactor[ch][sb][2], 6);
      break;
    default:
      BitWriterPutBounded(w, c.scalefactor[ch][sb][0], 6);
  }
}

template <int Rows>
void PutLayer2Samples(BoundedBitWriter* w, const sp::L2Channels<Rows>& c, int ch, int sb, int gr) {
  if (!c.allocation[ch][sb]) return;
  const int bits = c.codeword_bits[ch][sb];
  // A grouped codeword carries three samples at once: 5 bits cost 5 per granule, where ungrouped
  // samples would cost 15.
  if (c.grouped[ch][sb]) {
    BitWriterPutBounded(w, c.grouped_code[ch][sb][gr], bits);
  } else {
    for (int k = 0; k < 3; ++k) BitWriterPutBounded(w, c.sample[ch][sb][gr][k], bits);
  }
}

template <int Rows>
void PutLayer2ScalefactorsAndSamples(BoundedBitWriter* w, const sp::L2Channels<Rows>& c, int nch,
                                     int sblimit) {
  for (int sb = 0; sb < sblimit; ++sb)
    for (int ch = 0; ch < nch; ++ch) PutLayer2Scalefactors(w, c, ch, sb);
  // Twelve granules of three samples make the 36 samples of each subband.
  for (int gr = 0; gr < 12; ++gr)
    for (int sb = 0; sb < sblimit; ++sb)
      for (int ch = 0; ch < nch; ++ch) PutLayer2Samples(w, c, ch, sb, gr);
}
