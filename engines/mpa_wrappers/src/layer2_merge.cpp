#include "layer2_merge.h"

#include <memory>

#include "layer2_body_writer.h"
#include "layer2_pair_frame.h"
#include "mpa_header_tables.h"
#include "mpa_tables/layer2_alloc.h"
#include "probecommon/bit_reader.h"

namespace {

// The fields of the multichannel header for a second stereo programme:
// no ancillary bytes, centre 0, surround 3, no LFE, no mix, no dematrix, no
// multilingual channels, no copyright identification.
void PutMcHeader(BoundedBitWriter* w) {
  BitWriterPutBounded(w, 0, 1);  // ext_bit_stream_present
  BitWriterPutBounded(w, 0, 2);  // center
  BitWriterPutBounded(w, 3, 2);  // surround: second stereo programme
  BitWriterPutBounded(w, 0, 1);  // lfe
  BitWriterPutBounded(w, 0, 1);  // audio_mix
  BitWriterPutBounded(w, 3, 2);  // dematrix_procedure
  BitWriterPutBounded(w, 0, 3);  // no_of_multi_lingual_ch
  BitWriterPutBounded(w, 0, 1);  // multi_lingual_fs
  BitWriterPutBounded(w, 0, 1);  // multi_lingual_layer
  BitWriterPutBounded(w, 0, 2);  // copyright identification bit and start
}

// tc_sbgr_select 1, dyn_cross_on 0, mc_prediction_on 0; this configuration
// has no transmission-channel allocation bits.
void PutCompositeStatus(BoundedBitWriter* w) { BitWriterPutBounded(w, 4, 3); }

void PutHeader(BoundedBitWriter* w, const Layer2PairFrame& f, int bitrateIndex, int padding) {
  const uint8_t* h = f.header;
  BitWriterPutBounded(w, 0xFFF, 12);
  BitWriterPutBounded(w, 1, 1);
  BitWriterPutBounded(w, 2, 2);
  BitWriterPutBounded(w, h[sp::kL2Protection], 1);
  BitWriterPutBounded(w, static_cast<uint32_t>(bitrateIndex), 4);
  BitWriterPutBounded(w, h[sp::kL2SamplingFrequency], 2);
  BitWriterPutBounded(w, static_cast<uint32_t>(padding), 1);
  BitWriterPutBounded(w, h[sp::kL2Private], 1);
  BitWriterPutBounded(w, h[sp::kL2Mode], 2);
  BitWriterPutBounded(w, h[sp::kL2ModeExtension], 2);
  BitWriterPutBounded(w, h[sp::kL2Copyright], 1);
  BitWriterPutBounded(w, h[sp::kL2Original], 1);
  BitWriterPutBounded(w, h[sp::kL2Emphasis], 2);
}

void PutBaseAllocationAndScfsi(BoundedBitWriter* w, const Layer2PairFrame& f) {
  const sp::L2Channels<2>& c = f.ch;
  for (int sb = 0; sb < f.sblimit; ++sb) {
    const int n = sb < f.bound ? f.nch : 1;
    for (int ch = 0; ch < n; ++ch) BitWriterPutBounded(w, c.allocation[ch][sb], f.nbal[sb]);
  }
  for (int sb = 0; sb < f.sblimit; ++sb)
    for (int ch = 0; ch < f.nch; ++ch)
      if (c.allocation[ch][sb]) BitWriterPutBounded(w, c.scfsi[ch][sb], 2);
}

void PutBaseRest(BoundedBitWriter* w, const Layer2PairFrame& f) {
  const sp::L2Channels<2>& c = f.ch;
  for (int sb = 0; sb < f.sblimit; ++sb)
    for (int ch = 0; ch < f.nch; ++ch) PutLayer2Scalefactors(w, c, ch, sb);
  for (int gr = 0; gr < 12; ++gr)
    for (int sb = 0; sb < f.sblimit; ++sb) {
      const int n = sb < f.bound ? f.nch : 1;
      for (int ch = 0; ch < n; ++ch) PutLayer2Samples(w, c, ch, sb, gr);
    }
}

// The error check of a base frame: header bits 16..31, the allocation and
// the scale-factor selection, as written.
uint16_t Layer2BaseCrc(const Layer2PairFrame& f, int bitrateIndex, int padding) {
  uint8_t scratch[256];
  BoundedBitWriter w{scratch, sizeof scratch, 0};
  BoundedBitWriter head{scratch, sizeof scratch, 0};
  uint8_t header[4];
  BoundedBitWriter hw{header, 4, 0};
  PutHeader(&hw, f, bitrateIndex, padding);
  BitWriterPutBounded(&head, header[2], 8);
  BitWriterPutBounded(&head, header[3], 8);
  w.bits = head.bits;
  PutBaseAllocationAndScfsi(&w, f);
  return static_cast<uint16_t>(MpaCrc16(scratch, static_cast<int32_t>(w.bits)));
}

}  // namespace

int32_t MergeLayer2Pairs(const uint8_t* pair1, uint32_t length1, const uint8_t* pair2,
                         uint32_t length2, uint8_t* out, uint32_t room) {
  auto a = std::make_unique<Layer2PairFrame>();
  auto b = std::make_unique<Layer2PairFrame>();
  if (length1 < 4) return 0;
  const int index = (pair1[2] >> 4) + 4;
  const int rate = mpa_sampling_rate(1, (pair1[2] >> 2) & 3);
  if (index > 14 || rate == 0) return 0;
  // Both pairs are coded with the table the merged frame is read with.
  const int tableKbps = mpa_bitrate_kbps(1, 2, index) / 2;
  if (!ParseLayer2Frame(pair1, length1 > 1152 ? 1152 : length1, tableKbps, a.get()) ||
      !ParseLayer2Frame(pair2, length2 > 1152 ? 1152 : length2, tableKbps, b.get()) ||
      a->nch != 2 || b->nch != 2 || a->header[sp::kL2BitrateIndex] + 4 != index)
    return 0;
  const uint32_t n = static_cast<uint32_t>(144L * mpa_bitrate_kbps(1, 2, index) * 1000 / rate);
  if (room < n) return 0;
  // The extension is read with the 27-subband table at 48 kHz and the
  // 30-subband table otherwise, over the base frame's subband limit; where
  // that table's fields differ from the base table's, the second pair
  // cannot be carried.
  const mad_l2_table& xt =
      mad_l2_tables[a->header[sp::kL2SamplingFrequency] == 1 ? mad_l2_table_a : mad_l2_table_b];
  const mad_l2_table* merged = mad_select_l2_table(tableKbps, 1, rate);
  for (int sb = 0; sb < merged->sblimit; ++sb)
    if (xt.nbal[sb] != merged->nbal[sb]) return 0;
  const uint32_t limit = room < n + 1 ? room : n + 1;

  // The extension's error check first, over its own copy of the fields.
  uint8_t scratch[256];
  BoundedBitWriter cw{scratch, sizeof scratch, 0};
  PutMcHeader(&cw);
  PutCompositeStatus(&cw);
  PutLayer2AllocationAndScfsi(&cw, b->ch, 2, merged->sblimit, xt.nbal);
  if (cw.bits > sizeof scratch * 8) return 0;
  const uint16_t mcCrc = static_cast<uint16_t>(MpaCrc16(scratch, static_cast<int32_t>(cw.bits)));

  BoundedBitWriter w{out, limit, 0};
  PutHeader(&w, *a, index, 0);
  const bool protectedFrame = a->header[sp::kL2Protection] == 0;
  if (protectedFrame) BitWriterPutBounded(&w, 0, 16);
  PutBaseAllocationAndScfsi(&w, *a);
  PutBaseRest(&w, *a);
  PutMcHeader(&w);
  BitWriterPutBounded(&w, mcCrc, 16);
  PutCompositeStatus(&w);
  PutLayer2AllocationAndScfsi(&w, b->ch, 2, merged->sblimit, xt.nbal);
  PutLayer2ScalefactorsAndSamples(&w, b->ch, 2, merged->sblimit);
  const uint32_t bytes = (w.bits + 7) / 8;
  if (bytes > n + 1 || bytes > room) return 0;
  const int padding = bytes > n ? 1 : 0;
  const uint32_t length = n + static_cast<uint32_t>(padding);
  for (uint32_t i = bytes; i < length; ++i) out[i] = 0;
  if ((w.bits & 7) != 0) out[bytes - 1] &= static_cast<uint8_t>(0xFF00u >> (w.bits & 7));
  if (padding) out[2] |= 0x02;
  if (protectedFrame) {
    const uint16_t crc = Layer2BaseCrc(*a, index, padding);
    out[4] = static_cast<uint8_t>(crc >> 8);
    out[5] = static_cast<uint8_t>(crc);
  }
  return static_cast<int32_t>(length);
}
