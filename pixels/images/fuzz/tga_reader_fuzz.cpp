// The TGA reader over arbitrary bytes (see image_reader_fuzz.h).
#include <cstddef>
#include <cstdint>

#include "image_reader_fuzz.h"
#include "tga_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzImageReader(img::loadTarga, data, size);
}
