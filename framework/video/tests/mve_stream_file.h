#pragma once
// A whole elementary stream coded by our own MPEG-2 encoder from the
// parameters given (their source callback supplies the pictures), written
// to a file: the sources of tests that need a stream no outside tool made.
#include <cstdio>
#include <filesystem>
#include <string>

#include "video/encoder/core/mve.h"

namespace video_test {

// False when the encoder cannot be made, fails or codes nothing, or the
// file cannot be written.
inline bool WriteEncodedStream(mve_params& params, const std::filesystem::path& to) {
  mve_instance* inst = mve_initialize(&params);
  if (inst == nullptr) return false;
  std::string stream;
  while (!(inst->head.flags & io_failed)) {
    mve_encode(inst);
    if (inst->head.flags & io_failed) break;
    stream.append(reinterpret_cast<const char*>(inst->head.data), size_t(inst->head.length));
  }
  const bool ok = inst->head.error == 0 && !stream.empty();
  mve_deinitialize(inst);
  FILE* f = ok ? std::fopen(to.c_str(), "wb") : nullptr;
  if (f == nullptr) return false;
  const bool written = std::fwrite(stream.data(), 1, stream.size(), f) == stream.size();
  return std::fclose(f) == 0 && written;
}

}  // namespace video_test
