// Short windows share scale factors within a group; a window whose band
// thresholds differ from the group's by more than 24 dB starts a new one.
#include <algorithm>

#include "decoder/decoder_state.h"
#include "encoder/analysis.h"

namespace {

constexpr float kGroupSpread = 251.18864f;  // 24 dB

// Every channel in cs is cut at the same windows, because an excess in one channel splits them
// all. The window shape is read from cs[0] alone, so a pair must come in with matching shapes.
// groupEnd holds one past each group's last window.
void groupChannels(const AacEncTables& t, AacEncChannelBlock* const* cs, int32_t count) {
  AacEncChannelBlock* c0 = cs[0];
  if (!aac_is_short(*c0)) {
    for (int32_t i = 0; i < count; ++i) {
      cs[i]->groupCount = 1;
      cs[i]->groupEnd[0] = 1;
    }
    return;
  }
  const int32_t bands = t.bands.shortBands;
  float hi[2][kAacMaxBands], lo[2][kAacMaxBands];
  auto startGroup = [&](int32_t w) {
    for (int32_t i = 0; i < count; ++i)
      for (int32_t b = 0; b < bands; ++b) hi[i][b] = lo[i][b] = cs[i]->invThreshold[w][b];
  };
  int32_t groups = 0;
  int32_t ends[kAacMaxGroups];
  startGroup(0);
  for (int32_t w = 1; w < 8; ++w) {
    bool split = false;
    for (int32_t i = 0; i < count && !split; ++i)
      for (int32_t b = 0; b < bands; ++b) {
        const float v = cs[i]->invThreshold[w][b];
        const float h = std::max(hi[i][b], v), l = std::min(lo[i][b], v);
        // The range is tested before hi and lo are widened. With 1, 100 and 300 in one band,
        // window 1 passes (100 is below 251.19) and window 2 splits, which ends the group at 2 and
        // starts the next with both bounds at 300.
        if (h > kGroupSpread * l) {
          split = true;
          break;
        }
      }
    if (split) {
      ends[groups++] = w;
      startGroup(w);
      continue;
    }
    for (int32_t i = 0; i < count; ++i)
      for (int32_t b = 0; b < bands; ++b) {
        const float v = cs[i]->invThreshold[w][b];
        hi[i][b] = std::max(hi[i][b], v);
        lo[i][b] = std::min(lo[i][b], v);
      }
  }
  // The last group is still open here; with no split at all this gives one group ending at 8.
  ends[groups++] = 8;
  for (int32_t i = 0; i < count; ++i) {
    cs[i]->groupCount = groups;
    std::copy(ends, ends + groups, cs[i]->groupEnd);
  }
}

}  // namespace

void group_windows(const AacEncTables& t, AacEncChannelBlock* c) {
  AacEncChannelBlock* cs[1] = {c};
  groupChannels(t, cs, 1);
}

void group_windows_pair(const AacEncTables& t, AacEncChannelBlock* l, AacEncChannelBlock* r) {
  AacEncChannelBlock* cs[2] = {l, r};
  groupChannels(t, cs, 2);
}
