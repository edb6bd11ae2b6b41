/*
 * Resolves a sampling index through a rate table whose rows name a row in each offset table, so
 * rates can share a layout. The returned offsets point into static arrays, need no release, and
 * the index is not range-checked here.
 */
#include "decoder/band_tables.h"

namespace {

const uint16_t kLong[][52] = {
#include "data/band_offsets_long.inc"
};
const uint16_t kShort[][16] = {
#include "data/band_offsets_short.inc"
};

struct RateRow {
  int32_t rate, longRow, shortRow, longBands, shortBands, tnsLong, tnsShort;
};
const RateRow kRates[kAacSamplingIndices] = {
#include "data/rate_table.inc"
};

}  // namespace

void aac_band_tables_for(int32_t samplingIndex, AacBandTables* out) {
  const RateRow& r = kRates[samplingIndex];
  out->longBands = r.longBands;
  out->shortBands = r.shortBands;
  out->longOffsets = kLong[r.longRow];
  out->shortOffsets = kShort[r.shortRow];
  out->tnsMaxOrderLong = 12;
  out->tnsMaxOrderShort = 7;
  out->tnsMaxBandsLong = r.tnsLong;
  out->tnsMaxBandsShort = r.tnsShort;
}

int32_t aac_sampling_rate(int32_t samplingIndex) { return kRates[samplingIndex].rate; }
