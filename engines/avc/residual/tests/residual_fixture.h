#pragma once
// Picture encoders with chosen scaling lists for the residual tests, and
// the decoder's reading of coefficient lists back into levels.
#include <cstdint>
#include <memory>
#include <random>

#include "picture/picture_encoder.h"
#include "residual/coeff_area.h"

namespace avce_test {

struct PictureDeleter {
  void operator()(avce_picture_encoder* p) const { delete p; }
};
using PicturePtr = std::unique_ptr<avce_picture_encoder, PictureDeleter>;

// Lists of a picture: flat, the defaults through the sequence's fall-back
// (rule A), a picture that falls back to the sequence's own lists (rule B),
// random lists of weights 4..255 in both records.
enum class Lists { kFlat, kDefaultA, kFallbackB, kRandom };

PicturePtr make_picture(Lists lists, int slice_type, bool t8x8, uint32_t seed = 1);

// The levels of a list of n entries from scan position `first` on.
void read_levels(int32_t* level, const uint32_t* entries, uint32_t count, const uint8_t* scan,
                 int first, int n);

}  // namespace avce_test
