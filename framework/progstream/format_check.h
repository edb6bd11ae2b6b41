#pragma once
// What a source that is not a transport stream begins like: a program
// stream, a bare MPEG video elementary stream, or a file of another kind
// that the reader refuses.
#include <cstdint>

enum class SourceKind {
  kProgramStream,
  kElementaryVideo,
  kRefused,
};

// From the first bytes of the source (as many as the input buffer holds).
SourceKind ClassifySourceStart(const uint8_t* bytes, uint32_t n);
