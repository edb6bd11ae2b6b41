#pragma once
// The tables of one sampling rate that the encoder's analysis reads: the
// scale factor bands, the TNS limits and the psychoacoustic partitions.
#include <cstdint>

#include "decoder/band_tables.h"
#include "encoder/psy_tables.h"

struct AacEncTables {
  AacBandTables bands;
  int32_t longBandsRounded, shortBandsRounded;  // to a multiple of 4
  int32_t longEnds[kAacPsyMaxPartitions];       // band ends as int32
  int32_t shortEnds[kAacPsyMaxPartitions];
  int32_t tnsStartLong, tnsStartShort;  // first band of the TNS range
  int32_t tnsStartLineLong, tnsEndLineLong;
  int32_t tnsStartLineShort, tnsEndLineShort;
  const AacPsyPartitions* psyLong;
  const AacPsyPartitions* psyShort;
};

void aac_enc_band_tables_for(int32_t samplingIndex, AacEncTables* out);
