/*
 * Maps option bits to a view mode and reduces that mode to what the decoder layer can decode,
 * telling the host when it has to.
 */
#include "avcsource/avc_view_mode.h"

#include "avcdecoder/avcd.h"
#include "common/job_words.h"
#include "probecommon/job_error.h"

int32_t ViewModeFromOptions(uint32_t options) {
  const bool left = (options & 0x80) != 0;
  const bool right = (options & 0x100) != 0;
  if (left && !right) return 1;
  if (right && !left) return 2;
  return 3;
}

bool AvcLayerDecodesDependentView() { return avcd_decodes_dependent_view(nullptr) != 0; }

int32_t SettleAvcViewMode(int32_t requested, bool twoViews) {
  if (!twoViews) return 0;
  // A request of 0 or 7 becomes 3, and then falls back to 1 if dependent views cannot be decoded.
  const int32_t mode = requested >= 1 && requested <= 3 ? requested : 3;
  if (AvcLayerDecodesDependentView()) return mode;
  if (mode == 2) {
    SendHostText("\n3D source: the right view alone cannot be decoded\n");
    return SetErrorInvalidParameter();
  }
  SendHostText("\n3D source: only the base (left) view is decoded\n");
  return 1;
}
