#include "video/deinterlace_interpolate.h"

#include <algorithm>
#include <cstring>

#include "video/field_lines.h"
#include "video/split_work.h"

namespace {

int32_t Persist(const FieldInterpolation& f, int32_t y, int32_t x, int32_t steps) {
  const size_t w = size_t(f.width);
  const size_t at = size_t(y) * w + size_t(x);
  uint8_t& p = f.persistence[at];
  if (f.motion[at] != 0) {
    p = uint8_t(steps);
    return steps;
  }
  const int32_t fromFirst = y - f.parity;
  if (fromFirst >= 1 && fromFirst < f.height - 2 && y >= 1 && y + 1 < f.height) {
    const uint8_t* up = f.neighbour + size_t(y - 1) * w;
    const uint8_t* down = f.neighbour + size_t(y + 1) * w;
    bool moved = up[x] != 0 && down[x] != 0;
    if (!moved && x >= 1 && x + 1 < f.width) {
      moved = (up[x - 1] != 0 && down[x + 1] != 0) || (down[x - 1] != 0 && up[x + 1] != 0);
    }
    if (moved) {
      p = uint8_t(steps);
      return steps;
    }
  }
  if (p > 0) p -= 1;
  return p;
}

}  // namespace

void InterpolateFieldLines(const FieldInterpolation& f, int32_t first, int32_t end) {
  const int32_t steps = PersistenceSteps(f.height);
  const ptrdiff_t pitch = ptrdiff_t(f.pitch);
  const uint32_t bytes = YuyvLineBytes(f.width);
  int32_t y = first + ((first - f.parity) & 1);
  for (; y < end; y += 2) {
    const ptrdiff_t line = ptrdiff_t(y - f.parity) * pitch;
    const uint8_t* s = f.source + line;
    uint8_t* out = f.output + line;
    int32_t p = 0;
    for (uint32_t b = 0; b < bytes; b += 2) {
      // The chroma byte after an odd width's last sample goes with it.
      if (int32_t(b / 2) < f.width) p = Persist(f, y, int32_t(b / 2), steps);
      if (p == 0) {
        // No motion left: the temporal mean as it is.
        out[b] = uint8_t(std::clamp<int32_t>(out[b], 1, 254));
        out[b + 1] = uint8_t(std::clamp<int32_t>(out[b + 1], 1, 254));
        continue;
      }
      for (uint32_t k = b; k < b + 2; ++k) {
        const int32_t spatial =
            (9 * (s[k - pitch] + s[k + pitch]) - s[k - 3 * pitch] - s[k + 3 * pitch]) / 16;
        const int32_t v = (spatial * p + out[k] * (steps - p) + steps / 2) / steps;
        out[k] = uint8_t(std::clamp(v, 1, 254));
      }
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
