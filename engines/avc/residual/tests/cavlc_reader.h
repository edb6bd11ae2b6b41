#pragma once
// A small CAVLC reader of the tests' own: it reads residual blocks back the
// way a decoder parses them (levels, suffix lengths, escapes, zeros and
// runs by the rules, coeff_token by the tables under test).
#include <cstdint>
#include <string>
#include <vector>

namespace avce_test {

struct BitReader {
  const uint8_t* data;
  size_t bits;
  size_t pos = 0;
  uint32_t bit();
  uint32_t u(int n);
  uint32_t ue();
  int32_t se();
};

// The bits of a writer's output as a string of '0' and '1'.
std::string bit_string(const uint8_t* data, int32_t bits);

// One residual block: levels in scan order (zeros included) of max_coeff
// positions. nc: -1 and -2 the chroma DC columns.
std::vector<int32_t> read_block(BitReader& r, int32_t nc, int32_t max_coeff, int32_t* total);

}  // namespace avce_test
