/*
 * Fills a kernel table with SSE2 versions of the work on YUYV pictures: grading the difference of
 * two pictures as 0, 1 or 2, raising flat samples to class 2, spreading marks along columns,
 * counting down persistence and blending missing field lines. A kernel takes as many entries as
 * fit its vectors and hands the rest to the plain table's member, with the pointers moved on by
 * what is already done, so both must give equal results for equal input. No state is kept between
 * calls; the buffers written to belong to the caller.
 */
#include <emmintrin.h>

#include <cstddef>

#include "video/deinterlace_kernels.h"

namespace {

// The plain table's members finish what the vectors leave over.
DeinterlaceKernels Plain() {
  // The table is filled anew on the stack at each call, so the kernels ask for it outside their
  // vector loops and at most once per call.
  DeinterlaceKernels t;
  DeinterlaceKernelsPlain(&t);
  return t;
}

// Unaligned, because sample offsets of 2 bytes and rows that start at sample 1 fall off the
// 16-byte grid.
__m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

__m128i AbsDiff(__m128i a, __m128i b) {
  // In each byte one of the two saturating differences is zero, so the OR is the distance: 10 and
  // 14 give 0 | 4 = 4.
  return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}
// 0xFF where d >= t (unsigned).
__m128i AtLeast(__m128i d, __m128i t) { return _mm_cmpeq_epi8(_mm_max_epu8(d, t), d); }

// Steps and hints in YUYV byte order: luma first.
__m128i Steps() { return _mm_set1_epi16(0x0A14); }  // 20, 10
// A 16-bit lane is stored low byte first, so 0x0B falls on luma and 0x05 on chroma.
__m128i Hints() { return _mm_set1_epi16(0x050B); }  // 11, 5

// 0, 1 or 2 per byte of two YUYV vectors.
__m128i ByteClasses(__m128i a, __m128i b) {
  const __m128i one = _mm_set1_epi8(1);
  const __m128i d = AbsDiff(a, b);
  // The hint lies below the step, so a byte that reaches the step adds both ones: a luma
  // difference of 15 gives 1 and 20 gives 2, while a chroma difference of 10 already gives 2.
  return _mm_add_epi8(_mm_and_si128(AtLeast(d, Hints()), one),
                      _mm_and_si128(AtLeast(d, Steps()), one));
}

// Grades a row of blocks by the number of bytes that reach the step: eight or more give 2, fewer
// give 1 if some byte reaches the hint, else 0. width is one block's width in samples of two
// bytes.
void BlockClasses(const uint8_t* a, const uint8_t* b, uint32_t pitch, int32_t lines, int32_t blocks,
                  int32_t width, uint8_t* cls) {
  const __m128i one = _mm_set1_epi8(1);
  const int32_t vectors = width / 8;
  // A vector holds eight samples, so another width would leave samples uncounted; the plain member
  // then takes the whole row.
  if (vectors * 8 != width) return Plain().blockClasses(a, b, pitch, lines, blocks, width, cls);
  // A block has at most 8 lines: byte counts stay below 256.
  for (int32_t c = 0; c < blocks; ++c) {
    __m128i counted = _mm_setzero_si128(), hinted = _mm_setzero_si128();
    for (int32_t y = 0; y < lines; ++y) {
      const size_t at = size_t(y) * pitch + size_t(c) * width * 2;
      for (int32_t v = 0; v < vectors; ++v) {
        const __m128i d = AbsDiff(Load(a + at + 16 * v), Load(b + at + 16 * v));
        counted = _mm_add_epi8(counted, _mm_and_si128(AtLeast(d, Steps()), one));
        hinted = _mm_or_si128(hinted, AtLeast(d, Hints()));
      }
    }
    // The 16 byte counters are summed in two 64-bit halves, and word 4 is the low word of the
    // upper one. A half is at most 8 * 255 = 2040, so 16 bits hold it.
    const __m128i sums = _mm_sad_epu8(counted, _mm_setzero_si128());
    const int32_t sum = _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
    cls[c] = sum >= 8 ? 2 : (_mm_movemask_epi8(hinted) != 0 ? 1 : 0);
  }
}

// Gives each pair of samples the highest class among its four bytes.
void PairClasses(const uint8_t* a, const uint8_t* b, int32_t pairs, uint8_t* cls) {
  const __m128i low = _mm_set1_epi32(0xFF);
  int32_t i = 0;
  for (; i + 16 <= pairs; i += 16) {
    __m128i m[4];
    for (int32_t k = 0; k < 4; ++k) {
      const __m128i c = ByteClasses(Load(a + 4 * i + 16 * k), Load(b + 4 * i + 16 * k));
      // The first shift folds byte 1 into 0 and byte 3 into 2, the second folds byte 2 into 0.
      // Classes 0 1 0 2 leave 1 and 2 in bytes 0 and 2, then 2 in byte 0; the mask drops what
      // remains above it.
      __m128i x = _mm_max_epu8(c, _mm_srli_epi32(c, 8));
      x = _mm_max_epu8(x, _mm_srli_epi32(x, 16));
      m[k] = _mm_and_si128(x, low);
    }
    // Classes are at most 2, so the saturation of the packs changes nothing, and the 16 pairs keep
    // their order.
    Store(cls + i, _mm_packus_epi16(_mm_packs_epi32(m[0], m[1]), _mm_packs_epi32(m[2], m[3])));
  }
  if (i < pairs) Plain().pairClasses(a + 4 * i, b + 4 * i, pairs - i, cls + i);
}

// Gives each sample the highest class of its own luma and of both chroma bytes of its pair, so a
// chroma change marks both samples. i counts pairs: the sources move 4 bytes and cls moves 2 for
// each.
void SampleClasses(const uint8_t* a, const uint8_t* b, int32_t pairs, uint8_t* cls) {
  const __m128i low = _mm_set1_epi16(0xFF);
  int32_t i = 0;
  auto samples = [&](const uint8_t* pa, const uint8_t* pb) {
    const __m128i c = ByteClasses(Load(pa), Load(pb));
    const __m128i chroma = _mm_srli_epi16(c, 8);
    // Each sample's lane with its pair partner's chroma beside its own.
    const __m128i other = _mm_shufflehi_epi16(_mm_shufflelo_epi16(chroma, 0xB1), 0xB1);
    return _mm_max_epi16(_mm_and_si128(c, low), _mm_max_epi16(chroma, other));
  };
  for (; i + 8 <= pairs; i += 8) {
    Store(cls + 2 * i,
          _mm_packus_epi16(samples(a + 4 * i, b + 4 * i), samples(a + 4 * i + 16, b + 4 * i + 16)));
  }
  if (i < pairs) Plain().sampleClasses(a + 4 * i, b + 4 * i, pairs - i, cls + 2 * i);
}

// Raises a sample to class 2 when its luma is close to its eight neighbours in the same field.
// Other classes stay, so cls must be filled before. The field lines above and below and one sample
// either side must be readable.
void FlatSamples(const uint8_t* centre, uint32_t pitch, int32_t count, uint8_t* cls) {
  const __m128i luma = _mm_set1_epi16(0xFF);
  // Eight differences of 4 sum to 32, and (32 + 4) / 8 = 4 is flat; a sum of 36 gives 5 and is
  // not. The largest sum, 2040, fits a signed word.
  const __m128i limit = _mm_set1_epi16(36);  // (sum + 4) / 8 < 5
  const ptrdiff_t up = -2 * ptrdiff_t(pitch), down = 2 * ptrdiff_t(pitch);
  const ptrdiff_t around[8] = {up - 2, up, up + 2, -2, 2, down - 2, down, down + 2};
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const uint8_t* p = centre + 2 * i;
    const __m128i c = _mm_and_si128(Load(p), luma);
    __m128i sum = _mm_setzero_si128();
    for (ptrdiff_t o : around) {
      const __m128i n = _mm_and_si128(Load(p + o), luma);
      sum = _mm_add_epi16(sum, _mm_max_epi16(_mm_sub_epi16(n, c), _mm_sub_epi16(c, n)));
    }
    // Only eight classes are loaded and stored here, so entries beyond this step are not touched.
    const __m128i flat = _mm_packs_epi16(_mm_cmplt_epi16(sum, limit), _mm_setzero_si128());
    const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cls + i));
    _mm_storel_epi64(
        reinterpret_cast<__m128i*>(cls + i),
        _mm_or_si128(_mm_and_si128(flat, _mm_set1_epi8(2)), _mm_andnot_si128(flat, old)));
  }
  if (i < count) Plain().flatSamples(centre + 2 * i, pitch, count - i, cls + i);
}

// 0xFFFFFFFF per pixel pair of the eight samples from p where either
// sample is flat.
__m128i FlatPairMask(const uint8_t* p, const ptrdiff_t* around) {
  const __m128i c = Load(p);
  __m128i d = _mm_setzero_si128();
  // Keeps the largest difference to a neighbour. Taking 2 off with saturation then leaves zero for
  // 0 to 2, and the mask keeps chroma out of the test.
  for (int32_t k = 0; k < 8; ++k) d = _mm_max_epu8(d, AbsDiff(Load(p + around[k]), c));
  const __m128i flat = _mm_cmpeq_epi16(
      _mm_and_si128(_mm_subs_epu8(d, _mm_set1_epi8(2)), _mm_set1_epi16(0xFF)), _mm_setzero_si128());
  // Both samples' results meet in the low word; the shifts up and back down copy its sign over all
  // 32 bits, which gives the signed pack a clean 0 or -1.
  const __m128i either = _mm_or_si128(flat, _mm_srli_epi32(flat, 16));
  return _mm_srai_epi32(_mm_slli_epi32(either, 16), 16);
}

// Differs from FlatSamples in that the largest difference decides, not the sum, and one flat
// sample raises the whole pair. centre moves 4 bytes per pair.
void FlatPairs(const uint8_t* centre, uint32_t pitch, int32_t count, uint8_t* cls) {
  const ptrdiff_t up = -2 * ptrdiff_t(pitch), down = 2 * ptrdiff_t(pitch);
  const ptrdiff_t around[8] = {up - 2, up, up + 2, -2, 2, down - 2, down, down + 2};
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const uint8_t* p = centre + 4 * i;
    const __m128i words = _mm_packs_epi32(FlatPairMask(p, around), FlatPairMask(p + 16, around));
    const __m128i flat = _mm_packs_epi16(words, _mm_setzero_si128());
    const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cls + i));
    _mm_storel_epi64(
        reinterpret_cast<__m128i*>(cls + i),
        _mm_or_si128(_mm_and_si128(flat, _mm_set1_epi8(2)), _mm_andnot_si128(flat, old)));
  }
  if (i < count) Plain().flatPairs(centre + 4 * i, pitch, count - i, cls + i);
}

// Applies the rule of SpreadRun to 16 columns at once, first down, then up, where marks of the
// first pass count as hits. reach must fit a byte. With reach 1, classes 2 1 0 0 down a column
// mark rows 0 and 1 as hits and row 2 by reach, and leave row 3 clear.
void SpreadColumns(const uint8_t* cls, uint8_t* marked, int32_t columns, int32_t rows,
                   int32_t stride, int32_t reach) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  const __m128i two = _mm_set1_epi8(2);
  const __m128i ones = _mm_set1_epi8(-1);
  const __m128i full = _mm_set1_epi8(char(reach));
  int32_t i = 0;
  for (; i + 16 <= columns; i += 16) {
    for (int32_t dir = 0; dir < 2; ++dir) {
      // Per column: the threshold is 2 where high is set, else 1; count
      // is the run's remaining reach.
      __m128i high = ones, count = zero;
      for (int32_t r = 0; r < rows; ++r) {
        const ptrdiff_t at = ptrdiff_t(dir == 0 ? r : rows - 1 - r) * stride + i;
        const __m128i c = Load(cls + at);
        const __m128i k = Load(marked + at);
        const __m128i reached =
            _mm_or_si128(_mm_and_si128(high, AtLeast(c, two)),
                         _mm_andnot_si128(high, _mm_xor_si128(_mm_cmpeq_epi8(c, zero), ones)));
        const __m128i hit = _mm_or_si128(reached, _mm_xor_si128(_mm_cmpeq_epi8(k, zero), ones));
        const __m128i going = _mm_xor_si128(_mm_cmpeq_epi8(count, zero), ones);
        Store(marked + at, _mm_or_si128(_mm_and_si128(_mm_or_si128(hit, going), one),
                                        _mm_andnot_si128(_mm_or_si128(hit, going), k)));
        // A hit lowers the threshold to 1, and it returns to 2 only at a row that is neither hit
        // nor within reach. going must be taken from the count before the count is stepped.
        high = _mm_andnot_si128(hit, _mm_or_si128(_mm_xor_si128(going, ones), high));
        count = _mm_or_si128(_mm_and_si128(hit, full),
                             _mm_andnot_si128(hit, _mm_subs_epu8(count, one)));
      }
    }
  }
  if (i < columns) Plain().spreadColumns(cls + i, marked + i, columns - i, rows, stride, reach);
}

// Sets a sample's counter to steps when it moves or when two opposite neighbours, one from up and
// one from down, both move; otherwise counts it down to 0. With steps 4, motion gives 4 and the
// following still calls 3, 2, 1, 0. The AND of neighbours relies on motion bytes being 0 or 1.
void Persistence(uint8_t* kept, const uint8_t* moving, const uint8_t* up, const uint8_t* down,
                 int32_t width, int32_t steps, uint8_t* weights) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  const __m128i full = _mm_set1_epi8(char(steps));
  int32_t x = 1;
  // Sample x + 16 is read as a right neighbour and must lie inside the line. At width 18 one round
  // covers samples 1 to 16; samples 0 and 17 are not written here.
  for (; x + 17 <= width; x += 16) {
    const __m128i moved =
        _mm_or_si128(_mm_or_si128(_mm_and_si128(Load(up + x), Load(down + x)),
                                  _mm_and_si128(Load(up + x - 1), Load(down + x + 1))),
                     _mm_and_si128(Load(down + x - 1), Load(up + x + 1)));
    const __m128i still = _mm_cmpeq_epi8(_mm_or_si128(moved, Load(moving + x)), zero);
    const __m128i p = _mm_or_si128(_mm_and_si128(still, _mm_subs_epu8(Load(kept + x), one)),
                                   _mm_andnot_si128(still, full));
    Store(kept + x, p);
    // Each counter is doubled because a sample has two bytes, and the blend takes one weight per
    // byte.
    Store(weights + 2 * x, _mm_unpacklo_epi8(p, p));
    Store(weights + 2 * x + 16, _mm_unpackhi_epi8(p, p));
  }
  if (x + 1 < width) {
    // The plain member starts at its own sample 1: hand it the rest from x - 1.
    Plain().persistence(kept + x - 1, moving + x - 1, up + x - 1, down + x - 1, width - x + 1,
                        steps, weights + 2 * (x - 1));
  }
}

// Division toward zero by 2^shift, as C's integer division.
__m128i DivideTowardZero(__m128i v, int shift) {
  // The arithmetic shift alone rounds down: -5 >> 2 is -2. Adding 3 to negative values first gives
  // -2 >> 2 = -1, as -5 / 4 does.
  const __m128i bias =
      _mm_and_si128(_mm_srai_epi16(v, 15), _mm_set1_epi16(int16_t((1 << shift) - 1)));
  return _mm_sra_epi16(_mm_add_epi16(v, bias), _mm_cvtsi32_si128(shift));
}

// Mixes a spatial value, (9 * (u1 + d1) - (u3 + d3)) / 16, with the temporal value t; p, from 0 to
// kSteps, is the spatial share. With kSteps 4, p 3, spatial 100 and t 60 the result is (300 + 60 +
// 2) / 4 = 90.
template <int32_t kSteps>
__m128i BlendWords(__m128i u1, __m128i d1, __m128i u3, __m128i d3, __m128i p, __m128i t) {
  constexpr int kShift = kSteps == 2 ? 1 : 2;
  const __m128i sum = _mm_sub_epi16(_mm_mullo_epi16(_mm_add_epi16(u1, d1), _mm_set1_epi16(9)),
                                    _mm_add_epi16(u3, d3));
  const __m128i spatial = DivideTowardZero(sum, 4);
  const __m128i v =
      _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(spatial, p),
                                  _mm_mullo_epi16(t, _mm_sub_epi16(_mm_set1_epi16(kSteps), p))),
                    _mm_set1_epi16(kSteps / 2));
  const __m128i r = DivideTowardZero(v, kShift);
  // The outer lines' negative weight can overshoot: near lines of 0 and far lines of 255 give -510
  // / 16 = -31, which becomes 1.
  return _mm_min_epi16(_mm_max_epi16(r, _mm_set1_epi16(1)), _mm_set1_epi16(254));
}

// out is both input and output: it must hold the temporal value beforehand. The line at s is not
// read, only those one and three lines above and below it, which must exist for the first and last
// lines too.
template <int32_t kSteps>
void Blend(const uint8_t* s, int64_t pitch, const uint8_t* weights, uint8_t* out, int32_t bytes) {
  const __m128i zero = _mm_setzero_si128();
  int32_t k = 0;
  for (; k + 16 <= bytes; k += 16) {
    const __m128i u1 = Load(s - pitch + k), d1 = Load(s + pitch + k);
    const __m128i u3 = Load(s - 3 * pitch + k), d3 = Load(s + 3 * pitch + k);
    const __m128i p = Load(weights + k), t = Load(out + k);
    const __m128i lo = BlendWords<kSteps>(_mm_unpacklo_epi8(u1, zero), _mm_unpacklo_epi8(d1, zero),
                                          _mm_unpacklo_epi8(u3, zero), _mm_unpacklo_epi8(d3, zero),
                                          _mm_unpacklo_epi8(p, zero), _mm_unpacklo_epi8(t, zero));
    const __m128i hi = BlendWords<kSteps>(_mm_unpackhi_epi8(u1, zero), _mm_unpackhi_epi8(d1, zero),
                                          _mm_unpackhi_epi8(u3, zero), _mm_unpackhi_epi8(d3, zero),
                                          _mm_unpackhi_epi8(p, zero), _mm_unpackhi_epi8(t, zero));
    Store(out + k, _mm_packus_epi16(lo, hi));
  }
  if (k < bytes) {
    DeinterlaceKernels plain = Plain();
    (kSteps == 2 ? plain.blend2 : plain.blend4)(s + k, pitch, weights + k, out + k, bytes - k);
  }
}

}  // namespace

// Replaces only the members named here; anything else in the table stays as the caller left it.
void DeinterlaceKernelsSse2(DeinterlaceKernels* t) {
  t->blockClasses = BlockClasses;
  t->pairClasses = PairClasses;
  t->sampleClasses = SampleClasses;
  t->flatSamples = FlatSamples;
  t->flatPairs = FlatPairs;
  t->spreadColumns = SpreadColumns;
  t->persistence = Persistence;
  t->blend2 = Blend<2>;
  t->blend4 = Blend<4>;
}
