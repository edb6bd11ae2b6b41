#pragma once
// Scale factors that the bitstream can carry: neighbouring coded bands at
// most 60 apart, every coded band at or above its finest useful scale factor
// and below its zero scale factor.
#include <cstdint>

// Coded bands in group and band order: own[k] is each band's choice, lo[k]
// its finest useful and hi[k] its coarsest non-zero scale factor. Writes
// sent[k]; returns 0 when every band keeps a codable value, else the
// position of a band that must become zero (then call again without it).
//
// Bands are only ever pulled finer than their own choice (so they stay
// within their NMR target), except where a band's finest useful value
// forces its neighbours upward.
int32_t scalefactor_continuity(const int32_t* own, const int32_t* lo, const int32_t* hi,
                               int32_t* sent, int32_t count);
