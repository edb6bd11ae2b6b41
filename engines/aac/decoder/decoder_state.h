#pragma once
// The decoder's own records: the side information of one block, the element
// states that hold it, the channel map and the decoder object behind the
// public aac_dec.
#include <cstdint>

#include "aac/aaccodec.h"
#include "bitstream/bit_reader.h"
#include "decoder/band_tables.h"

enum AacWindowSequence : int32_t {
  kOnlyLong = 0,
  kLongStart = 1,
  kEightShort = 2,
  kLongStop = 3,
};

enum AacElementId : int32_t {
  kSce = 0,
  kCpe = 1,
  kCce = 2,
  kLfe = 3,
  kDse = 4,
  kPce = 5,
  kFil = 6,
  kEnd = 7,
};

constexpr int32_t kAacMaxBands = 64;  // the 6-bit max_sfb bound
constexpr int32_t kAacMaxGroups = 8;

struct AacSection {
  uint8_t end;  // one past the section's last band
  uint8_t codebook;
};

struct AacTnsFilter {
  int32_t bottomBand, topBand;
  int32_t start, end;  // spectral offsets within the window
  int32_t order;       // kept order, at most the maximum of the window kind
  int32_t direction;
  int8_t coef[32];  // coefficient indices, as coded
};

struct AacTnsWindow {
  int32_t filterCount;
  int32_t coefRes;
  AacTnsFilter filters[3];
};

// One individual channel stream: side information and the 1024 values,
// quantised integers after parsing, floats after reconstruction.
struct AacIcs {
  int32_t windowSequence;
  int32_t windowShape;
  int32_t maxSfb;
  int32_t groupCount;
  int32_t groupEnd[kAacMaxGroups];  // one past the group's last window
  int32_t globalGain;
  int32_t startBit;
  int32_t sectionCount[kAacMaxGroups];
  AacSection sections[kAacMaxGroups][kAacMaxBands];
  uint8_t bandCodebook[kAacMaxGroups][kAacMaxBands];
  // scale factor minus 100 (codebooks 1-11), noise energy (13), intensity
  // position (14, 15)
  int16_t bandValue[kAacMaxGroups][kAacMaxBands];
  int32_t noiseUsed;
  int32_t intensityUsed;
  int32_t pulseCount;  // 0: no pulse data
  int32_t pulseStartBand;
  int32_t pulsePosition[4];
  int32_t pulseAmp[4];
  int32_t tnsPresent;
  AacTnsWindow tns[8];
};

struct AacPairInfo {
  int32_t commonWindow;
  int32_t msMaskPresent;
  uint8_t msUsed[kAacMaxGroups][kAacMaxBands];
};

// One element of the configuration in one block.
struct alignas(16) AacElementState {
  alignas(16) float values[2][1024];  // int32 after parsing
  int32_t kind;                       // kSce, kCpe or kLfe
  int32_t channels;
  int32_t firstPlane;
  AacPairInfo pair;
  AacIcs ics[2];
};

inline int32_t* aac_quantised(AacElementState* e, int32_t ch) {
  return reinterpret_cast<int32_t*>(e->values[ch]);
}

constexpr int32_t kAacMaxElements = 5;

struct AacChannelMap {
  int32_t matchByTag;
  int32_t sceCount, cpeCount, lfeCount;
  int8_t sce[16], cpe[16], lfe[16];  // element state index or -1
  // the configuration's elements in stream order
  int32_t elementCount;
  int32_t elementKind[kAacMaxElements];
  int32_t channelCount;
};

// The state buffer of one block: one element state per element.
struct AacBlockState {
  AacElementState elements[kAacMaxElements];
};

// One window set per distinct non-zero gain: the scale header and the
// rising window halves, the gain and the inverse transform's 2/N folded in.
struct alignas(16) AacWindowSet {
  float header[4];                            // g 2^-25, -g 2^-25, g 2^-22, -g 2^-22
  alignas(16) float longRise[2][1024];        // sine, KBD; g 2^-25
  alignas(16) float shortRise[2][128];        // g 2^-22
  alignas(16) float shortRiseInLong[2][128];  // the short slopes of start
                                              // and stop windows; g 2^-25
};

struct AacDecoder {
  aac_dec pub;  // first, so a handle converts to its decoder
  AacChannelMap map;
  AacBandTables bands;
  int32_t setupDone;
  int32_t inBlock;
  int32_t callerFault;  // the last raise refused the caller's set-up
  uint32_t noiseState;
  void* outputSlot;   // frame buffer | status
  uintptr_t current;  // AacBlockState* | status
  uintptr_t previous;
  AacWindowSet* windowSets[8];
  void* stateRaw[2];  // as malloc returned them
  AacWindowSet* windowCache[8];
  void* windowRaw[8];
  AacElementList elementList;
};

inline AacDecoder* aac_decoder_of(aac_dec* d) { return reinterpret_cast<AacDecoder*>(d); }

inline AacBlockState* aac_block_of(uintptr_t slot) {
  return reinterpret_cast<AacBlockState*>(slot & ~AAC_BLOCK_STATUS_MASK);
}
inline int32_t aac_status_of(uintptr_t slot) {
  return static_cast<int32_t>(slot & AAC_BLOCK_STATUS_MASK);
}
inline uintptr_t aac_with_status(uintptr_t slot, int32_t status) {
  return (slot & ~AAC_BLOCK_STATUS_MASK) | static_cast<uintptr_t>(status);
}

// Block parsing (parse_block.cpp).
void aac_dec_parse_block(AacDecoder* d);

// The program config element and the channel maps (channel_map.cpp).
struct AacPce {
  int32_t tag, objectType, samplingIndex;
  int32_t front, side, back, lfe, dataStreams, coupling;
  int32_t monoMixdown, stereoMixdown, matrixMixdown;
  int32_t frontIsCpe[16], frontTag[16];
  int32_t sideIsCpe[16], sideTag[16];
  int32_t backIsCpe[16], backTag[16];
  int32_t lfeTag[4];
};
void aac_parse_pce(aac_bit_reader* r, AacPce* pce);
// Raises AAC_ERR_UNSUPPORTED for a layout without a code.
int32_t aac_channel_map_from_pce(const AacPce& pce, AacChannelMap* map);
void aac_channel_map_from_code(int32_t code, AacChannelMap* map);

// Spectral reconstruction of one element (spectral.cpp).
void aac_process_sce(AacElementState* e, AacDecoder* d);
void aac_process_cpe(AacDecoder* d, AacElementState* e);
