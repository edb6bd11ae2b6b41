// The BMP reader over arbitrary bytes (see image_reader_fuzz.h).
#include <cstddef>
#include <cstdint>

#include "bmp_reader.h"
#include "image_reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzImageReader(img::loadBmp, data, size);
}
