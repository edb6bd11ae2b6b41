// The registration-descriptor read of the stream report on arbitrary
// stores: the first byte is the stored length, as the demultiplexer keeps
// it, and the block holds no more than the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "avcsource/avc_video_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 256) return 0;
  // The store never claims more than it holds.
  std::vector<uint8_t> store(data, data + size);
  if (store[0] > size - 1) store[0] = uint8_t(size - 1);
  AvcVideoDescriptor d;
  ReadAvcVideoDescriptor(store.data(), false, &d);
  ReadAvcVideoDescriptor(store.data(), true, &d);
  return 0;
}
