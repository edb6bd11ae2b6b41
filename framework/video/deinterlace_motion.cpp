/*
 * Finds where two YUYV pictures differ by motion and writes one byte per sample. The coarse pass
 * grades blocks, spreads the moving ones to their neighbours and leaves a map of eight-sample
 * groups; the fine pass grades pairs or samples of each field and uses that map to choose where
 * flat areas count as moving. The coarse pass must therefore run first, and since both work in
 * scratch, its block classes do not outlive it. Alpha planes have a block test of their own. Work
 * is split by rows or by parity, so that the two halves write different bytes.
 */
#include "video/deinterlace_motion.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "video/deinterlace_classes.h"
#include "video/deinterlace_kernels.h"
#include "video/split_work.h"

namespace {

using namespace deinterlace;

std::atomic<bool> gThreads{true};

// From this height on, blocks are larger and the fine pass works on pairs; below it, the fine pass
// works on single samples.
constexpr int32_t kHdLines = 720;

struct BlockGeometry {
  int32_t bw, bh, across, down;
};

// Counts round up so that a block cut by the right or bottom edge still has an entry: 1920 by 1080
// gives 120 by 135 blocks of 16 by 8, and 720 by 576 gives 90 by 144 blocks of 8 by 4.
BlockGeometry Blocks(const MotionAnalysis& m) {
  BlockGeometry g;
  g.bw = m.height >= kHdLines ? 16 : 8;
  g.bh = m.height >= kHdLines ? 8 : 4;
  g.across = (m.width + g.bw - 1) / g.bw;
  g.down = (m.height + g.bh - 1) / g.bh;
  return g;
}

// Writes only the rows of cls from rowBegin up to, but not including, rowEnd, so calls with
// separate ranges can run at the same time. The last row may have fewer lines than a block.
void ClassifyBlockMotion(const MotionAnalysis& m, const BlockGeometry& g, const uint8_t* a,
                         const uint8_t* b, int32_t rowBegin, int32_t rowEnd, uint8_t* cls) {
  const DeinterlaceKernels& k = DeinterlaceRoutines();
  const int32_t whole = m.width / g.bw;
  for (int32_t r = rowBegin; r < rowEnd; ++r) {
    const int32_t y0 = r * g.bh;
    const int32_t y1 = std::min(m.height, (r + 1) * g.bh);
    const size_t line = size_t(y0) * m.pitch;
    uint8_t* row = cls + size_t(r) * g.across;
    k.blockClasses(a + line, b + line, m.pitch, y1 - y0, whole, g.bw, row);
    // A last block cut by the picture's right edge.
    for (int32_t c = whole; c < g.across; ++c) {
      // With 1300 samples and blocks of 16, 81 blocks are whole and the last is 1300 - 1296 = 4
      // samples wide.
      const int32_t x1 = std::min(m.width, (c + 1) * g.bw);
      const size_t at = line + size_t(c) * g.bw * 2;
      row[c] = BlockClass(a + at, b + at, m.pitch, y1 - y0, x1 - c * g.bw);
    }
  }
}

// Both directions of a line of entries.
void SpreadBoth(const uint8_t* cls, uint8_t* marked, int32_t n, int32_t step, int32_t reach) {
  if (n <= 0) return;
  // The first pass marks beyond a run's end; the second starts at the last entry, takes those
  // marks as hits and goes on before the run's start. With reach 2, classes 0 0 0 2 0 0 0 mark
  // entries 3 to 5, then 1 to 5.
  SpreadRun(cls, marked, n, step, reach);
  const ptrdiff_t last = ptrdiff_t(n - 1) * step;
  SpreadRun(cls + last, marked + last, n, -step, reach);
}

// The sample-wise form: a gap after a run is bridged only when the run goes
// on within the reach; runs are not extended.
void BridgeRun(const uint8_t* cls, uint8_t* marked, int32_t n, int32_t step, int32_t reach) {
  // t is the class a sample needs to count as a hit, 2 outside a run and 1 after one; c is how
  // many samples of gap may still be bridged.
  int32_t t = 2, c = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (c == 0 && t == 2) {
      // Nothing pending: still samples change nothing up to the next hit.
      while (i < n && cls[ptrdiff_t(i) * step] < 2 && marked[ptrdiff_t(i) * step] == 0) ++i;
      if (i == n) break;
    }
    const ptrdiff_t at = ptrdiff_t(i) * step;
    if (cls[at] >= t || marked[at] != 0) {
      marked[at] = 1;
      t = 1;
      c = reach;
    } else if (c > 0) {
      // With reach 2, classes 2 0 0 2 fill the gap, since both middle samples see the next hit in
      // time. In 2 0 0 0 2 the look ahead from sample 1 ends at 3 and finds nothing, so the gap
      // stays open.
      for (int32_t j = i + 1; j <= std::min(n - 1, i + c); ++j) {
        const ptrdiff_t ahead = ptrdiff_t(j) * step;
        if (cls[ahead] >= t || marked[ahead] != 0) {
          marked[at] = 1;
          break;
        }
      }
      c -= 1;
    } else {
      t = 2;
    }
  }
}

// A sample whose field neighbours all lie within two steps of it.
bool FlatInField(const uint8_t* b, uint32_t pitch, int32_t x, int32_t y) {
  // x must lie in 1 to width - 2 and y at least two lines from the top and bottom, or the
  // neighbours fall outside the picture.
  const int32_t centre = b[size_t(y) * pitch + size_t(2 * x)];
  static constexpr int32_t kDy[8] = {-2, -2, -2, 0, 0, 2, 2, 2};
  static constexpr int32_t kDx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
  for (int i = 0; i < 8; ++i) {
    if (Diff(b[size_t(y + kDy[i]) * pitch + size_t(2 * (x + kDx[i]))], uint8_t(centre)) > 2) {
      return false;
    }
  }
  return true;
}

// Grades the pairs of the field lines from yBegin to yEnd, then raises flat pairs inside coarse
// motion to class 2. yBegin must have the given parity, because a line's row in cls is (y -
// parity) / 2.
void ClassifyPairMotion(const MotionAnalysis& m, const uint8_t* a, const uint8_t* b, int32_t parity,
                        int32_t yBegin, int32_t yEnd, uint8_t* cls) {
  const DeinterlaceKernels& k = DeinterlaceRoutines();
  const int32_t pairs = (m.width + 1) / 2;
  const uint32_t stride = m.CoarseStride();
  for (int32_t y = yBegin; y < yEnd; y += 2) {
    const uint8_t* la = a + size_t(y) * m.pitch;
    const uint8_t* lb = b + size_t(y) * m.pitch;
    // The flatness test needs two field lines above and below.
    const bool rowInside = y >= 3 && y <= m.height - 3;
    const uint8_t* coarse = m.coarse.data() + size_t(y) * stride;
    uint8_t* row = cls + size_t((y - parity) / 2) * pairs;
    // Whole pairs first, in one pass over the line's bytes.
    const int32_t whole = m.width / 2;
    k.pairClasses(la, lb, whole, row);
    // A pair at either side has one sample for the flatness test.
    auto edgePair = [&](int32_t i) {
      // The range leaves out samples 0 and width - 1, which lack a neighbour, so pair 0 is judged
      // by sample 1 alone.
      for (int32_t x = std::max(1, 2 * i); x < std::min(2 * i + 2, m.width - 1); ++x) {
        if (FlatInField(b, m.pitch, x, y)) {
          row[i] = 2;
          return;
        }
      }
    };
    // Pairs whose two samples both have neighbours either side.
    const int32_t inner = (m.width - 3) / 2 + 1;
    if (rowInside) {
      // Joins neighbouring moving groups into one stretch, so the kernel is called once per
      // stretch and not once per group.
      for (int32_t g = 0; g < int32_t(stride); ++g) {
        if (coarse[g] == 0) continue;
        int32_t e = g + 1;
        while (e < int32_t(stride) && coarse[e] != 0) ++e;
        // A group of eight samples is four pairs. The kernel reads one sample beyond each pair, so
        // it gets pairs 1 to inner - 1 only: at width 8 inner is 3, and pairs 0 and 3 go to
        // edgePair.
        const int32_t p0 = 4 * g, p1 = std::min(4 * e, whole);
        const int32_t i0 = std::max(p0, 1), i1 = std::min(p1, inner);
        if (p0 == 0 && p1 > 0) edgePair(0);
        if (i1 > i0) k.flatPairs(lb + 4 * size_t(i0), m.pitch, i1 - i0, row + i0);
        for (int32_t i = std::max(i0, i1); i < p1; ++i) edgePair(i);
        // Group e is still or past the end, so the loop's own increment may step over it.
        g = e;
      }
    }
    // The last sample of an odd width, alone in its pair.
    if (whole < pairs) {
      // This pair has one luma and one chroma byte inside the picture, so it is graded from those
      // two.
      const int32_t x = m.width - 1;
      const int32_t dl = Diff(la[2 * x], lb[2 * x]);
      const int32_t dc = Diff(la[2 * x + 1], lb[2 * x + 1]);
      row[whole] = ClassOf((dl >= kLumaStep) + (dc >= kChromaStep), dl, dc, 1);
    }
  }
}

// The sample-wise counterpart for one whole field, with m.width classes per row. Flat samples are
// raised after the kernel has written the row, since the flatness test keeps the classes it does
// not raise.
void ClassifySampleMotion(const MotionAnalysis& m, const uint8_t* a, const uint8_t* b,
                          int32_t parity, uint8_t* cls) {
  const DeinterlaceKernels& k = DeinterlaceRoutines();
  const uint32_t stride = m.CoarseStride();
  for (int32_t y = parity; y < m.height; y += 2) {
    const uint8_t* la = a + size_t(y) * m.pitch;
    const uint8_t* lb = b + size_t(y) * m.pitch;
    uint8_t* row = cls + size_t((y - parity) / 2) * m.width;
    // Both samples of a pair share its two chroma differences.
    const int32_t whole = m.width / 2;
    k.sampleClasses(la, lb, whole, row);
    const bool rowInside = y >= 3 && y <= m.height - 3;
    const uint8_t* coarse = m.coarse.data() + size_t(y) * stride;
    // The last sample of an odd width has no pair of its own.
    auto lastSample = [&](int32_t x) {
      const int32_t dl = Diff(la[2 * x], lb[2 * x]);
      // At width 9 the last sample is 8 and its pair starts at byte 16, so byte 19 is read
      // although the samples end at 17: the pitch must cover whole pairs.
      const size_t pair = size_t(x / 2) * 4;
      const int32_t du = Diff(la[pair + 1], lb[pair + 1]);
      // Its pair ends in the line's padding.
      const int32_t dv = Diff(la[pair + 3], lb[pair + 3]);
      const int32_t counted = (dl >= kLumaStep) + (du >= kChromaStep) + (dv >= kChromaStep);
      row[x] = ClassOf(counted, dl, std::max(du, dv), 1);
    };
    // The flatness test only inside coarse motion, one sample in from
    // either side (never the last sample); runs of moving groups at once.
    if (rowInside) {
      for (int32_t g = 0; g < int32_t(stride); ++g) {
        if (coarse[g] == 0) continue;
        int32_t e = g + 1;
        while (e < int32_t(stride) && coarse[e] != 0) ++e;
        // Group g starts at sample 8 * g; the limits keep samples 0 and width - 1 out, as their
        // neighbours would lie outside the line.
        const int32_t x0 = std::max(1, 8 * g);
        const int32_t end = std::min(8 * e, m.width - 1);
        if (end > x0) k.flatSamples(lb + 2 * size_t(x0), m.pitch, end - x0, row + x0);
        g = e;
      }
    }
    if (2 * whole < m.width) lastSample(m.width - 1);
  }
}

// Grades one parity's pairs in two halves, spreads the marks by one pair along rows and then one
// row along columns, and writes each pair's mark to both of its samples in m.motion.
void RefineMotionHd(MotionAnalysis& m, const uint8_t* a, const uint8_t* b, int32_t parity,
                    uint8_t* cls, uint8_t* marked) {
  const int32_t pairs = (m.width + 1) / 2;
  const int32_t rows = (m.height - parity + 1) / 2;
  if (rows <= 0) return;
  // The split is made even so that mid keeps the parity: 1080 lines give 540, and parity 1 starts
  // its second half at 541. An odd split would send that half to the other field's lines.
  const int32_t split = (m.height / 2) & ~1;
  const int32_t mid = std::max(parity, split + parity);
  RunSplit(
      gThreads.load(), [&] { ClassifyPairMotion(m, a, b, parity, parity, mid, cls); },
      [&] { ClassifyPairMotion(m, a, b, parity, mid, m.height, cls); });
  // Spreading treats any mark already present as a hit, so marks from an earlier use of the buffer
  // must be cleared first.
  std::memset(marked, 0, size_t(rows) * pairs);
  for (int32_t r = 0; r < rows; ++r) {
    SpreadBoth(cls + size_t(r) * pairs, marked + size_t(r) * pairs, pairs, 1, 1);
  }
  // Runs after the rows, so the marks they gained spread up and down as well.
  DeinterlaceRoutines().spreadColumns(cls, marked, pairs, rows, pairs, 1);
  // Every sample of the parity's rows is written: no clearing first.
  const int32_t whole = m.width / 2;
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* line = m.motion.data() + size_t(parity + 2 * r) * m.width;
    const uint8_t* k = marked + size_t(r) * pairs;
    for (int32_t i = 0; i < whole; ++i) {
      const uint8_t v = k[i] != 0 ? 1 : 0;
      line[2 * i] = v;
      line[2 * i + 1] = v;
    }
    if (whole < pairs) line[2 * whole] = k[whole] != 0 ? 1 : 0;
  }
}

// Closes short gaps along each line but does not widen runs, and does not spread between lines.
void RefineMotionSd(MotionAnalysis& m, const uint8_t* a, const uint8_t* b, int32_t parity,
                    uint8_t* cls, uint8_t* marked) {
  const int32_t rows = (m.height - parity + 1) / 2;
  if (rows <= 0) return;
  ClassifySampleMotion(m, a, b, parity, cls);
  std::memset(marked, 0, size_t(rows) * m.width);
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* c = cls + size_t(r) * m.width;
    uint8_t* k = marked + size_t(r) * m.width;
    BridgeRun(c, k, m.width, 1, 2);
    // The way back picks up class 1 samples that stand before a class 2 one: 1 1 2 marks only the
    // last on the way forward and all three on the way back.
    BridgeRun(c + m.width - 1, k + m.width - 1, m.width, -1, 2);
  }
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* line = m.motion.data() + size_t(parity + 2 * r) * m.width;
    // Marks are 0 or 1 already.
    std::memcpy(line, marked + size_t(r) * m.width, size_t(m.width));
  }
}

}  // namespace

// Sizes the maps for one picture size. scratch gives each parity half of itself, and each half
// holds classes, then marks: 720 by 576 gives quarters of 721 * 578 / 2 = 208369 bytes, where 720
// * 288 = 207360 are needed. alphaMap has room only when alpha is set.
bool MotionAnalysis::Allocate(int32_t w, int32_t h, uint32_t p, bool alpha) {
  width = w;
  height = h;
  pitch = p;
  try {
    motion.assign(size_t(w) * h, 0);
    coarse.assign(size_t(CoarseStride()) * h, 0);
    // Two parities, each a class and a mark per sample of its rows.
    scratch.assign(size_t(w + 1) * size_t(h + 2) * 2, 0);
    if (alpha) alphaMap.assign(size_t(CoarseStride()) * h, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void SetMotionThreads(bool threads) { gThreads = threads; }
bool MotionThreads() { return gThreads.load(); }

void SpreadRun(const uint8_t* cls, uint8_t* marked, int32_t n, int32_t step, int32_t reach) {
  // With reach 2, classes 0 1 2 1 0 0 0 mark entries 2 to 5: the first 1 comes before any hit, the
  // second continues the run, and two more entries follow by reach.
  int32_t t = 2, c = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (c == 0 && t == 2) {
      // Nothing pending: still entries change nothing up to the next hit.
      while (i < n && cls[ptrdiff_t(i) * step] < 2 && marked[ptrdiff_t(i) * step] == 0) ++i;
      if (i == n) break;
    }
    const ptrdiff_t at = ptrdiff_t(i) * step;
    if (cls[at] >= t || marked[at] != 0) {
      marked[at] = 1;
      t = 1;
      c = reach;
    } else if (c > 0) {
      marked[at] = 1;
      c -= 1;
    } else {
      // The threshold rises only here, one entry after the reach is used up, so a class 1 entry
      // right behind the reach still continues the run: 2 0 0 1 with reach 2 is marked throughout.
      t = 2;
    }
  }
}

// Grades the blocks, spreads them by two blocks in each direction and writes the result for every
// picture line. Class and mark maps lie one after the other at the start of scratch.
void AnalyseCoarseMotion(MotionAnalysis& m, const uint8_t* a, const uint8_t* b) {
  const BlockGeometry g = Blocks(m);
  const size_t n = size_t(g.across) * g.down;
  uint8_t* cls = m.scratch.data();
  uint8_t* marked = cls + n;
  // Counted in block rows, so that no block is shared between the two halves.
  const int32_t split = std::min(g.down, (m.height / 2) / g.bh);
  RunSplit(
      gThreads.load(), [&] { ClassifyBlockMotion(m, g, a, b, 0, split, cls); },
      [&] { ClassifyBlockMotion(m, g, a, b, split, g.down, cls); });
  std::memset(marked, 0, n);
  for (int32_t r = 0; r < g.down; ++r) {
    SpreadBoth(cls + size_t(r) * g.across, marked + size_t(r) * g.across, g.across, 1, 2);
  }
  DeinterlaceRoutines().spreadColumns(cls, marked, g.across, g.down, g.across, 2);
  const uint32_t stride = m.CoarseStride();
  const int32_t groups = g.bw / 8;
  for (int32_t r = 0; r < g.down; ++r) {
    for (int32_t y = r * g.bh; y < std::min(m.height, (r + 1) * g.bh); ++y) {
      uint8_t* line = m.coarse.data() + size_t(y) * stride;
      for (int32_t c = 0; c < g.across; ++c) {
        const uint8_t v = marked[size_t(r) * g.across + c] != 0 ? 255 : 0;
        // The second test stops at the line's end: 1300 samples give 82 blocks of two groups, 164
        // in all, but only 163 groups per line.
        for (int32_t k = 0; k < groups && uint32_t(c * groups + k) < stride; ++k) {
          line[c * groups + k] = v;
        }
      }
    }
  }
}

// Refines both fields, each in its own half of scratch and on its own lines of m.motion, so they
// can run side by side. m.coarse is only read.
void RefineMotion(MotionAnalysis& m, const uint8_t* a, const uint8_t* b) {
  const size_t half = m.scratch.size() / 2;
  const size_t quarter = half / 2;
  uint8_t* s0 = m.scratch.data();
  uint8_t* s1 = s0 + half;
  const bool hd = m.height >= kHdLines;
  auto refine = [&](int32_t parity, uint8_t* s) {
    if (hd) {
      RefineMotionHd(m, a, b, parity, s, s + quarter);
    } else {
      RefineMotionSd(m, a, b, parity, s, s + quarter);
    }
  };
  RunSplit(
      gThreads.load(), [&] { refine(0, s0); }, [&] { refine(1, s1); });
}

void AnalyseMotion(MotionAnalysis& m, const uint8_t* a, const uint8_t* b) {
  AnalyseCoarseMotion(m, a, b);
  RefineMotion(m, a, b);
}

// Marks a block as moving as soon as one 16-bit sample differs by more than 40 in its low 13 bits:
// 100 against 140 is still, against 141 moves. Needs an analysis allocated with alpha.
void DetectAlphaMotion(MotionAnalysis& m, const uint8_t* a, const uint8_t* b) {
  const int32_t bw = m.height >= kHdLines ? 16 : 8;
  const int32_t bh = m.height >= kHdLines ? 4 : 2;
  const uint32_t stride = m.CoarseStride();
  for (int32_t y0 = 0; y0 < m.height; y0 += bh) {
    const int32_t y1 = std::min(m.height, y0 + bh);
    for (int32_t x0 = 0; x0 < m.width; x0 += bw) {
      const int32_t x1 = std::min(m.width, x0 + bw);
      bool moving = false;
      for (int32_t y = y0; y < y1 && !moving; ++y) {
        for (int32_t x = x0; x < x1; ++x) {
          uint16_t va, vb;
          // Copied bytewise, so the planes need no 16-bit alignment.
          std::memcpy(&va, a + size_t(y) * m.pitch + 2 * size_t(x), 2);
          std::memcpy(&vb, b + size_t(y) * m.pitch + 2 * size_t(x), 2);
          if (std::abs(int32_t(va & 0x1FFF) - int32_t(vb & 0x1FFF)) > 40) {
            moving = true;
            break;
          }
        }
      }
      for (int32_t y = y0; y < y1; ++y) {
        // Rounds the end up so that a cut block keeps its last group: samples 16 to 19 of a
        // 20-sample line fill group 2.
        for (int32_t g = x0 / 8; g < (x1 + 7) / 8 && uint32_t(g) < stride; ++g) {
          m.alphaMap[size_t(y) * stride + g] = moving ? 255 : 0;
        }
      }
    }
  }
}
