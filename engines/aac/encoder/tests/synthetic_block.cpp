/*
 * Produces random encoder input, drives the encoder core with it and reads the written bytes back
 * through the decoder's parser. A test fills the encoder's block, runs choose so that the core
 * picks up that block, has a result computed and then calls writeBlock. The core holds a plain
 * pointer to the block, which TestEncoder owns. Set-up and write failures become C++ exceptions,
 * while a parse failure is returned in the ParsedBlock for the test to check.
 */
#include "encoder/tests/synthetic_block.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "frame/aac_error.h"

namespace {

double uniform(std::mt19937& rng, double lo, double hi) {
  return std::uniform_real_distribution<double>(lo, hi)(rng);
}
int32_t pick(std::mt19937& rng, int32_t lo, int32_t hi) {
  return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
}

void randomWindows(std::mt19937& rng, const BlockShape& shape, AacEncChannelBlock* c) {
  c->windowSequence = shape.sequence >= 0 ? shape.sequence : pick(rng, 0, 3);
  c->windowShape = pick(rng, 0, 1);
  if (c->windowSequence == kEightShort) {
    c->groupCount = 0;
    // Each boundary from 1 to 7 ends a group with a chance of one in three, and 8 always ends the
    // last, so the ends rise strictly. Hits at 3 and 5 give ends 3, 5, 8 and groups of 3, 2 and 3
    // windows.
    for (int32_t w = 1; w < 8; ++w)
      if (pick(rng, 0, 2) == 0) c->groupEnd[c->groupCount++] = w;
    c->groupEnd[c->groupCount++] = 8;
  } else {
    c->groupCount = 1;
    c->groupEnd[0] = 1;
  }
}

// Reads windowSequence, so the windows must be chosen first. A channel can have tnsOn set while
// every window's filter is off, a case the writer has to handle too.
void randomTns(std::mt19937& rng, const BlockShape& shape, const AacEncCore& core,
               AacEncChannelBlock* c) {
  std::memset(c->tns, 0, sizeof c->tns);
  c->tnsOn = uniform(rng, 0, 1) < shape.tnsShare;
  const bool isShort = c->windowSequence == kEightShort;
  const int32_t bandCount = isShort ? core.bands.shortBands : core.bands.longBands;
  for (int32_t w = 0; w < (isShort ? 8 : 1) && c->tnsOn; ++w) {
    AacEncTnsWindow& t = c->tns[w];
    t.filterOn = pick(rng, 0, 3) != 0;
    if (!t.filterOn) continue;
    t.coefBits = isShort ? 3 : 4;
    t.startBand = pick(rng, 0, bandCount - 1);
    t.order = pick(rng, 1, isShort ? 7 : 12);
    t.compress = pick(rng, 0, 1);
    // Indices are signed, and compress drops one bit: 4 bits give -8 to 7, or -4 to 3 when
    // compressed.
    const int32_t half = 1 << (t.coefBits - t.compress - 1);
    for (int32_t i = 0; i < t.order; ++i)
      t.index[i] = static_cast<int8_t>(pick(rng, -half, half - 1));
  }
}

void randomSpectrum(std::mt19937& rng, const BlockShape& shape, const AacEncCore& core, bool isLfe,
                    AacEncChannelBlock* c) {
  const bool isShort = c->windowSequence == kEightShort;
  const int32_t windows = isShort ? 8 : 1, length = isShort ? 128 : 1024;
  const int32_t bandCount = isShort ? core.bands.shortBands : core.bands.longBands;
  const uint16_t* offsets = isShort ? core.bands.shortOffsets : core.bands.longOffsets;
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::memset(c->spectrum, 0, sizeof c->spectrum);
  for (int32_t w = 0; w < windows; ++w) {
    for (int32_t b = 0; b < bandCount; ++b) {
      float* x = c->spectrum + w * length + offsets[b];
      const int32_t width = offsets[b + 1] - offsets[b];
      const bool silent = uniform(rng, 0, 1) < shape.zeroBands || (isLfe && offsets[b] >= 12);
      // The exponent is uniform, so quiet and loud bands are equally likely on a logarithmic
      // scale.
      const double level = std::pow(10.0, uniform(rng, 0.0, shape.maxLevel));
      double energy = 0.0;
      for (int32_t i = 0; i < width; ++i) {
        x[i] = silent ? 0.0f : static_cast<float>(level * normal(rng));
        if (isLfe && offsets[b] + i >= 12) x[i] = 0.0f;
        energy += static_cast<double>(x[i]) * x[i];
      }
      // A masking threshold 0 to 60 dB below the band's energy.
      const double threshold = (energy > 0 ? energy : 1.0) * std::pow(10.0, -uniform(rng, 0, 6));
      // A silent band counts as energy 1, which keeps its reciprocal finite, between 1 and 10^6.
      c->invThreshold[w][b] = uniform(rng, 0, 1) < shape.uncodedBands
                                  ? std::numeric_limits<float>::infinity()
                                  : static_cast<float>(1.0 / threshold);
    }
  }
}

}  // namespace

void makeRandomBlock(std::mt19937& rng, const AacEncCore& core, const BlockShape& shape,
                     AacEncBlock* block) {
  for (int32_t e = 0; e < core.elementCount; ++e) {
    const int32_t first = core.firstChannel[e];
    AacEncChannelBlock* c0 = &block->channels[first];
    const bool isLfe = core.elementKind[e] == kLfe;
    // Works on a copy so that the LFE restrictions do not carry over to later elements.
    BlockShape s = shape;
    if (isLfe) {
      s.sequence = kOnlyLong;
      s.tnsShare = 0;
    }
    randomWindows(rng, s, c0);
    if (isLfe) c0->windowShape = 0;
    randomTns(rng, s, core, c0);
    randomSpectrum(rng, s, core, isLfe, c0);
    AacEncPairBlock& p = block->pairs[e];
    std::memset(&p, 0, sizeof p);
    if (core.elementKind[e] != kCpe) continue;
    AacEncChannelBlock* c1 = &block->channels[first + 1];
    // Both channels of a pair share one window layout here. It has to be copied before the TNS and
    // spectrum calls, which read it; the filters and lines are drawn separately.
    c1->windowSequence = c0->windowSequence;
    c1->windowShape = c0->windowShape;
    c1->groupCount = c0->groupCount;
    std::memcpy(c1->groupEnd, c0->groupEnd, sizeof c1->groupEnd);
    randomTns(rng, s, core, c1);
    randomSpectrum(rng, s, core, false, c1);
    // Mask 0 clears every flag, 1 draws each flag on its own and 2 sets them all, so msUsed always
    // agrees with msMaskPresent.
    p.msMaskPresent = shape.msMask >= 0 ? shape.msMask : pick(rng, 0, 2);
    for (auto& row : p.msUsed)
      for (uint8_t& f : row)
        f = p.msMaskPresent == 2 ? 1 : p.msMaskPresent == 1 ? pick(rng, 0, 1) : 0;
  }
}

namespace {

// The user pointer is the test's block. The core borrows it, so it must outlive the core's use of
// it.
void decideFromTest(AacEncCore* core, void* user) {
  core->block = static_cast<AacEncBlock*>(user);
  aac_enc_block_choices(core);
}

}  // namespace

// The block already exists when this body runs, since its member initialiser made it, and its
// address stays fixed for the object's life.
TestEncoder::TestEncoder(int32_t code, int32_t samplingIndex, float bandwidth) {
  const aac_error_code rc =
      aac_run_entry([&] { aac_enc_core_init(&core, code, samplingIndex, bandwidth); });
  if (rc) throw std::runtime_error("encoder set-up failed");
  core.decide = decideFromTest;
  core.decideUser = block.get();
}

TestEncoder::~TestEncoder() { aac_enc_core_release(&core); }

void TestEncoder::choose() {
  aac_enc_core_new_frame(&core);
  core.decide(&core, core.decideUser);
}

void TestEncoder::setRate(int64_t bitRate, int64_t reservoirBits, int64_t maxFrameBits,
                          int64_t minFrameBits) {
  // The average frame size stays a fraction, so no rounding builds up: 128000 bit/s at 48000 Hz is
  // 131072000 / 48000, about 2730.67 bits. The reservoir's fill is counted in units of 1 /
  // frameBitsDen bit, hence the multiplication, while its size is in whole bits.
  core.frameBitsNum = bitRate * 1024;
  core.frameBitsDen = aac_sampling_rate(core.samplingIndex);
  core.reservoirSize = reservoirBits;
  core.reservoirFill = reservoirBits / 2 * core.frameBitsDen;
  core.maxFrameBits = maxFrameBits;
  core.minFrameBits = minFrameBits;
}

// A result for j must have been computed before. Its byte count serves as both the frame size and
// the buffer's capacity, so the block gets no extra room.
std::vector<uint8_t> writeBlock(TestEncoder& enc, int32_t j, AacElementList* list) {
  const AacEncResult* r = result_buffer_holding(&enc.core, j);
  if (!r) throw std::runtime_error("no result buffer holds j");
  std::vector<uint8_t> out(r->bytes);
  const aac_error_code rc = aac_run_entry([&] {
    write_raw_data_block(&enc.core, r, r->bytes, out.data(), static_cast<int32_t>(out.size()),
                         list);
  });
  if (rc) throw std::runtime_error("write failed");
  return out;
}

std::vector<uint8_t> adtsFrame(int32_t samplingIndex, int32_t code,
                               const std::vector<uint8_t>& block) {
  const int32_t config = code <= 7 ? code : 0;
  // The length counts the 7 header bytes and is split over three bytes as 2, 8 and 3 bits. A
  // 300-byte block gives 307, stored as 0, 38 and 3. The field has 13 bits, so a frame must stay
  // below 8192 bytes.
  const uint32_t length = static_cast<uint32_t>(block.size() + 7);
  std::vector<uint8_t> f(length);
  const uint8_t header[7] = {
      0xFF,
      0xF1,  // MPEG-4, no CRC
      static_cast<uint8_t>((1 << 6) | (samplingIndex << 2) | (config >> 2)),
      static_cast<uint8_t>(((config & 3) << 6) | (length >> 11)),
      static_cast<uint8_t>(length >> 3),
      static_cast<uint8_t>(((length & 7) << 5) | 0x1F),
      0xFC,
  };
  std::memcpy(f.data(), header, sizeof header);
  if (!block.empty()) std::memcpy(f.data() + 7, block.data(), block.size());
  return f;
}

ParsedBlock parseBlock(int32_t code, int32_t samplingIndex, const std::vector<uint8_t>& bytes) {
  ParsedBlock out;
  out.state = std::make_unique<AacBlockState>();
  auto d = std::make_unique<AacDecoder>();
  std::memset(static_cast<void*>(d.get()), 0, sizeof(AacDecoder));
  aac_channel_map_from_code(code, &d->map);
  aac_band_tables_for(samplingIndex, &d->bands);
  // The decoder is set up by hand with the fields filled here, and everything else is zero. It
  // writes into the state that the result owns, which therefore outlives the decoder; the list and
  // the consumed count are copied out before it goes.
  d->current = reinterpret_cast<uintptr_t>(out.state.get());
  d->pub.input = bytes.data();
  d->pub.input_length = static_cast<int32_t>(bytes.size());
  out.code = aac_run_entry([&] { aac_dec_parse_block(d.get()); });
  out.list = d->elementList;
  out.consumed = d->pub.consumed;
  return out;
}
