// Writing one raw data block: the elements of the configuration in stream
// order, fill elements up to the frame size, END and the alignment.
#include <cstring>

#include "bitstream/codebook_words.h"
#include "encoder/codebook_bits.h"
#include "encoder/encoder_core.h"

namespace {

constexpr int32_t kFillMaxPayload = 269;
constexpr int32_t kMaxElementsBeforeEnd = 127;

// Collects element ids and bit positions. Without a list, or once it is full, words are dropped
// silently.
struct ListWriter {
  AacElementList* list;
  int32_t used;
  void put(int32_t word) {
    if (list && used < AAC_ELEMENT_LIST_WORDS) list->words[used++] = word;
  }
};

void write_ics_info(aac_bit_writer* w, const AacEncChannelBlock& c, int32_t maxSfb) {
  aac_put_bits(w, 0, 1);
  aac_put_bits(w, c.windowSequence, 2);
  aac_put_bits(w, c.windowShape, 1);
  if (aac_is_short(c)) {
    aac_put_bits(w, maxSfb, 4);
    // One bit per window from 1 to 7, first window highest. Group ends 3 and 8 give 1101111, the 0
    // marking window 3 as the start of a new group. The last group end must be 8, or the scan runs
    // past the groups in use.
    uint32_t grouping = 0;
    int32_t g = 0;
    for (int32_t win = 1; win < 8; ++win) {
      while (c.groupEnd[g] <= win - 1) ++g;
      const bool same = c.groupEnd[g] > win;  // window win is in window win-1's group
      grouping = grouping << 1 | (same ? 1u : 0u);
    }
    aac_put_bits(w, grouping, 7);
  } else {
    aac_put_bits(w, maxSfb, 6);
    aac_put_bits(w, 0, 1);
  }
}

void write_ms_mask(aac_bit_writer* w, const AacEncPairBlock& p, int32_t groups, int32_t maxSfb) {
  aac_put_bits(w, p.msMaskPresent, 2);
  // Values 0 and 2 already settle every band, so flags follow only for 1.
  if (p.msMaskPresent != 1) return;
  for (int32_t g = 0; g < groups; ++g)
    for (int32_t b = 0; b < maxSfb; ++b) aac_put_bits(w, p.msUsed[g][b] ? 1 : 0, 1);
}

void write_sections(aac_bit_writer* w, const AacEncChannelResult& r, int32_t groups, bool isShort) {
  const int32_t lengthBits = isShort ? 3 : 5;
  const int32_t escape = (1 << lengthBits) - 1;
  for (int32_t g = 0; g < groups; ++g) {
    for (int32_t i = 0; i < r.sections.count[g]; ++i) {
      const AacEncSection& s = r.sections.sections[g][i];
      aac_put_bits(w, s.codebook, 4);
      int32_t length = s.end - s.first;
      // A length equal to the escape value still needs a closing field, hence >=. A long section
      // of 31 bands is sent as 31 then 0, and a short one of 16 as 7, 7, 2, which matches
      // section_length_bits.
      while (length >= escape) {
        aac_put_bits(w, escape, lengthBits);
        length -= escape;
      }
      aac_put_bits(w, length, lengthBits);
    }
  }
}

void write_scalefactors(aac_bit_writer* w, const AacEncChannelResult& r, int32_t groups) {
  const uint32_t* words = aacScalefactorWords();
  // The first coded band is sent relative to the global gain: a gain of 160 and a scale factor of
  // 60 give difference 0. The running value carries over from group to group.
  int32_t previous = r.globalGain - 100;
  for (int32_t g = 0; g < groups; ++g) {
    for (int32_t i = 0; i < r.sections.count[g]; ++i) {
      const AacEncSection& s = r.sections.sections[g][i];
      // Zero sections send no scale factor and leave the running value alone.
      if (s.codebook == 0) continue;
      for (int32_t b = s.first; b < s.end; ++b) {
        // Differences must lie in -60 to 60; nothing here checks it. A zero band inside a coded
        // section still sends a word, so its scale factor must repeat the previous one to cost the
        // single bit that band_bits counts.
        aac_put_word(w, words[r.scalefactor[g][b] - previous + 60]);
        previous = r.scalefactor[g][b];
      }
    }
  }
}

void write_tns(aac_bit_writer* w, const AacEncChannelBlock& c, int32_t bandCount) {
  const bool isShort = aac_is_short(c);
  for (int32_t win = 0; win < (isShort ? 8 : 1); ++win) {
    const AacEncTnsWindow& t = c.tns[win];
    aac_put_bits(w, t.filterOn ? 1 : 0, isShort ? 1 : 2);
    if (!t.filterOn) continue;
    aac_put_bits(w, t.coefBits == 4 ? 1 : 0, 1);
    // The filter length is counted in bands down from the top: 49 bands with startBand 10 give 39.
    aac_put_bits(w, bandCount - t.startBand, isShort ? 4 : 6);
    aac_put_bits(w, t.order, isShort ? 3 : 5);
    aac_put_bits(w, 0, 1);  // upward
    aac_put_bits(w, t.compress, 1);
    const int32_t width = t.coefBits - t.compress;
    for (int32_t i = 0; i < t.order; ++i) aac_put_bits(w, static_cast<uint32_t>(t.index[i]), width);
  }
}

// For m = 100, n is 2: the prefix is 110, then 100 - 64 = 36 follows in 6 bits, 9 bits in all.
void write_escape(aac_bit_writer* w, int32_t m) {
  const int32_t n = aac_escape_prefix(m);
  aac_put_bits(w, (1u << (n + 1)) - 2, n + 1);  // n ones and a zero
  aac_put_bits(w, static_cast<uint32_t>(m - (1 << (n + 4))), n + 4);
}

// Codebooks 1 and 2: signed quadruples.
void write_book1(aac_bit_writer* w, int32_t book, const int32_t* q, int32_t n) {
  const uint32_t* words = aacSpectralWords(book);
  // Each value from -1 to 1 becomes a base-3 digit, so four zeros select word 40. Larger
  // magnitudes would index the wrong word, so the book must suit the band's class.
  for (int32_t k = 0; k < n; k += 4)
    aac_put_word(w,
                 words[27 * (q[k] + 1) + 9 * (q[k + 1] + 1) + 3 * (q[k + 2] + 1) + q[k + 3] + 1]);
}

// Codebooks 3 and 4: unsigned quadruples with their sign bits.
void write_book3(aac_bit_writer* w, int32_t book, const int32_t* q, int32_t n) {
  const uint32_t* words = aacSpectralWords(book);
  for (int32_t k = 0; k < n; k += 4) {
    int32_t idx = 0;
    for (int32_t j = 0; j < 4; ++j) idx = idx * 3 + (q[k + j] < 0 ? -q[k + j] : q[k + j]);
    aac_put_word(w, words[idx]);
    // Sign bits follow the whole code word in line order, and zeros have none.
    for (int32_t j = 0; j < 4; ++j)
      if (q[k + j]) aac_put_bits(w, q[k + j] < 0 ? 1 : 0, 1);
  }
}

// Codebooks 5 and 6: signed pairs.
void write_book5(aac_bit_writer* w, int32_t book, const int32_t* q, int32_t n) {
  const uint32_t* words = aacSpectralWords(book);
  for (int32_t k = 0; k < n; k += 2) aac_put_word(w, words[9 * (q[k] + 4) + q[k + 1] + 4]);
}

// Codebooks 7 to 11: unsigned pairs, sign bits, and for 11 the escapes.
void write_book7(aac_bit_writer* w, int32_t book, const int32_t* q, int32_t n) {
  const uint32_t* words = aacSpectralWords(book);
  // The row length is the book's largest value plus one: 7, 12 or 16, where 16 in book 11
  // announces an escape.
  const int32_t mod = book <= 8 ? 8 : book <= 10 ? 13 : 17;
  for (int32_t k = 0; k < n; k += 2) {
    const int32_t a = q[k] < 0 ? -q[k] : q[k];
    const int32_t b = q[k + 1] < 0 ? -q[k + 1] : q[k + 1];
    const int32_t ca = a > 16 ? 16 : a, cb = b > 16 ? 16 : b;
    aac_put_word(w, words[ca * mod + cb]);
    if (a) aac_put_bits(w, q[k] < 0 ? 1 : 0, 1);
    if (b) aac_put_bits(w, q[k + 1] < 0 ? 1 : 0, 1);
    // Both escapes come after both sign bits; the order is fixed by the format.
    if (book == 11) {
      if (a >= 16) write_escape(w, a);
      if (b >= 16) write_escape(w, b);
    }
  }
}

void writeBand(aac_bit_writer* w, int32_t book, const int32_t* q, int32_t n) {
  if (book <= 2)
    write_book1(w, book, q, n);
  else if (book <= 4)
    write_book3(w, book, q, n);
  else if (book <= 6)
    write_book5(w, book, q, n);
  else
    write_book7(w, book, q, n);
}

void write_spectrum(aac_bit_writer* w, const AacEncChannelResult& r, const AacEncChannelBlock& c,
                    const uint16_t* offsets) {
  const bool isShort = aac_is_short(c);
  const int32_t groups = isShort ? c.groupCount : 1;
  int32_t firstWindow = 0;
  for (int32_t g = 0; g < groups; ++g) {
    const int32_t windows = isShort ? c.groupEnd[g] - firstWindow : 1;
    for (int32_t i = 0; i < r.sections.count[g]; ++i) {
      const AacEncSection& s = r.sections.sections[g][i];
      if (s.codebook == 0) continue;
      for (int32_t b = s.first; b < s.end; ++b) {
        const int32_t width = offsets[b + 1] - offsets[b];
        const int32_t* q = r.node[g][b]->values;
        // The offsets describe one window, while the node holds the group's windows packed end to
        // end, so each window starts width values further on.
        for (int32_t win = 0; win < windows; ++win)
          writeBand(w, s.codebook, q + win * width, width);
      }
    }
    firstWindow += windows;
  }
}

// One channel stream from global_gain to its spectral data; an SCE carries
// its ics_info behind the global gain, a CPE's streams share the pair's.
void write_ics(aac_bit_writer* w, const AacEncCore* core, const AacEncChannelResult& r,
               const AacEncChannelBlock& c, bool withInfo) {
  const bool isShort = aac_is_short(c);
  const int32_t groups = isShort ? c.groupCount : 1;
  aac_put_bits(w, r.globalGain, 8);
  if (withInfo) write_ics_info(w, c, r.maxSfb);
  // With no bands there are no sections, scale factors or spectrum, but the flag bits between them
  // are still sent.
  if (r.maxSfb > 0) {
    write_sections(w, r, groups, isShort);
    write_scalefactors(w, r, groups);
  }
  aac_put_bits(w, 0, 1);  // pulse data
  aac_put_bits(w, r.tnsOn ? 1 : 0, 1);
  if (r.tnsOn) write_tns(w, c, isShort ? core->bands.shortBands : core->bands.longBands);
  aac_put_bits(w, 0, 1);  // gain control
  if (r.maxSfb > 0)
    write_spectrum(w, r, c, isShort ? core->bands.shortOffsets : core->bands.longOffsets);
}

void write_sce(aac_bit_writer* w, const AacEncCore* core, int32_t e, const AacEncResult* res) {
  const int32_t ch = core->firstChannel[e];
  aac_put_bits(w, core->elementTag[e], 4);
  write_ics(w, core, res->channels[ch], core->block->channels[ch], true);
}

int64_t write_cpe(aac_bit_writer* w, const AacEncCore* core, int32_t e, const AacEncResult* res) {
  const int32_t ch = core->firstChannel[e];
  const AacEncChannelBlock& c0 = core->block->channels[ch];
  const AacEncChannelResult& r0 = res->channels[ch];
  aac_put_bits(w, core->elementTag[e], 4);
  aac_put_bits(w, 1, 1);  // common window
  // The pair shares this one header, built from the first channel, so the second channel must have
  // the same window sequence, shape, grouping and maxSfb.
  write_ics_info(w, c0, r0.maxSfb);
  write_ms_mask(w, core->block->pairs[e], aac_is_short(c0) ? c0.groupCount : 1, r0.maxSfb);
  write_ics(w, core, r0, c0, false);
  // The second stream's start is returned so that the element list can record it.
  const int64_t second = aac_writer_position(w);
  write_ics(w, core, res->channels[ch + 1], core->block->channels[ch + 1], false);
  return second;
}

void write_fill_payload(aac_bit_writer* w, int32_t n) {
  if (n <= 0) return;
  aac_put_bits(w, 1, 4);  // fill data
  aac_put_bits(w, 0, 4);  // fill nibble
  // The two nibbles above make up the first byte, so n - 1 bytes remain.
  for (int32_t i = 1; i < n; ++i) aac_put_bits(w, 0xA5, 8);
}

// One fill element's count fields and payload for `a` bits of room.
void write_fill(aac_bit_writer* w, int64_t a) {
  int32_t n = static_cast<int32_t>((a - 4) / 8);
  aac_put_bits(w, n < 15 ? n : 15, 4);
  if (n > 14) {
    // Counts from 15 up spend one byte on the extended count itself. With a = 200, n starts at 24
    // and becomes 23; the fields hold 15 and 9, read back as 15 + 9 - 1 = 23. The largest payload
    // is 269.
    n = (n < kFillMaxPayload + 1 ? n : kFillMaxPayload + 1) - 1;
    aac_put_bits(w, n - 14, 8);
  }
  write_fill_payload(w, n);
}

}  // namespace

void write_raw_data_block(AacEncCore* core, const AacEncResult* res, int32_t frameBytes,
                          uint8_t* out, int32_t capacity, AacElementList* list) {
  if (frameBytes > capacity) aac_raise(AAC_ERR_BITSTREAM);
  aac_bit_writer writer;
  aac_bit_writer* w = &writer;
  aac_writer_init(w, out, capacity);
  ListWriter entries{list, 0};
  int32_t elements = 0;
  auto element = [&](int32_t id) {
    // The element list describes at most 127 elements before END; a frame
    // that would need more fill elements is refused rather than listed
    // without its end.
    if (id != kEnd && ++elements > kMaxElementsBeforeEnd) aac_raise(AAC_ERR_UNSUPPORTED);
    // The position is noted before the id is written, so it points at the element's first bit.
    entries.put(id);
    entries.put(static_cast<int32_t>(aac_writer_position(w)));
    aac_put_bits(w, static_cast<uint32_t>(id), 3);
  };
  if (core->pceDue) {
    element(kPce);
    write_pce(w, core->pce);
  }
  for (int32_t e = 0; e < core->elementCount; ++e) {
    const int32_t kind = core->elementKind[e];
    element(kind);
    if (kind == kCpe)
      entries.put(static_cast<int32_t>(write_cpe(w, core, e, res)));
    else
      write_sce(w, core, e, res);
  }
  const int64_t total = 8 * static_cast<int64_t>(frameBytes);
  for (;;) {
    // Three bits are kept back for END. An empty fill element takes 7 bits, so any remainder of 8
    // or more has room for one, and what is left over goes to the alignment.
    const int64_t remaining = total - aac_writer_position(w) - 3;
    if (remaining <= 7) break;
    element(kFil);
    write_fill(w, remaining - 3);
  }
  element(kEnd);
  aac_writer_align(w);
  // Counted bits equal written bits, so this holds unless the block was
  // counted for another result.
  if (aac_writer_position(w) != total) aac_raise(AAC_ERR_BITSTREAM);
}
