#pragma once
// Picture encoders with their slice writers for single-macroblock counts,
// and random macroblocks: decisions of every kind, neighbour caches and
// coefficient lists, as the entropy writers and the cost writers read them.
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "picture/picture_encoder.h"

namespace avce_est_test {

struct Config {
  const char* name;
  int slice_type;  // 0 P, 1 B, 2 I
  int chroma;
  bool cabac;
  bool partitions;  // CAVLC data partitions
  bool t8x8;
  bool escapes;  // levels large enough for the CAVLC escapes
};

struct Fixture {
  std::unique_ptr<avce_picture_encoder> pe = std::make_unique<avce_picture_encoder>();
  std::vector<uint8_t> buf[3];
  avce_bit_writer bw[3];
  explicit Fixture(const Config& c);
  // Starts the writers again when they have run far.
  void rewind();
};

// Random neighbour caches and a random decision for one macroblock.
void random_macroblock(std::mt19937& rng, avce_picture_encoder* pe, const Config& c);

}  // namespace avce_est_test
