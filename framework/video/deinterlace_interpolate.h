#pragma once
// Rebuilds the missing lines of one field of a YUYV picture: per sample a
// blend of a four-tap spatial interpolation of the field and the temporal
// mean already in the output, weighted by how recently the sample moved.
#include <cstdint>

struct FieldInterpolation {
  // The padded source frame and the output, both at the first missing line,
  // of one pitch; the source has four spare lines above and below.
  const uint8_t* source = nullptr;
  uint8_t* output = nullptr;
  uint32_t pitch = 0;
  int32_t width = 0;
  int32_t height = 0;
  // Parity of the missing lines (0 even, 1 odd picture lines).
  int32_t parity = 0;
  // Per sample of the whole picture: motion of the pair at hand, motion of
  // the pair before it, and the persistence left from earlier pictures.
  const uint8_t* motion = nullptr;
  const uint8_t* neighbour = nullptr;
  uint8_t* persistence = nullptr;
};

// Motion fades over this many pictures.
inline int32_t PersistenceSteps(int32_t height) { return height >= 720 ? 2 : 4; }

// Missing lines from picture line first up to (not including) line end.
void InterpolateFieldLines(const FieldInterpolation& f, int32_t first, int32_t end);
// The missing lines on two threads (or one after the other), split where
// both halves start on the same parity.
void InterpolateFieldParallel(const FieldInterpolation& f, bool threads);

// 16-bit alpha: the missing lines of the moving blocks rebuilt from the
// field; elsewhere the temporal mean stays. alphaMap: one byte per eight
// samples a line, 255 moving.
void InterpolateAlphaField(const FieldInterpolation& f, const uint8_t* alphaMap);
