#pragma once
// Test helpers: random analysed blocks, an encoder back end that codes them,
// ADTS framing, and a read-back of our blocks through the decoder's parser.
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "decoder/decoder_state.h"
#include "encoder/encoder_core.h"

struct BlockShape {
  int32_t sequence = -1;       // -1: random
  double zeroBands = 0.2;      // share of silent bands
  double tnsShare = 0.5;       // share of channels with TNS
  int32_t msMask = -1;         // -1: random 0, 1 or 2
  double maxLevel = 5.0;       // line amplitudes up to 10^maxLevel
  double uncodedBands = 0.05;  // share of bands with an infinite inverse threshold
};

// Fills a block for the core's configuration.
void makeRandomBlock(std::mt19937& rng, const AacEncCore& core, const BlockShape& shape,
                     AacEncBlock* block);

// A back end whose block decisions hand over `block`.
struct TestEncoder {
  AacEncCore core{};
  std::unique_ptr<AacEncBlock> block = std::make_unique<AacEncBlock>();
  explicit TestEncoder(int32_t code, int32_t samplingIndex = 3, float bandwidth = 0.0f);
  ~TestEncoder();
  TestEncoder(const TestEncoder&) = delete;
  TestEncoder& operator=(const TestEncoder&) = delete;
  // Band choices of the current block, as the frame flow makes them.
  void choose();
  // Rate fields for a bit rate and the average frame; a reservoir of
  // `reservoirFrames` average frames, starting half full.
  void setRate(int64_t bitRate, int64_t reservoirBits, int64_t maxFrameBits, int64_t minFrameBits);
};

// The raw data block of the result that holds j, written to its bytes.
std::vector<uint8_t> writeBlock(TestEncoder& enc, int32_t j, AacElementList* list = nullptr);

// One ADTS frame around a raw data block (channel configuration 0 for the
// codes ADTS cannot name; those blocks carry a program config element).
std::vector<uint8_t> adtsFrame(int32_t samplingIndex, int32_t code,
                               const std::vector<uint8_t>& block);

// The decoder's view of one block.
struct ParsedBlock {
  aac_error_code code = 0;
  std::unique_ptr<AacBlockState> state;
  AacElementList list{};
  int32_t consumed = 0;
};
ParsedBlock parseBlock(int32_t code, int32_t samplingIndex, const std::vector<uint8_t>& bytes);
