// Fuzz target of the decoder. Leading bytes: the sampling index (mod 12),
// then the configuration: a code (low 4 bits) or, with the top bit set, a
// program config element whose length is the next byte; then the
// concealment switch. The rest is cut into blocks, each behind a two-byte
// big-endian length.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "aac/aaccodec.h"

namespace {

int32_t takeFrame(aac_dec* d, void** slot) {
  const auto word = reinterpret_cast<uintptr_t>(*slot);
  if ((word & AAC_BLOCK_STATUS_MASK) == AAC_BLOCK_DECODED) {
    // Touch every sample so a wrong size shows under the sanitizers.
    const auto* frame = reinterpret_cast<const float*>(word & ~AAC_BLOCK_STATUS_MASK);
    volatile float sum = 0;
    const int32_t channels = *static_cast<int32_t*>(d->user);
    for (int32_t i = 0; i < 1024 * channels; ++i) sum = sum + frame[i];
  }
  return 0;
}

int32_t channelsOf(int32_t code) {
  static const int32_t k[11] = {0, 1, 2, 3, 4, 5, 6, 8, 3, 4, 2};
  return code >= 1 && code <= 10 ? k[code] : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  size_t pos = 0;
  aac_dec_config cfg{};
  cfg.profile = 1;
  cfg.sampling_index = data[pos++] % 12;
  const uint8_t mode = data[pos++];
  std::vector<uint8_t> pce;
  if (mode & 0x80) {
    if (pos >= size) return 0;
    const size_t length = data[pos++];
    if (pos + length > size) return 0;
    pce.assign(data + pos, data + pos + length);
    pos += length;
    cfg.element_length = static_cast<int32_t>(pce.size());
    cfg.element_bytes = pce.data();
    cfg.skip_bits = mode & 7;
  } else {
    cfg.channel_config = mode & 15;
  }
  if (pos >= size) return 0;
  const int32_t concealment = data[pos++] & 1;
  aac_dec* d = nullptr;
  if (aac_dec_create(&d, &cfg) != AAC_OK) return 0;
  int32_t channels = channelsOf(d->channel_config);
  aac_frame_alloc* alloc = nullptr;
  aac_frame_alloc_create(&alloc, channels);
  d->user = &channels;
  for (float& g : d->gains) g = 1.0f;
  d->frame_alloc = alloc;
  d->output = takeFrame;
  d->concealment = concealment;
  while (pos + 2 <= size) {
    const size_t length = (size_t{data[pos]} << 8) | data[pos + 1];
    pos += 2;
    if (pos + length > size) break;
    // A copy of exactly the block's size, so a read past it shows.
    std::vector<uint8_t> block(data + pos, data + pos + length);
    pos += length;
    d->input = block.data();
    d->input_length = static_cast<int32_t>(block.size());
    aac_dec_decode(d);
  }
  d->input = nullptr;
  d->input_length = 0;
  aac_dec_decode(d);
  aac_dec_destroy(d);
  alloc->ops->destroy(alloc);
  return 0;
}
