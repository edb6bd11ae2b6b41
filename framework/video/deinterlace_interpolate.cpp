#include "video/deinterlace_interpolate.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "video/deinterlace_kernels.h"
#include "video/field_lines.h"
#include "video/split_work.h"

namespace {

// The persistence of every sample of missing line y, stored back and
// written twice (luma and chroma byte) into weights.
void Persistence(const FieldInterpolation& f, int32_t y, int32_t steps, uint8_t* weights) {
  const int32_t w = f.width;
  uint8_t* kept = f.persistence + size_t(y) * size_t(w);
  const uint8_t* moving = f.motion + size_t(y) * size_t(w);
  const int32_t fromFirst = y - f.parity;
  const bool inside = fromFirst >= 1 && fromFirst < f.height - 2 && y >= 1 && y + 1 < f.height;
  const uint8_t* up = inside ? f.neighbour + size_t(y - 1) * size_t(w) : nullptr;
  const uint8_t* down = inside ? f.neighbour + size_t(y + 1) * size_t(w) : nullptr;
  auto store = [&](int32_t x, uint8_t moved) {
    const uint8_t p = (moving[x] | moved) != 0 ? uint8_t(steps) : uint8_t(kept[x] - (kept[x] != 0));
    kept[x] = p;
    weights[2 * x] = p;
    weights[2 * x + 1] = p;
  };
  if (!inside) {
    for (int32_t x = 0; x < w; ++x) store(x, 0);
    return;
  }
  // Flags are 0 or 1: moved above and below, or across either diagonal;
  // the first and last sample have no diagonals.
  store(0, uint8_t(up[0] & down[0]));
  DeinterlaceRoutines().persistence(kept, moving, up, down, w, steps, weights);
  if (w > 1) store(w - 1, uint8_t(up[w - 1] & down[w - 1]));
}

}  // namespace

namespace {

// One missing line: persistence per sample first, then every byte with a
// constant step count so that the blend needs no real division.
template <int32_t kSteps>
void InterpolateLine(const FieldInterpolation& f, int32_t y, uint8_t* weights) {
  const ptrdiff_t pitch = ptrdiff_t(f.pitch);
  const ptrdiff_t line = ptrdiff_t(y - f.parity) * pitch;
  const uint8_t* s = f.source + line;
  uint8_t* out = f.output + line;
  const int32_t bytes = int32_t(YuyvLineBytes(f.width));
  Persistence(f, y, kSteps, weights);
  // The chroma byte after an odd width's last sample goes with it.
  for (int32_t b = 2 * f.width; b < bytes; ++b) weights[b] = weights[2 * f.width - 1];
  const DeinterlaceKernels& k = DeinterlaceRoutines();
  (kSteps == 2 ? k.blend2 : k.blend4)(s, pitch, weights, out, bytes);
}

}  // namespace

void InterpolateFieldLines(const FieldInterpolation& f, int32_t first, int32_t end) {
  if (f.width <= 0) return;
  std::vector<uint8_t> weights(YuyvLineBytes(f.width));
  const bool hd = PersistenceSteps(f.height) == 2;
  for (int32_t y = first + ((first - f.parity) & 1); y < end; y += 2) {
    if (hd) {
      InterpolateLine<2>(f, y, weights.data());
    } else {
      InterpolateLine<4>(f, y, weights.data());
    }
  }
}

void InterpolateFieldParallel(const FieldInterpolation& f, bool threads) {
  const int32_t split = (f.height / 2 + 1) & ~1;
  RunSplit(
      threads, [&] { InterpolateFieldLines(f, 0, split); },
      [&] { InterpolateFieldLines(f, split, f.height); });
}

void InterpolateAlphaField(const FieldInterpolation& f, const uint8_t* alphaMap) {
  const ptrdiff_t pitch = ptrdiff_t(f.pitch);
  const uint32_t stride = uint32_t(f.width + 7) / 8;
  auto at = [](const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return int32_t(v & 0x1FFF);
  };
  for (int32_t y = f.parity; y < f.height; y += 2) {
    const ptrdiff_t line = ptrdiff_t(y - f.parity) * pitch;
    const uint8_t* s = f.source + line;
    uint8_t* out = f.output + line;
    const uint8_t* map = alphaMap + size_t(y) * stride;
    for (int32_t x = 0; x < f.width; ++x) {
      if (map[x / 8] == 0) continue;
      const ptrdiff_t k = ptrdiff_t(x) * 2;
      const int32_t v = (9 * (at(s + k - pitch) + at(s + k + pitch)) - at(s + k - 3 * pitch) -
                         at(s + k + 3 * pitch)) /
                        16;
      const uint16_t r = uint16_t(std::clamp(v, 0, 4096));
      std::memcpy(out + k, &r, 2);
    }
  }
}
