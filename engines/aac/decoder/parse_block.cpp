// Reading one raw data block into the current block state: the element loop
// and the readers of every element.
#include <cstring>

#include "bitstream/huffman.h"
#include "decoder/decoder_state.h"

namespace {

// Counts elements other than END: the check at the foot of the parse loop lets 127 through and
// raises after a 128th.
constexpr int32_t kMaxElementsBeforeEnd = 127;

int32_t bits(aac_bit_reader* r, int32_t n) { return static_cast<int32_t>(aac_read_bits(r, n)); }

// Signed value of an n-bit two's complement field.
int32_t signedBits(aac_bit_reader* r, int32_t n) {
  const int32_t v = bits(r, n);
  // With n = 4, a raw 9 becomes 9 - 16 = -7, while 7 stays 7.
  return v >= (1 << (n - 1)) ? v - (1 << n) : v;
}

// Fills the element list handed to the block callback. An element adds its id and the bit position
// where that id starts; a pair adds a third word, the start of its second channel.
struct ListWriter {
  AacElementList* list;
  int32_t used;
  void put(int32_t word) {
    // 127 groups of at most 3 words and the END group fit; the element
    // limit stops the loop before this could run over.
    if (used < AAC_ELEMENT_LIST_WORDS) list->words[used++] = word;
  }
};

void readIcsInfo(aac_bit_reader* r, const AacBandTables& bands, AacIcs* ics) {
  if (aac_read_bit(r)) aac_raise(AAC_ERR_UNSUPPORTED);  // ics_reserved_bit
  ics->windowSequence = bits(r, 2);
  ics->windowShape = bits(r, 1);
  if (ics->windowSequence == kEightShort) {
    ics->maxSfb = bits(r, 4);
    // Later loops index the offset table with band + 1 for bands below maxSfb, so this bound keeps
    // them inside the table.
    if (ics->maxSfb > bands.shortBands) aac_raise(AAC_ERR_BITSTREAM);
    const int32_t grouping = bits(r, 7);
    ics->groupCount = 0;
    // A set bit joins window w + 1 to the group of window w; a clear bit ends the group. The bits
    // 1101011 give group ends 3, 5 and 8. Seven clear bits give eight groups, the most the arrays
    // hold.
    for (int32_t w = 0; w < 7; ++w) {
      if (!(grouping & (0x40 >> w))) ics->groupEnd[ics->groupCount++] = w + 1;
    }
    ics->groupEnd[ics->groupCount++] = 8;
  } else {
    ics->maxSfb = bits(r, 6);
    if (ics->maxSfb > bands.longBands) aac_raise(AAC_ERR_BITSTREAM);
    if (aac_read_bit(r)) aac_raise(AAC_ERR_UNSUPPORTED);  // prediction
    // A long block is one group of one window, so the section, scale factor and spectrum loops
    // need no separate path for it.
    ics->groupCount = 1;
    ics->groupEnd[0] = 1;
  }
}

// Splits each group's bands into runs that share a codebook. The scale factor and spectrum readers
// walk these runs, so this has to come first.
void readSections(aac_bit_reader* r, AacIcs* ics) {
  const bool isShort = ics->windowSequence == kEightShort;
  const int32_t lenBits = isShort ? 3 : 5;
  const int32_t escape = (1 << lenBits) - 1;
  ics->noiseUsed = 0;
  ics->intensityUsed = 0;
  for (int32_t g = 0; g < ics->groupCount; ++g) {
    int32_t band = 0;
    int32_t count = 0;
    while (band < ics->maxSfb) {
      const int32_t cb = bits(r, 4);
      if (cb == 12) aac_raise(AAC_ERR_BITSTREAM);
      int32_t length = 0;
      int32_t inc;
      // An increment equal to the escape value means another follows: for long blocks 31 then 4 is
      // a run of 35 bands, for short blocks 7, 7, 1 is a run of 15.
      do {
        inc = bits(r, lenBits);
        length += inc;
        // A run of escapes longer than any band count is damage; stop it
        // before it loops over the whole pad.
        if (length > kAacMaxBands) aac_raise(AAC_ERR_BITSTREAM);
      } while (inc == escape);
      // Empty sections are not stored, so every stored one covers at least one band and the count
      // cannot exceed maxSfb or overrun the array.
      if (length == 0) continue;
      if (cb == 13) ics->noiseUsed = 1;
      if (cb == 14 || cb == 15) ics->intensityUsed = 1;
      int32_t end = band + length;
      // A run past maxSfb is cut rather than refused, which also keeps the end within a uint8_t.
      if (end > ics->maxSfb) end = ics->maxSfb;
      ics->sections[g][count++] = {static_cast<uint8_t>(end), static_cast<uint8_t>(cb)};
      for (int32_t b = band; b < end; ++b) ics->bandCodebook[g][b] = static_cast<uint8_t>(cb);
      band = end;
    }
    ics->sectionCount[g] = count;
  }
}

constexpr int32_t kPowerRange = 300;

int32_t limitToPowerTable(int32_t v) {
  return v < -kPowerRange ? -kPowerRange : v > kPowerRange ? kPowerRange : v;
}

// Keeps three running values, for scale, noise and intensity position. Each band adds a coded
// difference to the one its codebook selects, and all three carry on across groups. With a global
// gain of 120, a first scale symbol of 62 gives 122, stored as 22.
void readScalefactors(aac_bit_reader* r, AacIcs* ics) {
  const AacHuffTable& sf = aacScalefactorTable();
  int32_t scale = ics->globalGain;
  int32_t noise = ics->globalGain - 90;
  int32_t position = 0;
  bool firstNoise = true;
  for (int32_t g = 0; g < ics->groupCount; ++g) {
    int32_t band = 0;
    for (int32_t s = 0; s < ics->sectionCount[g]; ++s) {
      const AacSection sec = ics->sections[g][s];
      for (; band < sec.end; ++band) {
        int32_t stored = 0;
        switch (sec.codebook) {
          // Codebook 0 takes no bits from the stream and leaves the running values alone.
          case 0:
            break;
          case 13:
            // Only the channel's first noise band has a plain 9-bit start value; later ones, in
            // later groups too, are Huffman differences. A global gain of 120 starts noise at 30,
            // and a field of 300 moves it to 74.
            if (firstNoise) {
              noise += bits(r, 9) - 256;
              firstNoise = false;
            } else {
              noise += aac_huff_decode(r, sf) - 60;
            }
            // Kept inside the power table so every sample stays finite.
            noise = limitToPowerTable(noise);
            stored = noise;
            break;
          case 14:
          case 15:
            position = limitToPowerTable(position + aac_huff_decode(r, sf) - 60);
            stored = position;
            break;
          default:
            scale += aac_huff_decode(r, sf) - 60;
            // The standard's range; beyond it bands would scale by 2^(+-60)
            // and more, up to infinities.
            if (scale < 0 || scale > 255) aac_raise(AAC_ERR_BITSTREAM);
            stored = scale - 100;
            break;
        }
        ics->bandValue[g][band] = static_cast<int16_t>(stored);
      }
    }
  }
}

void readPulses(aac_bit_reader* r, const AacBandTables& bands, AacIcs* ics) {
  if (ics->windowSequence == kEightShort) aac_raise(AAC_ERR_BITSTREAM);
  // Gives 1 to 4 pulses, which fits the arrays; zero is kept to mean no pulse data.
  ics->pulseCount = bits(r, 2) + 1;
  ics->pulseStartBand = bits(r, 6);
  if (ics->pulseStartBand >= bands.longBands) aac_raise(AAC_ERR_BITSTREAM);
  int32_t position = bands.longOffsets[ics->pulseStartBand];
  // Each offset counts from the pulse before it: from a band starting at 40, offsets 3 and 5 give
  // positions 43 and 48. The bound keeps every position inside the 1024 values.
  for (int32_t i = 0; i < ics->pulseCount; ++i) {
    position += bits(r, 5);
    if (position >= 1024) aac_raise(AAC_ERR_BITSTREAM);
    ics->pulsePosition[i] = position;
    ics->pulseAmp[i] = bits(r, 4);
  }
}

void readTns(aac_bit_reader* r, const AacBandTables& bands, AacIcs* ics) {
  const bool isShort = ics->windowSequence == kEightShort;
  const int32_t windows = isShort ? 8 : 1;
  const int32_t bandCount = isShort ? bands.shortBands : bands.longBands;
  const int32_t maxOrder = isShort ? bands.tnsMaxOrderShort : bands.tnsMaxOrderLong;
  const int32_t tnsBands = isShort ? bands.tnsMaxBandsShort : bands.tnsMaxBandsLong;
  const uint16_t* offsets = isShort ? bands.shortOffsets : bands.longOffsets;
  // Filters act only on bands that are both coded and allowed for TNS at this sampling rate.
  int32_t limit = ics->maxSfb < tnsBands ? ics->maxSfb : tnsBands;
  for (int32_t w = 0; w < windows; ++w) {
    AacTnsWindow& tw = ics->tns[w];
    tw.filterCount = bits(r, isShort ? 1 : 2);
    tw.coefRes = 0;
    if (tw.filterCount) tw.coefRes = bits(r, 1);
    // Filters are laid out from the highest band downwards, each starting where the last one
    // ended. With 49 bands, lengths 10 and 20 cover bands 39 to 49 and then 19 to 39, upper ends
    // excluded.
    int32_t top = bandCount;
    for (int32_t f = 0; f < tw.filterCount; ++f) {
      AacTnsFilter& flt = tw.filters[f];
      const int32_t length = bits(r, isShort ? 4 : 6);
      int32_t order = bits(r, isShort ? 3 : 5);
      int32_t bottom = top - length;
      if (bottom < 0) bottom = 0;
      flt.topBand = top;
      flt.bottomBand = bottom;
      // Clipping both ends gives a filter that lies wholly above the limit an empty range, start
      // equal to end. With a limit of 40, the filter over bands 39 to 49 keeps only band 39.
      const int32_t lo = bottom < limit ? bottom : limit;
      const int32_t hi = top < limit ? top : limit;
      flt.start = offsets[lo];
      flt.end = offsets[hi];
      flt.direction = 0;
      if (order) {
        flt.direction = bits(r, 1);
        const int32_t compress = bits(r, 1);
        // Coefficients take 2 to 4 bits: the finer resolution adds one and compression removes
        // one.
        const int32_t width = tw.coefRes + 3 - compress;
        // Reads the full coded order even when it exceeds maxOrder, or the reader would lose its
        // place. A 5-bit order is at most 31, so coef has room; only the kept order is limited
        // below.
        for (int32_t i = 0; i < order; ++i) flt.coef[i] = static_cast<int8_t>(signedBits(r, width));
      }
      flt.order = order < maxOrder ? order : maxOrder;
      top = bottom;
    }
  }
}

// Escape of codebook 11: N ones, a zero, then N + 4 bits.
int32_t readEscape(aac_bit_reader* r) {
  // Stopping at eight ones caps the suffix at 12 bits and the result at 8191.
  int32_t n = 0;
  while (n < 8 && aac_read_bit(r)) ++n;
  if (n == 8) aac_read_bit(r);  // the ninth bit ends the prefix whatever it is
  // The prefix 1, 0 gives n = 1, so five bits follow; if they hold 3, the value is 32 + 3 = 35.
  return (1 << (n + 4)) + bits(r, n + 4);
}

// Codebooks 1 to 4 code four values per symbol and the others two, so the width must be a multiple
// of that step or the last write would pass the end of the band.
void readBand(aac_bit_reader* r, int32_t cb, int32_t* out, int32_t width) {
  const AacHuffTable& t = aacSpectralTable(cb);
  if (cb <= 4) {
    for (int32_t k = 0; k < width; k += 4) {
      int32_t idx = aac_huff_decode(r, t);
      int32_t v[4];
      // The index is a four-digit number in base 3. For the signed books, index 50 has digits 1,
      // 2, 1, 2 and yields 0, 1, 0, 1.
      if (cb <= 2) {
        v[0] = idx / 27 - 1;
        v[1] = idx / 9 % 3 - 1;
        v[2] = idx / 3 % 3 - 1;
        v[3] = idx % 3 - 1;
      } else {
        v[0] = idx / 27;
        v[1] = idx / 9 % 3;
        v[2] = idx / 3 % 3;
        v[3] = idx % 3;
        // The unsigned books are followed by one sign bit for each non-zero value, in order; a
        // zero has none.
        for (int32_t& x : v)
          if (x && aac_read_bit(r)) x = -x;
      }
      std::memcpy(out + k, v, sizeof v);
    }
    return;
  }
  // A pair index is a two-digit number in this base: with codebook 7, index 19 gives 2 and 3. For
  // the signed books the digits are then centred by subtracting 4.
  const int32_t mod = cb <= 6 ? 9 : cb <= 8 ? 8 : cb <= 10 ? 13 : 17;
  const bool isSigned = cb <= 6;
  for (int32_t k = 0; k < width; k += 2) {
    const int32_t idx = aac_huff_decode(r, t);
    int32_t a = idx / mod, b = idx % mod;
    if (isSigned) {
      a -= 4;
      b -= 4;
    } else {
      // Both sign bits come before either escape, so they are read here and applied only after the
      // magnitudes are complete. Moving them would misread every bit that follows.
      const bool na = a && aac_read_bit(r);
      const bool nb = b && aac_read_bit(r);
      if (cb == 11) {
        // In codebook 11 a digit of 16 is a marker that the real magnitude follows.
        if (a == 16) a = readEscape(r);
        if (b == 16) b = readEscape(r);
      }
      if (na) a = -a;
      if (nb) b = -b;
    }
    out[k] = a;
    out[k + 1] = b;
  }
}

void readSpectrum(aac_bit_reader* r, const AacBandTables& bands, AacIcs* ics, int32_t* q) {
  // Bands without coded values are skipped below, so clearing first is what makes them zero and
  // removes the previous block's data.
  std::memset(q, 0, 1024 * sizeof(int32_t));
  const bool isShort = ics->windowSequence == kEightShort;
  const uint16_t* offsets = isShort ? bands.shortOffsets : bands.longOffsets;
  int32_t window = 0;
  for (int32_t g = 0; g < ics->groupCount; ++g) {
    int32_t band = 0;
    for (int32_t s = 0; s < ics->sectionCount[g]; ++s) {
      const AacSection sec = ics->sections[g][s];
      const int32_t cb = sec.codebook;
      for (; band < sec.end; ++band) {
        // These codebooks carry no spectral bits: zero, noise and intensity bands. The loop still
        // moves band forward, keeping it in step with the section ends.
        if (cb == 0 || cb >= 13) continue;
        const int32_t lo = offsets[band], width = offsets[band + 1] - lo;
        // Within a group, all windows of one band come before the next band. Values are stored by
        // window, 128 apart: a group of windows 3 and 4 writes at 384 + lo and 512 + lo.
        for (int32_t w = window; w < ics->groupEnd[g]; ++w)
          readBand(r, cb, q + w * 128 + lo, width);
      }
    }
    window = ics->groupEnd[g];
  }
  if (!isShort) return;
}

// Reads one channel in the fixed order of the stream, each step relying on fields set by those
// before. With a common window, the caller must already have filled the window and group fields of
// ics.
void decodeIcs(aac_bit_reader* r, const AacBandTables& bands, bool commonWindow, AacIcs* ics,
               int32_t* q) {
  ics->startBit = static_cast<int32_t>(aac_reader_position(r));
  ics->globalGain = bits(r, 8);
  if (!commonWindow) readIcsInfo(r, bands, ics);
  readSections(r, ics);
  readScalefactors(r, ics);
  // The state is reused from block to block, so the count is reset in case no pulse data follows.
  ics->pulseCount = 0;
  if (aac_read_bit(r)) readPulses(r, bands, ics);
  ics->tnsPresent = static_cast<int32_t>(aac_read_bit(r));
  if (ics->tnsPresent) readTns(r, bands, ics);
  if (aac_read_bit(r)) aac_raise(AAC_ERR_UNSUPPORTED);  // gain control
  readSpectrum(r, bands, ics, q);
}

void decodeSce(aac_bit_reader* r, const AacBandTables& bands, AacElementState* e) {
  bits(r, 4);  // instance tag
  decodeIcs(r, bands, false, &e->ics[0], aac_quantised(e, 0));
  // Intensity bands derive from the other channel of a pair, which a single element lacks.
  if (e->ics[0].intensityUsed) aac_raise(AAC_ERR_BITSTREAM);
  e->pair.commonWindow = 0;
  e->pair.msMaskPresent = 0;
}

void decodeCpe(aac_bit_reader* r, const AacBandTables& bands, AacElementState* e,
               int32_t* secondBit) {
  bits(r, 4);  // instance tag
  AacPairInfo& p = e->pair;
  p.commonWindow = static_cast<int32_t>(aac_read_bit(r));
  p.msMaskPresent = 0;
  if (p.commonWindow) {
    readIcsInfo(r, bands, &e->ics[0]);
    p.msMaskPresent = bits(r, 2);
    if (p.msMaskPresent == 3) aac_raise(AAC_ERR_BITSTREAM);
    // The per-band flags are filled only for mask value 1. For 0 and 2 msUsed keeps old contents,
    // so msMaskPresent has to be consulted first.
    if (p.msMaskPresent == 1) {
      for (int32_t g = 0; g < e->ics[0].groupCount; ++g)
        for (int32_t b = 0; b < e->ics[0].maxSfb; ++b)
          p.msUsed[g][b] = static_cast<uint8_t>(aac_read_bit(r));
    }
    // decodeIcs will not read window data for the second channel when the window is common, so the
    // first channel's fields are copied here.
    AacIcs& second = e->ics[1];
    second.windowSequence = e->ics[0].windowSequence;
    second.windowShape = e->ics[0].windowShape;
    second.maxSfb = e->ics[0].maxSfb;
    second.groupCount = e->ics[0].groupCount;
    std::memcpy(second.groupEnd, e->ics[0].groupEnd, sizeof second.groupEnd);
  }
  decodeIcs(r, bands, p.commonWindow, &e->ics[0], aac_quantised(e, 0));
  if (e->ics[0].intensityUsed) aac_raise(AAC_ERR_BITSTREAM);
  *secondBit = static_cast<int32_t>(aac_reader_position(r));
  decodeIcs(r, bands, p.commonWindow, &e->ics[1], aac_quantised(e, 1));
  // Intensity is accepted only in the second channel, and only when both share one window and
  // grouping.
  if (e->ics[1].intensityUsed && !p.commonWindow) aac_raise(AAC_ERR_BITSTREAM);
}

void skipDse(aac_bit_reader* r) {
  bits(r, 4);
  const int32_t align = bits(r, 1);
  int32_t count = bits(r, 8);
  // A count of 255 is extended by a second byte: 255 then 10 skips 265 bytes.
  if (count == 255) count += bits(r, 8);
  if (align) aac_byte_align(r);
  aac_skip_bits(r, 8 * count);
}

void skipFill(aac_bit_reader* r) {
  int32_t count = bits(r, 4);
  // The extension replaces the marker less one: 15 then 20 skips 34 bytes.
  if (count == 15) count += bits(r, 8) - 1;
  aac_skip_bits(r, 8 * count);
}

}  // namespace

void aac_dec_parse_block(AacDecoder* d) {
  // A working copy, because places are struck out as elements arrive; the decoder's own map must
  // stay whole for the next block.
  AacChannelMap map = d->map;
  AacBlockState* block = aac_block_of(d->current);
  aac_bit_reader reader;
  aac_bit_reader* r = &reader;
  aac_reader_init(r, d->pub.input, d->pub.input_length);
  ListWriter list{&d->elementList, 0};
  int32_t running[4] = {0, 0, 0, 0};
  int32_t elements = 0;
  for (;;) {
    const int32_t position = static_cast<int32_t>(aac_reader_position(r));
    const int32_t id = bits(r, 3);
    list.put(id);
    list.put(position);
    switch (id) {
      case kSce:
      case kCpe:
      case kLfe: {
        // Elements are matched by instance tag or by order of arrival within their kind. The tag
        // is only peeked at, since the element readers consume those four bits themselves.
        const int32_t key =
            map.matchByTag ? static_cast<int32_t>(aac_peek_bits(r, 4)) : running[id];
        if (key > 15) aac_raise(AAC_ERR_BITSTREAM);
        int8_t* places = id == kCpe ? map.cpe : id == kLfe ? map.lfe : map.sce;
        const int32_t place = places[key];
        if (place < 0) aac_raise(AAC_ERR_BITSTREAM);
        // Marks the place as taken, so a repeated tag within the block raises instead of
        // overwriting an element already read.
        places[key] = -1;
        AacElementState* e = &block->elements[place];
        if (id == kCpe) {
          int32_t second = 0;
          decodeCpe(r, d->bands, e, &second);
          list.put(second);
        } else {
          decodeSce(r, d->bands, e);
        }
        ++running[id];
        break;
      }
      case kCce:
        aac_raise(AAC_ERR_BITSTREAM);
      case kDse:
        skipDse(r);
        break;
      // Parsed only to move past it; the result is dropped and the layout fixed at creation stays
      // in force.
      case kPce: {
        AacPce pce;
        aac_parse_pce(r, &pce);
        break;
      }
      case kFil:
        skipFill(r);
        if (elements + 1 >= kMaxElementsBeforeEnd) {
          // From the 127th element on, fill elements right behind are part
          // of this one.
          while (aac_peek_bits(r, 3) == kFil) {
            bits(r, 3);
            skipFill(r);
          }
        }
        break;
      case kEnd: {
        aac_bits_exhausted(r);
        // Rounds up to whole bytes, so 1001 bits count as 126, and never reports more than the
        // input held. It is stored before the element counts are checked, so it is set even if
        // that check raises.
        const int64_t used = (aac_reader_position(r) + 7) / 8;
        d->pub.consumed =
            static_cast<int32_t>(used < d->pub.input_length ? used : d->pub.input_length);
        if (running[kSce] != map.sceCount || running[kCpe] != map.cpeCount ||
            running[kLfe] != map.lfeCount)
          aac_raise(AAC_ERR_BITSTREAM);
        // Called only for a block with the full set of elements, and before any reconstruction:
        // the values are still quantised integers here.
        if (d->pub.block) aac_check_callback(d->pub.block(&d->pub, &d->elementList));
        return;
      }
    }
    if (++elements >= kMaxElementsBeforeEnd + 1) aac_raise(AAC_ERR_UNSUPPORTED);
  }
}
