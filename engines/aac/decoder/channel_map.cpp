// Channel configurations: the fixed codes and the layouts that a program
// config element describes.
#include <cstring>

#include "decoder/decoder_state.h"

namespace {

// Only the first `count` kinds are elements; the zeros after them are padding.
struct CodeLayout {
  int32_t count;
  int32_t kinds[kAacMaxElements];
};

// Codes 1 to 10, elements in stream order.
const CodeLayout kCodes[11] = {
    {0, {}},
    {1, {kSce}},
    {1, {kCpe}},
    {2, {kSce, kCpe}},
    {3, {kSce, kCpe, kSce}},
    {3, {kSce, kCpe, kCpe}},
    {4, {kSce, kCpe, kCpe, kLfe}},
    {5, {kSce, kCpe, kCpe, kCpe, kLfe}},
    {2, {kCpe, kSce}},
    {2, {kCpe, kCpe}},
    {2, {kSce, kSce}},
};

// Filling with the byte -1 sets each int8_t place to -1, which addElement takes as free; zero
// would mean element index 0.
void clearMap(AacChannelMap* map) {
  std::memset(map, 0, sizeof *map);
  std::memset(map->sce, -1, sizeof map->sce);
  std::memset(map->cpe, -1, sizeof map->cpe);
  std::memset(map->lfe, -1, sizeof map->lfe);
}

// Appends an element of `kind` whose key is `key`.
void addElement(AacChannelMap* map, int32_t kind, int32_t key) {
  // The old count becomes the element's index, and the same index is stored under its key, so a
  // kind and key lead back to the element.
  const int32_t index = map->elementCount++;
  map->elementKind[index] = kind;
  int8_t* places = kind == kCpe ? map->cpe : kind == kLfe ? map->lfe : map->sce;
  // Two elements with one tag could never both be placed.
  if (places[key] >= 0) aac_raise(AAC_ERR_UNSUPPORTED);
  places[key] = static_cast<int8_t>(index);
  if (kind == kSce) ++map->sceCount;
  if (kind == kCpe) ++map->cpeCount;
  if (kind == kLfe) ++map->lfeCount;
  map->channelCount += kind == kCpe ? 2 : 1;
}

}  // namespace

void aac_channel_map_from_code(int32_t code, AacChannelMap* map) {
  if (code < 1 || code > 10) aac_raise(AAC_ERR_UNSUPPORTED);
  clearMap(map);
  // Keys are running numbers per kind: code 5 gives the SCE key 0 and the two CPEs keys 0 and 1,
  // as elements 0, 1 and 2. The array is indexed by kind, so the kinds in kCodes must stay below
  // 4.
  int32_t running[4] = {0, 0, 0, 0};
  for (int32_t i = 0; i < kCodes[code].count; ++i) {
    const int32_t kind = kCodes[code].kinds[i];
    addElement(map, kind, running[kind]++);
  }
}

// The counts read first drive the loops further down, so the reads must keep this order. A 4-bit
// count allows up to 15 front, side or back entries and the 2-bit one up to 3 LFEs, which the
// arrays of AacPce have to hold.
void aac_parse_pce(aac_bit_reader* r, AacPce* p) {
  std::memset(p, 0, sizeof *p);
  p->tag = static_cast<int32_t>(aac_read_bits(r, 4));
  p->objectType = static_cast<int32_t>(aac_read_bits(r, 2));
  p->samplingIndex = static_cast<int32_t>(aac_read_bits(r, 4));
  p->front = static_cast<int32_t>(aac_read_bits(r, 4));
  p->side = static_cast<int32_t>(aac_read_bits(r, 4));
  p->back = static_cast<int32_t>(aac_read_bits(r, 4));
  p->lfe = static_cast<int32_t>(aac_read_bits(r, 2));
  p->dataStreams = static_cast<int32_t>(aac_read_bits(r, 3));
  p->coupling = static_cast<int32_t>(aac_read_bits(r, 4));
  p->monoMixdown = static_cast<int32_t>(aac_read_bit(r));
  if (p->monoMixdown) aac_read_bits(r, 4);
  p->stereoMixdown = static_cast<int32_t>(aac_read_bit(r));
  if (p->stereoMixdown) aac_read_bits(r, 4);
  p->matrixMixdown = static_cast<int32_t>(aac_read_bit(r));
  if (p->matrixMixdown) aac_read_bits(r, 3);  // index 2, pseudo surround 1
  for (int32_t i = 0; i < p->front; ++i) {
    p->frontIsCpe[i] = static_cast<int32_t>(aac_read_bit(r));
    p->frontTag[i] = static_cast<int32_t>(aac_read_bits(r, 4));
  }
  for (int32_t i = 0; i < p->side; ++i) {
    p->sideIsCpe[i] = static_cast<int32_t>(aac_read_bit(r));
    p->sideTag[i] = static_cast<int32_t>(aac_read_bits(r, 4));
  }
  for (int32_t i = 0; i < p->back; ++i) {
    p->backIsCpe[i] = static_cast<int32_t>(aac_read_bit(r));
    p->backTag[i] = static_cast<int32_t>(aac_read_bits(r, 4));
  }
  for (int32_t i = 0; i < p->lfe; ++i) p->lfeTag[i] = static_cast<int32_t>(aac_read_bits(r, 4));
  // These entries are not kept; reading them only moves the reader on to the comment.
  for (int32_t i = 0; i < p->dataStreams; ++i) aac_read_bits(r, 4);
  for (int32_t i = 0; i < p->coupling; ++i) aac_read_bits(r, 5);
  // Alignment counts from the reader's base, so the base must lie on the byte grid that the
  // element was written to.
  aac_byte_align(r);
  const int32_t comment = static_cast<int32_t>(aac_read_bits(r, 8));
  // Up to 255 bytes are skipped. aac_skip_bits ends with a refill, so a length that runs beyond
  // the zero pad raises here and not in some later read.
  aac_skip_bits(r, 8 * comment);
}

int32_t aac_channel_map_from_pce(const AacPce& p, AacChannelMap* map) {
  if (p.side || p.coupling || p.monoMixdown || p.stereoMixdown) aac_raise(AAC_ERR_UNSUPPORTED);
  // The layouts that have a code, as front, back and LFE element kinds.
  struct Row {
    int32_t front[2], frontCount, back[2], backCount, lfe, code;
  };
  // One SCE and one CPE in front, one CPE at the back and one LFE match code 6, with 1 + 2 + 2 + 1
  // = 6 channels.
  static const Row kRows[] = {
      {{kSce}, 1, {}, 0, 0, 1},           {{kCpe}, 1, {}, 0, 0, 2},
      {{kCpe}, 1, {kSce}, 1, 0, 8},       {{kCpe}, 1, {kCpe}, 1, 0, 9},
      {{kSce, kSce}, 2, {}, 0, 0, 10},    {{kSce, kCpe}, 2, {}, 0, 0, 3},
      {{kSce, kCpe}, 2, {kSce}, 1, 0, 4}, {{kSce, kCpe}, 2, {kCpe}, 1, 0, 5},
      {{kSce, kCpe}, 2, {kCpe}, 1, 1, 6}, {{kSce, kCpe}, 2, {kCpe, kCpe}, 2, 1, 7},
  };
  for (const Row& row : kRows) {
    // Comparing the counts first also bounds the loops below, as a row has only two front and two
    // back places.
    if (row.frontCount != p.front || row.backCount != p.back || row.lfe != p.lfe) continue;
    bool same = true;
    for (int32_t i = 0; i < p.front; ++i) same &= (p.frontIsCpe[i] ? kCpe : kSce) == row.front[i];
    for (int32_t i = 0; i < p.back; ++i) same &= (p.backIsCpe[i] ? kCpe : kSce) == row.back[i];
    if (!same) continue;
    // The map is untouched until a row matches. Clearing must come before matchByTag is set, since
    // it zeroes the whole struct.
    clearMap(map);
    map->matchByTag = 1;
    // Front, back, then LFE gives the same element order as kCodes has for the returned code, but
    // the keys are the stream's own tags.
    for (int32_t i = 0; i < p.front; ++i) addElement(map, row.front[i], p.frontTag[i]);
    for (int32_t i = 0; i < p.back; ++i) addElement(map, row.back[i], p.backTag[i]);
    for (int32_t i = 0; i < p.lfe; ++i) addElement(map, kLfe, p.lfeTag[i]);
    return row.code;
  }
  aac_raise(AAC_ERR_UNSUPPORTED);
}
