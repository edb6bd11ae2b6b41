// Sectioning of one window group: initial sections from each band's
// cheapest codebook of its class, then greedy merging.
#include "encoder/sectioning.h"

#include "encoder/codebook_bits.h"

namespace {

// Splits one window group into runs of bands that share a codebook, at a low total of spectral and
// header bits. section_group starts from the cheaper codebook of each band's class, then keeps
// applying the merge that saves the most until none saves a bit. Merge costs come from runBits,
// whose cache keys do not name the group, so section_group empties the cache before it starts.
int32_t bandBitsIn(const AacGroupBands& g, int32_t band, int32_t book) {
  return band_bits(g.nodes[band], book, g.counts[band]);
}

int32_t runBits(const AacGroupBands& g, AacRunCache* cache, int32_t first, int32_t end,
                int32_t book) {
  // Run and codebook share one key while band numbers stay below 64: first 3, end 7, book 5 gives
  // 7 + 192 + 20480 = 20679.
  const uint32_t key = static_cast<uint32_t>(end + 64 * first + 4096 * book);
  const uint32_t slot = (key * 0x9E3779B1u) >> 24;
  if (cache->key[slot] == key) return cache->bits[slot];
  int32_t bits = 0;
  for (int32_t b = first; b < end; ++b) bits += bandBitsIn(g, b, book);
  // A larger sum would be cut by the 16-bit entry and come back wrong, so it is left out and added
  // up again on the next request.
  if (bits <= 0xFFFF) {
    cache->key[slot] = static_cast<uint16_t>(key);
    cache->bits[slot] = static_cast<uint16_t>(bits);
  }
  return bits;
}

int32_t headerOf(const AacGroupBands& g, int32_t first, int32_t end) {
  return 4 + section_length_bits(end - first, g.isShort);
}

struct Merge {
  int32_t gain = 0;
  int32_t first = 0, last = 0;  // sections merged, inclusive
  int32_t into = 0;             // the section whose codebook the run takes
};

Merge mergeWith(const AacGroupBands& g, AacRunCache* cache, const AacEncSection* s, int32_t first,
                int32_t last, int32_t into) {
  int32_t separate = 0;
  for (int32_t i = first; i <= last; ++i) separate += s[i].bits + s[i].header;
  const int32_t a = s[first].first, e = s[last].end;
  const int32_t book = s[into].codebook;
  Merge m;
  m.gain = separate - runBits(g, cache, a, e, book) - headerOf(g, a, e);
  m.first = first;
  m.last = last;
  m.into = into;
  return m;
}

// The best merge of section i into its neighbours; gain 0 when none.
Merge mergeBest(const AacGroupBands& g, AacRunCache* cache, const AacEncSection* s, int32_t n,
                int32_t i) {
  // A neighbour qualifies when its class is at least this section's, because the merged run takes
  // the neighbour's codebook, which must also hold this section's values.
  const bool prev = i > 0 && s[i - 1].cls >= s[i].cls;
  const bool next = i + 1 < n && s[i + 1].cls >= s[i].cls;
  if (prev && next) {
    if (s[i - 1].codebook == s[i + 1].codebook) return mergeWith(g, cache, s, i - 1, i + 1, i - 1);
    const Merge a = mergeWith(g, cache, s, i - 1, i, i - 1);
    const Merge b = mergeWith(g, cache, s, i, i + 1, i + 1);
    return a.gain >= b.gain ? a : b;
  }
  if (prev) return mergeWith(g, cache, s, i - 1, i, i - 1);
  if (next) return mergeWith(g, cache, s, i, i + 1, i + 1);
  return Merge{};
}

void mergeApply(const AacGroupBands& g, AacRunCache* cache, AacEncSection* s, int32_t* n,
                const Merge& m) {
  AacEncSection merged = s[m.into];
  merged.first = s[m.first].first;
  merged.end = s[m.last].end;
  merged.bits = runBits(g, cache, merged.first, merged.end, merged.codebook);
  merged.header = headerOf(g, merged.first, merged.end);
  s[m.first] = merged;
  const int32_t removed = m.last - m.first;
  // Closes the gap: with five sections and a merge of 1 to 3, removed is 2, so section 4 moves to
  // place 2 and three remain.
  for (int32_t i = m.first + 1; i + removed < *n; ++i) s[i] = s[i + removed];
  *n -= removed;
}

}  // namespace

int32_t section_group(const AacGroupBands& g, AacEncSection* s, int32_t* count,
                      AacRunCache* cache) {
  // 0xFFFF stands for an empty slot; with books up to 11 and bands below 64, real keys stay below
  // 49152.
  for (uint16_t& k : cache->key) k = 0xFFFF;
  int32_t n = 0;
  for (int32_t b = 0; b < g.bands; ++b) {
    const int32_t cls = g.nodes[b]->cls;
    int32_t book = aac_class_first_book(cls);
    int32_t bits = bandBitsIn(g, b, book);
    if (cls >= 1 && cls <= 5) {
      const int32_t paired = bandBitsIn(g, b, book + 1);
      if (paired < bits) {
        ++book;
        bits = paired;
      }
    }
    if (n > 0 && s[n - 1].codebook == book) {
      s[n - 1].end = b + 1;
      s[n - 1].bits += bits;
    } else {
      s[n++] = AacEncSection{b, b + 1, cls, book, bits, 0};
    }
  }
  for (int32_t i = 0; i < n; ++i) s[i].header = headerOf(g, s[i].first, s[i].end);
  for (;;) {
    Merge best;
    for (int32_t i = 0; i < n; ++i) {
      const Merge m = mergeBest(g, cache, s, n, i);
      if (m.gain > best.gain) best = m;
    }
    // Gains can be negative, but best starts at 0, so a costly merge is not taken. Each applied
    // merge removes at least one section, so the loop ends.
    if (best.gain <= 0) break;
    mergeApply(g, cache, s, &n, best);
  }
  *count = n;
  int32_t bits = 0;
  for (int32_t i = 0; i < n; ++i) bits += s[i].bits + s[i].header;
  return bits;
}
