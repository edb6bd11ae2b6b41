// The partition tables are derived from the sampling rate: partitions at
// least two lines (long) or one line (short) wide, widening with the
// critical bandwidth (a little slower) and capped near 1.1 kHz, so that high frequencies keep
// a fine threshold; their number is fixed per rate.
#include "encoder/psy_tables.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "decoder/band_tables.h"

namespace {

constexpr int32_t kLongCounts[12] = {102, 101, 99, 86, 85, 82, 75, 74, 68, 61, 59, 53};
constexpr int32_t kShortCounts[12] = {60, 60, 60, 60, 60, 60, 60, 60, 59, 58, 58, 55};

double barkOf(double f) {
  return 13.0 * std::atan(0.00076 * f) + 3.5 * std::atan((f / 7500.0) * (f / 7500.0));
}

double criticalBandwidth(double f) {
  const double k = f / 1000.0;
  return 25.0 + 75.0 * std::pow(1.0 + 1.4 * k * k, 0.69);
}

// Threshold in quiet of a tone, dB above the quietest frequency's.
double quietDb(double f) {
  const double k = std::max(f, 10.0) / 1000.0;
  return 3.64 * std::pow(k, -0.8) - 6.5 * std::exp(-0.6 * (k - 3.3) * (k - 3.3)) +
         1e-3 * k * k * k * k + 5.0;
}

// Built from the top down, so that the top partitions keep the cap and the
// lowest absorbs what is left.
std::vector<int32_t> widthsFor(double c, int32_t lines, double lineHz, int32_t minWidth,
                               int32_t cap) {
  std::vector<int32_t> widths;
  int32_t end = lines;
  while (end > 0) {
    const double f = (end - 0.5) * lineHz;
    int32_t w = static_cast<int32_t>(std::lround(c * std::pow(criticalBandwidth(f), 0.8) / lineHz));
    w = std::clamp(w, minWidth, cap);
    if (end - w - w / 2 < 0) w = end;
    widths.push_back(w);
    end -= w;
  }
  std::reverse(widths.begin(), widths.end());
  return widths;
}

// Splits the widest or merges the narrowest neighbours until the count fits.
void fitCount(std::vector<int32_t>& widths, int32_t count) {
  while (static_cast<int32_t>(widths.size()) < count) {
    const auto it = std::max_element(widths.begin(), widths.end());
    const int32_t w = *it;
    *it = w - w / 2;
    widths.insert(it + 1, w / 2);
  }
  while (static_cast<int32_t>(widths.size()) > count) {
    size_t best = 0;
    for (size_t i = 1; i + 1 < widths.size(); ++i)
      if (widths[i] + widths[i + 1] < widths[best] + widths[best + 1]) best = i;
    widths[best] += widths[best + 1];
    widths.erase(widths.begin() + best + 1);
  }
}

void build(AacPsyPartitions* t, int32_t samplingIndex, int32_t lines) {
  const bool isLong = lines == 1024;
  const int32_t count = isLong ? kLongCounts[samplingIndex] : kShortCounts[samplingIndex];
  const double lineHz = aac_sampling_rate(samplingIndex) * 0.5 / lines;
  const int32_t minWidth = isLong ? 2 : 1;
  const int32_t cap = std::max(minWidth, static_cast<int32_t>(std::lround(1125.0 / lineHz)));
  // The share of a critical band that gives the count, by bisection on the
  // (falling) count.
  double lo = 0.001, hi = 10.0;
  for (int32_t i = 0; i < 60; ++i) {
    const double mid = std::sqrt(lo * hi);
    if (static_cast<int32_t>(widthsFor(mid, lines, lineHz, minWidth, cap).size()) > count)
      lo = mid;
    else
      hi = mid;
  }
  std::vector<int32_t> widths = widthsFor(hi, lines, lineHz, minWidth, cap);
  fitCount(widths, count);

  t->count = count;
  t->countRounded = (count + 3) & ~3;
  double centre[kAacPsyMaxPartitions];
  int32_t start = 0;
  for (int32_t p = 0; p < count; ++p) {
    t->ends[p] = start + widths[p];
    centre[p] = (start + widths[p] * 0.5) * lineHz;
    start = t->ends[p];
  }
  for (int32_t p = count; p < kAacPsyMaxPartitions; ++p) t->ends[p] = lines;

  // A full-scale tone is about 144 dB in a long line; short lines hold an
  // eighth of its amplitude.
  const double shift = isLong ? 0.0 : -18.0;
  for (int32_t p = 0; p < t->countRounded; ++p) {
    double db = 0.0;
    if (p < count) {
      db = quietDb(centre[p]) + 40.0;
      db = std::min(db, centre[p] < 3300.0 ? 85.0 : 103.0);
    }
    t->quiet[p] = p < count ? static_cast<float>(std::pow(10.0, (db + shift) / 10.0)) : 0.0f;
  }

  // Masking reaches further up than down. The offset below the masker
  // shrinks slowly with frequency (0.3 dB a Bark), which keeps more of the
  // bits in the low bands where most of the energy is: measured against a
  // plain fixed-offset Bark model from 64 to 384 kb/s, this beats both a
  // flat offset and one that grows.
  const double peakDb = isLong ? -21.0 : -18.0;
  for (int32_t i = 0; i < kAacPsyMaxPartitions; ++i) {
    for (int32_t j = 0; j < kAacPsyMaxPartitions; ++j) t->weights[i][j] = 0.0f;
    if (i >= count) {
      t->rows[i] = {0, 0, t->weights[i]};
      continue;
    }
    const double zi = barkOf(centre[i]);
    int32_t first = i, last = i;
    for (int32_t j = 0; j < count; ++j) {
      const double dz = barkOf(centre[j]) - zi;
      const double spread = dz < 0 ? 30.0 * dz : -13.0 * dz;
      const double db = peakDb + 0.3 * zi + spread;
      if (db < peakDb + 0.3 * zi - 60.0) continue;
      t->weights[i][j] = static_cast<float>(std::pow(10.0, db / 10.0));
      first = std::min(first, j);
      last = std::max(last, j);
    }
    const int32_t rowLo = first & ~3;
    const int32_t rowHi = std::min((last + 4) & ~3, t->countRounded);
    t->rows[i] = {rowLo, rowHi, t->weights[i]};
  }
}

struct AllTables {
  AacPsyPartitions longs[12], shorts[12];
  AllTables() {
    for (int32_t s = 0; s < 12; ++s) {
      build(&longs[s], s, 1024);
      build(&shorts[s], s, 128);
    }
  }
};

}  // namespace

const AacPsyPartitions& aac_psy_partitions(int32_t samplingIndex, int32_t lines) {
  static const AllTables tables;
  return lines == 1024 ? tables.longs[samplingIndex] : tables.shorts[samplingIndex];
}
