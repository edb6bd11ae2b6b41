#pragma once
// A frame picture's slices decoded in bands of macroblock rows on threads
// lent to the work pool, each band with a reader and predictors of its own.
#include <cstdint>

#include "video/decoder/mvd_state.h"

// One band: its first slice's bytes, where the next band's slice (or the
// start code ending the picture) stands, and the macroblocks it may write.
struct mvd_band {
  const uint8_t* start;
  const uint8_t* stop_at;
  int first_mb, end_mb;
};

enum class mvd_band_end {
  handover,  // the next start code found is the one at stop_at
  last_mb,   // the picture's last macroblock was decoded
  unusual,   // anything else: the picture is decoded serially instead
};

// Decodes the band's slices with st as the band's own state.
mvd_band_end mvd_decode_band(mvd_state* st, const mvd_band& band);

enum class mvd_bands_result {
  serial,        // not split (or undone): decode the picture from where it stands
  rest_serial,   // bands done; the reader stands at the slice or code after them
  picture_done,  // bands done up to the picture's last macroblock
};

// Splits the current frame picture at its slice starts when threads are
// lent and the picture's slices lie in the chunk at hand.
mvd_bands_result mvd_decode_bands(mvd_state* st);
void mvd_free_bands(mvd_state* st);
