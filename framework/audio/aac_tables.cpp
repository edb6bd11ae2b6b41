/*
 * Looks up what a decoder channel code means and works out which planes make up a delivered
 * layout. Each code has a row with its name, channel count and plane per speaker, and Row sends
 * codes outside 1 to 10 to row 0, so the lookups need no range check of their own. The map from
 * AacPlaneMap is the input of AacPlaneOrder, whose result has the form AacInterleavePlanes takes.
 */
#include "audio/aac_tables.h"

#include "audio/decoded_audio_format.h"

namespace {

// channels includes the LFE, so "3/2.1" counts 6. A single surround, as in "3/1", sits in the
// left-surround position.
struct CodeRow {
  const char* name;
  int32_t channels;
  int8_t plane[kAacPositions];  // by position; -1 not carried
};

// C L R Ls Rs Lb Rb LFE
const CodeRow kCodes[11] = {
    {"0/0", 0, {-1, -1, -1, -1, -1, -1, -1, -1}}, {"1/0", 1, {0, -1, -1, -1, -1, -1, -1, -1}},
    {"2/0", 2, {-1, 0, 1, -1, -1, -1, -1, -1}},   {"3/0", 3, {0, 1, 2, -1, -1, -1, -1, -1}},
    {"3/1", 4, {0, 1, 2, 3, -1, -1, -1, -1}},     {"3/2", 5, {0, 1, 2, 3, 4, -1, -1, -1}},
    {"3/2.1", 6, {0, 1, 2, 3, 4, -1, -1, 5}},     {"3/4.1", 8, {0, 1, 2, 3, 4, 5, 6, 7}},
    {"2/1", 3, {-1, 0, 1, 2, -1, -1, -1, -1}},    {"2/2", 4, {-1, 0, 1, 2, 3, -1, -1, -1}},
    {"1+1", 2, {-1, 0, 1, -1, -1, -1, -1, -1}},
};

const CodeRow& Row(int32_t code) { return kCodes[code >= 1 && code <= 10 ? code : 0]; }

}  // namespace

const char* AacChannelLayoutName(int32_t code) { return Row(code).name; }

int32_t AacChannelCount(int32_t code) { return Row(code).channels; }

void AacPlaneMap(int32_t code, int32_t map[kAacPositions]) {
  const CodeRow& r = Row(code);
  // Replacing -1 with 0 keeps each entry usable as a plane index.
  for (int i = 0; i < kAacPositions; ++i) map[i] = r.plane[i] >= 0 ? r.plane[i] : 0;
}

int32_t AacSampleRate(int32_t index) {
  static const int32_t kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                     24000, 22050, 16000, 12000, 11025, 8000};
  return index >= 0 && index < 12 ? kRates[index] : 0;
}

int32_t AacBitRateOrDefault(int32_t probed) { return probed == -1 ? 224000 : probed; }

int32_t AacPlaneOrder(const int32_t map[kAacPositions], int32_t layout, bool lfe,
                      int32_t order[kAacPositions]) {
  // The delivered order L R C LFE Ls Rs; a single surround stands last.
  int32_t positions[6];
  // At most six positions are added, by 3/2 with LFE, which fills the array exactly.
  int32_t n = 0;
  auto add = [&](int32_t p) { positions[n++] = p; };
  switch (layout) {
    case kLayout1_0:
      add(kAacCentre);
      if (lfe) add(kAacLfe);
      break;
    case kLayout3_0:
    case kLayout3_1:
    case kLayout3_2:
      add(kAacLeft);
      add(kAacRight);
      add(kAacCentre);
      if (lfe) add(kAacLfe);
      if (layout == kLayout3_1) add(kAacLeftSurround);
      if (layout == kLayout3_2) {
        add(kAacLeftSurround);
        add(kAacRightSurround);
      }
      break;
    case kLayout2_1:
    case kLayout2_2:
      add(kAacLeft);
      add(kAacRight);
      if (lfe) add(kAacLfe);
      add(kAacLeftSurround);
      if (layout == kLayout2_2) add(kAacRightSurround);
      break;
    default:  // 2/0
      add(kAacLeft);
      add(kAacRight);
      if (lfe) add(kAacLfe);
      break;
  }
  // For code 6 delivered as 3/2 with LFE, L R C LFE Ls Rs become planes 1, 2, 0, 5, 3, 4. Entries
  // from n on are set to 0.
  for (int32_t i = 0; i < kAacPositions; ++i) order[i] = i < n ? map[positions[i]] : 0;
  return n;
}
