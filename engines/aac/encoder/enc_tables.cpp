/*
 * Derives from the band tables of one sampling rate the forms the analysis reads: rounded band
 * counts, padded band ends, and the TNS range in bands and lines. The band tables are filled first
 * because the rest is computed from them.
 */
#include "encoder/enc_tables.h"

#include <algorithm>

namespace {

constexpr int32_t kTnsStartLong[12] = {7, 7, 10, 12, 12, 15, 19, 20, 17, 21, 23, 23};
constexpr int32_t kTnsStartShort[12] = {2, 2, 3, 4, 4, 5, 7, 7, 10, 11, 11, 13};

}  // namespace

void aac_enc_band_tables_for(int32_t samplingIndex, AacEncTables* out) {
  aac_band_tables_for(samplingIndex, &out->bands);
  const AacBandTables& b = out->bands;
  // Rounds up to a multiple of 4, so 49 becomes 52 and 48 stays.
  out->longBandsRounded = (b.longBands + 3) & ~3;
  out->shortBandsRounded = (b.shortBands + 3) & ~3;
  for (int32_t i = 0; i < kAacPsyMaxPartitions; ++i) {
    // Entries past the last band repeat its end, so the whole array holds valid line numbers.
    out->longEnds[i] = b.longOffsets[std::min(i, b.longBands - 1) + 1];
    out->shortEnds[i] = b.shortOffsets[std::min(i, b.shortBands - 1) + 1];
  }
  out->tnsStartLong = std::min(kTnsStartLong[samplingIndex], b.tnsMaxBandsLong);
  out->tnsStartShort = std::min(kTnsStartShort[samplingIndex], b.tnsMaxBandsShort);
  out->tnsStartLineLong = b.longOffsets[out->tnsStartLong];
  out->tnsEndLineLong = b.longOffsets[b.tnsMaxBandsLong];
  out->tnsStartLineShort = b.shortOffsets[out->tnsStartShort];
  out->tnsEndLineShort = b.shortOffsets[b.tnsMaxBandsShort];
  out->psyLong = &aac_psy_partitions(samplingIndex, 1024);
  out->psyShort = &aac_psy_partitions(samplingIndex, 128);
}
