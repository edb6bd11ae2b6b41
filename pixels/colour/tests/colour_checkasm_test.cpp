// Every SIMD member of the colour tables against the plain member of its
// slot, on the same random pictures: every output byte, every gap between
// rows and the guard bytes around the output must agree, and the gaps and
// guards must be left as they were. Each source also ends exactly at an
// inaccessible page and starts right after one, so that any read past the
// row that lies highest in memory faults in every build.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "colour_walk.h"
#include "members.h"

namespace {

using namespace colour_test;
using colour::ColourTable;

constexpr size_t kGuard = 32;
constexpr uint8_t kGuardByte = 0xA5;

// The returned count says how many of the five slots were filled; only those are copied.
std::vector<plat::CpuLevel> levels() {
  plat::CpuLevel l[5];
  const int n = plat::availableCpuLevels(l);
  return std::vector<plat::CpuLevel>(l, l + n);
}

// Memory between two inaccessible pages.
class FencedArea {
 public:
  // Reserves everything without access and then opens only the middle, so the first and last page
  // stay as fences. The size is rounded up to whole pages: with 4096-byte pages, 80896 bytes
  // become 20 pages, and 22 are mapped.
  explicit FencedArea(size_t bytes) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    size_ = (bytes + page - 1) / page * page;
    total_ = size_ + 2 * page;
    void* m = mmap(nullptr, total_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // A failed mapping leaves both pointers null. A failed mprotect leaves only data_ null, so
    // ok() reports false while the destructor still unmaps the reservation.
    if (m == MAP_FAILED) return;
    base_ = static_cast<uint8_t*>(m);
    if (mprotect(base_ + page, size_, PROT_READ | PROT_WRITE) != 0) return;
    data_ = base_ + page;
  }
  ~FencedArea() {
    if (base_) munmap(base_, total_);
  }
  // A copy would unmap the same pages a second time.
  FencedArea(const FencedArea&) = delete;
  FencedArea& operator=(const FencedArea&) = delete;
  bool ok() const { return data_ != nullptr; }
  // `bytes` at the start of the area (right after the lower fence) or at its
  // end (right before the upper fence).
  uint8_t* place(size_t bytes, bool atEnd) { return atEnd ? data_ + size_ - bytes : data_; }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t size_ = 0, total_ = 0;
};

// The memory that a picture's rows cover, and where its first row starts.
struct Span {
  size_t bytes, first;
};
// The last row has no gap after it, so it counts with its bare length. With a negative pitch the
// first row is the highest in memory: three rows of 12 bytes with skip -29 have pitch -17, cover 2
// * 17 + 12 = 46 bytes and start at byte 34. The height must be at least 1, because height - 1 is
// unsigned.
Span spanOf(uint32_t height, size_t rowBytes, int32_t skip) {
  const ptrdiff_t pitch = ptrdiff_t(rowBytes) + skip;
  const size_t step = size_t(pitch < 0 ? -pitch : pitch);
  return {(height - 1) * step + rowBytes, pitch < 0 ? (height - 1) * step : 0};
}

struct Geometry {
  uint32_t width, height;
  // Bytes from the end of one row to the start of the next, negative for bottom-up pictures.
  // alphaSkip has an effect only where there is a separate alpha plane.
  int32_t srcSkip, dstSkip, alphaSkip;
};

// A skip of each kind: packed rows, a gap, bottom-up packed rows (pitch minus
// the row), bottom-up with a gap.
int32_t skipOf(int kind, size_t rowBytes, int gap) {
  // The skip is added to the row length to give the pitch, so -2 * row turns the pitch into -row.
  // For a row of 12 bytes and a gap of 5, the kinds 0 to 3 give skips 0, 5, -24 and -29, and
  // pitches 12, 17, -12 and -17.
  const int32_t row = int32_t(rowBytes);
  switch (kind) {
    case 0:
      return 0;
    case 1:
      return gap;
    case 2:
      return -2 * row;
    default:
      return -2 * row - gap;
  }
}

// Destination with guard bytes; the picture's rows start at first().
struct Output {
  std::vector<uint8_t> mem;
  size_t offset;
  Span span;
  // Callers pass a misalign of 0 to 15, and the 16 spare bytes keep at least kGuard bytes behind
  // the picture even then. Outputs built from the same span and misalign have the same layout, so
  // their whole mem vectors can be compared directly.
  Output(Span s, size_t misalign)
      : mem(s.bytes + 2 * kGuard + 16, kGuardByte), offset(kGuard + misalign), span(s) {}
  uint8_t* first() { return mem.data() + offset + span.first; }
};

// Every byte of out outside the picture's rows still holds the guard byte.
::testing::AssertionResult untouchedOutside(const Output& out, uint32_t height, size_t rowBytes,
                                            int32_t skip) {
  // Marks the bytes that belong to rows and then checks the others, which covers guards and gaps
  // in one pass. The tests call it only on the plain member's output: the SIMD outputs must equal
  // that one in every byte, so the result carries over to them.
  std::vector<bool> inRow(out.mem.size());
  const ptrdiff_t pitch = ptrdiff_t(rowBytes) + skip;
  for (uint32_t r = 0; r < height; ++r) {
    // Signed arithmetic, because the pitch is negative for bottom-up pictures.
    const ptrdiff_t start = ptrdiff_t(out.offset + out.span.first) + ptrdiff_t(r) * pitch;
    for (size_t i = 0; i < rowBytes; ++i) inRow[size_t(start) + i] = true;
  }
  for (size_t i = 0; i < out.mem.size(); ++i)
    if (!inRow[i] && out.mem[i] != kGuardByte)
      return ::testing::AssertionFailure() << "byte " << i << " outside the rows was written";
  return ::testing::AssertionSuccess();
}

// A random source in a fenced area, placed at its end or its start.
struct Source {
  FencedArea area;
  // The master copy of the picture. It lives outside the fenced area so that both placements
  // receive the same content, and tests may change it between fill() and first().
  std::vector<uint8_t> bytes;
  Span span{};
  explicit Source(size_t capacity) : area(capacity) {}
  void fill(std::mt19937& rng, Span s) {
    span = s;
    bytes.resize(s.bytes);
    for (auto& b : bytes) b = uint8_t(rng());
  }
  // Copies the picture into its placement on each call and returns the address of its first row,
  // which for a bottom-up picture is not the lowest address. fill() must have run before, with a
  // span that fits the capacity.
  const uint8_t* first(bool atEnd) {
    uint8_t* p = area.place(span.bytes, atEnd);
    std::memcpy(p, bytes.data(), span.bytes);
    return p + span.first;
  }
};

// A destination in a fenced area, placed at its end or its start and filled
// with the guard byte: a store past either end of the picture faults.
struct FencedOutput {
  FencedArea area;
  Span span{};
  // Lowest byte of the current placement, which is the address that sameAs() compares from,
  // whereas first() returns the start of the first row.
  uint8_t* at = nullptr;
  explicit FencedOutput(size_t capacity) : area(capacity) {}
  // Refills the span with the guard byte each time, so nothing left by an earlier run can pass for
  // output of the current one.
  uint8_t* first(Span s, bool atEnd) {
    span = s;
    at = area.place(s.bytes, atEnd);
    std::memset(at, kGuardByte, s.bytes);
    return at + s.first;
  }
  // Equals the picture's span (rows and gaps) of a guarded output.
  bool sameAs(const Output& out) const {
    // The gaps of both outputs start out with the same guard byte, so a store into a gap also
    // makes them differ.
    return std::memcmp(at, out.mem.data() + out.offset, span.bytes) == 0;
  }
};

// The run from 1 to 33 meets many lengths of leftover pixels after whole vector steps; 64 and 1920
// add longer rows. 4:2:2 pictures take even widths only, because two pixels share one chroma
// sample.
std::vector<uint32_t> widths(bool pairs) {
  std::vector<uint32_t> w;
  for (uint32_t x = 1; x <= 33; ++x)
    if (!pairs || x % 2 == 0) w.push_back(x);
  w.push_back(64);
  w.push_back(1920);
  return w;
}
std::vector<uint32_t> heights(uint32_t width) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers make the widest rows slow; two heights still cover the
  // first, inner and last rows.
  if (width > 64) return {1, 3};
#endif
  (void)width;
  return {1, 2, 3, 4, 5};
}

// Under the sanitizers a member whose body was already swept through every
// width runs a few widths only: the members of a body differ only in the
// coefficients they pass.
std::vector<uint32_t> widthsOfMember(bool pairs, bool bodySwept) {
#if defined(__SANITIZE_ADDRESS__)
  if (bodySwept) return pairs ? std::vector<uint32_t>{2, 6, 64} : std::vector<uint32_t>{1, 7, 64};
#endif
  (void)bodySwept;
  return widths(pairs);
}

// A member that a lower level already brought in is compared once.
template <typename Fn>
bool firstSeen(std::set<std::pair<const void*, const void*>>& seen, Fn fn,
               const void* coefs = nullptr) {
  // insert() reports true only for a new pair, so asking also records the member. The same
  // function with other coefficients counts as new; callers that loop over the coefficient sets
  // themselves leave coefs null and get one entry per function.
  return seen.insert({reinterpret_cast<const void*>(fn), coefs}).second;
}

// Room for five rows of 1920 four-byte pixels at twice their length, plus 4096 bytes. The largest
// source, with gaps of 7 bytes, needs 4 * 7687 + 7680 = 38428.
constexpr size_t kCapacity = 1920 * 4 * 2 * 5 + 4096;

TEST(ColourCheckasm, Rgb24ToYuv) {
  const ColourTable& plain = plainTable();
  // The fixed seed makes the pictures and geometries repeat from run to run on the same machine.
  std::mt19937 rng(21);
  Source src(kCapacity);
  ASSERT_TRUE(src.area.ok());
  int compared = 0;
  std::set<std::pair<const void*, const void*>> seen;
  for (plat::CpuLevel level : levels()) {
    ColourTable t;
    colour::colourInit(level, &t);
    for (YuvLayout dst : kRgb24Targets) {
      const colour::Rgb24Slot slot = colour::rgb24Slot(dst);
      // A slot that still holds the plain function has nothing to be compared with. The test for
      // that comes first, so plain functions never enter the set.
      if (t.rgb24[slot] == plain.rgb24[slot] || !firstSeen(seen, t.rgb24[slot])) continue;
      ++compared;
      const bool pairs = dst == YuvLayout::YUYV;
      const size_t outBytes = pairs ? 2 : 4;
      const colour::Sides sides = pairs ? colour::Sides::Has422 : colour::Sides::All444;
      for (CoefSet set : kSets)
        for (RgbLayout layout : kRgb24)
          for (uint32_t width : widths(pairs))
            for (uint32_t height : heights(width))
              for (int kind = 0; kind < 4; ++kind) {
                const colour::Rgb24Member m = colour::rgb24Member(layout, dst, set);
                const uint8_t alpha = uint8_t(rng());
                // The destination kind is shifted by the width, so the pairing of source and
                // destination skips changes from one width to another. The braces evaluate their
                // entries from left to right, which keeps the order of the random draws fixed.
                const Geometry g{width, height, skipOf(kind, 3 * width, 1 + int(rng() % 7)),
                                 skipOf((kind + width) % 4, outBytes * width, 1 + int(rng() % 5)),
                                 0};
                const size_t misalign = rng() % 16;
                src.fill(rng, spanOf(height, 3 * width, g.srcSkip));
                const Span dspan = spanOf(height, outBytes * width, g.dstSkip);
                // a takes the plain result, b the SIMD result with the source against the upper
                // fence, and c the SIMD result with the source against the lower one.
                Output a(dspan, misalign), b(dspan, misalign), c(dspan, misalign);
                // Both tables go through the same row walk with the same slot, coefficients and
                // alpha, so a difference in output can only come from the member.
                auto run = [&](const ColourTable& table, const uint8_t* in, Output& out) {
                  return colour::walkRows(
                      sides, width, height,
                      [&](const uint8_t* s, uint8_t* d) {
                        table.rgb24[m.slot](s, d, width, *m.k, alpha);
                      },
                      colour::plane(in, width, 3, g.srcSkip),
                      colour::plane(out.first(), width, uint32_t(outBytes), g.dstSkip));
                };
                ASSERT_EQ(0, run(plain, src.first(true), a));
                ASSERT_EQ(0, run(t, src.first(true), b));
                ASSERT_EQ(0, run(t, src.first(false), c));
                const std::string what = memberName(rgbName(layout), yuvName(dst), set) + " " +
                                         plat::cpuLevelName(level) + " " + std::to_string(width) +
                                         "x" + std::to_string(height) + " skips " +
                                         std::to_string(g.srcSkip) + ", " +
                                         std::to_string(g.dstSkip);
                // Must pass before the comparisons mean anything for the guards: it shows that a
                // left them alone, and equality then shows it for b and c.
                ASSERT_TRUE(untouchedOutside(a, height, outBytes * width, g.dstSkip)) << what;
                ASSERT_EQ(a.mem, b.mem) << what;
                ASSERT_EQ(a.mem, c.mem) << what;
              }
    }
  }
  // Reports a skip, so that a machine without any SIMD member does not look like one where they
  // were all compared.
  if (compared == 0) GTEST_SKIP() << "no member differs from the plain one on this machine";
}

TEST(ColourCheckasm, YuvToRgba) {
  const ColourTable& plain = plainTable();
  std::mt19937 rng(22);
  Source src(kCapacity), alphaSrc(kCapacity);
  ASSERT_TRUE(src.area.ok() && alphaSrc.area.ok());
  int compared = 0;
  std::set<std::pair<const void*, const void*>> seen;
  for (plat::CpuLevel level : levels()) {
    ColourTable t;
    colour::colourInit(level, &t);
    for (YuvLayout from : kYuv)
      for (RgbLayout dst : kRgba)
        for (CoefSet set : kSets) {
          // The member brings both the slot and its coefficients. Several combinations may share a
          // function, so the coefficients are part of the key for firstSeen.
          const colour::YuvRgbaMember m = colour::yuvRgbaMember(from, dst, set);
          if (t.yuvRgba[m.slot] == plain.yuvRgba[m.slot] ||
              !firstSeen(seen, t.yuvRgba[m.slot], m.k))
            continue;
          ++compared;
          const bool pairs = colour::is422(from);
          const bool plane = from == YuvLayout::YUYVA;
          const size_t inBytes = colour::yuvPixelBytes(from);
          const colour::Sides sides = pairs ? colour::Sides::Has422 : colour::Sides::All444;
          for (uint32_t width : widths(pairs))
            for (uint32_t height : heights(width))
              for (int kind = 0; kind < 4; ++kind) {
                const uint8_t fill = uint8_t(rng());
                // Half the width shifts the destination kind. With even widths only, the width
                // itself would shift it by 0 or 2; width / 2 gives 1, 2, 3 and 0 for widths 2, 4,
                // 6 and 8. Row length and gap of the alpha plane are both even, so its 16-bit
                // words start at even addresses.
                const Geometry g{width, height, skipOf(kind, inBytes * width, 1 + int(rng() % 7)),
                                 skipOf((kind + width / 2) % 4, 4 * width, 1 + int(rng() % 5)),
                                 skipOf((kind + 1) % 4, 2 * width, 2 * int(1 + rng() % 3))};
                const size_t misalign = rng() % 16;
                src.fill(rng, spanOf(height, inBytes * width, g.srcSkip));
                if (plane) {
                  alphaSrc.fill(rng, spanOf(height, 2 * width, g.alphaSkip));
                  // Plane words at the corners of the scale: 4096 and above read as opaque.
                  const uint16_t corners[] = {0, 2056, 4095, 4096, 4097, 65535};
                  // Written over the random bytes before first() copies them. A small plane takes
                  // only the corners that fit: 4 bytes hold 0 and 2056.
                  for (size_t i = 0; i < 6 && 2 * i + 1 < alphaSrc.bytes.size(); ++i)
                    std::memcpy(&alphaSrc.bytes[2 * i], &corners[i], 2);
                }
                const Span dspan = spanOf(height, 4 * width, g.dstSkip);
                Output a(dspan, misalign), b(dspan, misalign), c(dspan, misalign);
                auto run = [&](const ColourTable& table, bool atEnd, Output& out) {
                  const uint8_t* in = src.first(atEnd);
                  // Without a plane the pointer is null and its pixel size and skip are 0. With
                  // one, it is placed at the same end as the picture, so overreads of both inputs
                  // are caught in the same run.
                  const uint8_t* alpha = plane ? alphaSrc.first(atEnd) : nullptr;
                  auto row = [&](const uint8_t* s, const uint8_t* al, uint8_t* d) {
                    table.yuvRgba[m.slot](s, al, d, width, *m.k, fill);
                  };
                  return colour::walkRows(
                      sides, width, height, row,
                      colour::plane(in, width, uint32_t(inBytes), g.srcSkip),
                      colour::plane(alpha, width, plane ? 2 : 0, plane ? g.alphaSkip : 0),
                      colour::plane(out.first(), width, 4, g.dstSkip));
                };
                ASSERT_EQ(0, run(plain, true, a));
                ASSERT_EQ(0, run(t, true, b));
                ASSERT_EQ(0, run(t, false, c));
                const std::string what =
                    memberName(yuvName(from), rgbName(dst), set) + " " + plat::cpuLevelName(level) +
                    " " + std::to_string(width) + "x" + std::to_string(height) + " skips " +
                    std::to_string(g.srcSkip) + ", " + std::to_string(g.dstSkip);
                ASSERT_TRUE(untouchedOutside(a, height, 4 * width, g.dstSkip)) << what;
                ASSERT_EQ(a.mem, b.mem) << what;
                ASSERT_EQ(a.mem, c.mem) << what;
              }
        }
  }
  if (compared == 0) GTEST_SKIP() << "no member differs from the plain one on this machine";
}

}  // namespace

namespace {

TEST(ColourCheckasm, RgbaToYuv) {
  const ColourTable& plain = plainTable();
  std::mt19937 rng(23);
  Source src(kCapacity);
  FencedOutput fenced(kCapacity), fencedAlpha(kCapacity);
  ASSERT_TRUE(src.area.ok() && fenced.area.ok() && fencedAlpha.area.ok());
  int compared = 0;
  std::set<std::pair<const void*, const void*>> seen;
  // Keyed by function alone, unlike seen, which also holds the coefficients. It tells a new body
  // from one that returns with other factors.
  std::set<const void*> swept;
  for (plat::CpuLevel level : levels()) {
    ColourTable t;
    colour::colourInit(level, &t);
    for (Matte matte : kMattes)
      for (RgbLayout layout : kRgba)
        for (YuvLayout dst : kYuv)
          for (CoefSet set : kSets) {
            const colour::RgbaMember m = colour::rgbaMember(layout, matte, dst, set);
            if (t.rgba[m.slot] == plain.rgba[m.slot] || !firstSeen(seen, t.rgba[m.slot], m.k))
              continue;
            ++compared;
            const bool pairs = colour::is422(dst);
            const bool plane = dst == YuvLayout::YUYVA;
            const size_t outBytes = colour::yuvPixelBytes(dst);
            const int alphaAt = colour::rgbBytes(layout).a;
            const colour::Sides sides = pairs ? colour::Sides::Has422 : colour::Sides::All444;
            // True from the second time a function turns up. Only the sanitizer build shortens the
            // list of widths for it.
            const bool bodySwept =
                !swept.insert(reinterpret_cast<const void*>(t.rgba[m.slot])).second;
            for (uint32_t width : widthsOfMember(pairs, bodySwept))
              for (uint32_t height : heights(width))
                for (int kind = 0; kind < 4; ++kind) {
                  const Geometry g{
                      width, height, skipOf(kind, 4 * width, 1 + int(rng() % 7)),
                      skipOf((kind + width / 2) % 4, outBytes * width, 1 + int(rng() % 5)),
                      skipOf((kind + 1) % 4, 2 * width, 1 + int(rng() % 3))};
                  const size_t misalign = rng() % 16;
                  src.fill(rng, spanOf(height, 4 * width, g.srcSkip));
                  // Runs of transparent pixels, so that whole steps of them occur,
                  // and the alphas that bound the factor.
                  const uint8_t edges[] = {0, 1, 2, 254, 255};
                  for (size_t p = 0; 4 * p + 3 < src.bytes.size(); ++p) {
                    // In packed rows, pixels 4 to 7, 16 to 19 and so on become transparent: four
                    // out of every twelve. The next line then overwrites about one alpha in eight
                    // with a boundary value, also inside those runs, so steps that are only partly
                    // transparent occur as well.
                    if ((p / 4) % 3 == 1) src.bytes[4 * p + alphaAt] = 0;
                    if (rng() % 8 == 0) src.bytes[4 * p + alphaAt] = edges[rng() % 5];
                  }
                  const Span dspan = spanOf(height, outBytes * width, g.dstSkip);
                  const Span aspan = spanOf(height, 2 * width, g.alphaSkip);
                  Output a(dspan, misalign), b(dspan, misalign), c(dspan, misalign);
                  // The alpha plane has its own guarded outputs, with a span of 2 bytes per pixel;
                  // they are used only when the target has a plane.
                  Output aa(aspan, misalign), ba(aspan, misalign), ca(aspan, misalign);
                  // Takes bare pointers instead of an Output, so that the fenced destinations
                  // below can use the same walk.
                  auto run = [&](const ColourTable& table, bool atEnd, uint8_t* out,
                                 uint8_t* alphaOut) {
                    auto row = [&](const uint8_t* s, uint8_t* d, uint8_t* al) {
                      table.rgba[m.slot](s, d, al, width, *m.k);
                    };
                    return colour::walkRows(
                        sides, width, height, row,
                        colour::plane(src.first(atEnd), width, 4, g.srcSkip),
                        colour::plane(out, width, uint32_t(outBytes), g.dstSkip),
                        colour::plane(alphaOut, width, plane ? 2 : 0, plane ? g.alphaSkip : 0));
                  };
                  ASSERT_EQ(0, run(plain, true, a.first(), plane ? aa.first() : nullptr));
                  ASSERT_EQ(0, run(t, true, b.first(), plane ? ba.first() : nullptr));
                  ASSERT_EQ(0, run(t, false, c.first(), plane ? ca.first() : nullptr));
                  const std::string what =
                      memberName(layout, matte, dst, set) + " " + plat::cpuLevelName(level) + " " +
                      std::to_string(width) + "x" + std::to_string(height) + " skips " +
                      std::to_string(g.srcSkip) + ", " + std::to_string(g.dstSkip) + ", " +
                      std::to_string(g.alphaSkip);
                  ASSERT_TRUE(untouchedOutside(a, height, outBytes * width, g.dstSkip)) << what;
                  ASSERT_EQ(a.mem, b.mem) << what;
                  ASSERT_EQ(a.mem, c.mem) << what;
                  if (plane) {
                    ASSERT_TRUE(untouchedOutside(aa, height, 2 * width, g.alphaSkip)) << what;
                    ASSERT_EQ(aa.mem, ba.mem) << what;
                    ASSERT_EQ(aa.mem, ca.mem) << what;
                  }
                  // Destinations against inaccessible pages, at either end.
                  for (bool atEnd : {true, false}) {
                    // The picture and its alpha plane go to opposite ends, and the second round
                    // swaps them, so two runs press both destinations against both fences. The
                    // source moves with the picture.
                    ASSERT_EQ(0, run(t, atEnd, fenced.first(dspan, atEnd),
                                     plane ? fencedAlpha.first(aspan, !atEnd) : nullptr));
                    // a came from the plain member, so this checks the values and the gaps as well
                    // as the absence of a fault.
                    ASSERT_TRUE(fenced.sameAs(a)) << what << " fenced";
                    if (plane) {
                      ASSERT_TRUE(fencedAlpha.sameAs(aa)) << what << " fenced plane";
                    }
                  }
                }
          }
  }
  if (compared == 0) GTEST_SKIP() << "no member differs from the plain one on this machine";
}

TEST(ColourCheckasm, YuvToRgb24) {
  const ColourTable& plain = plainTable();
  std::mt19937 rng(24);
  Source src(kCapacity);
  FencedOutput fenced(kCapacity);
  ASSERT_TRUE(src.area.ok() && fenced.area.ok());
  int compared = 0;
  std::set<std::pair<const void*, const void*>> seen;
  for (plat::CpuLevel level : levels()) {
    ColourTable t;
    colour::colourInit(level, &t);
    for (YuvLayout from : kRgb24Sources)
      for (RgbLayout dst : kRgb24)
        for (CoefSet set : kSets) {
          const colour::YuvRgb24Member m = colour::yuvRgb24Member(from, dst, set);
          if (t.yuvRgb24[m.slot] == plain.yuvRgb24[m.slot] ||
              !firstSeen(seen, t.yuvRgb24[m.slot], m.k))
            continue;
          ++compared;
          const bool pairs = colour::is422(from);
          const size_t inBytes = colour::yuvPixelBytes(from);
          const colour::Sides sides = pairs ? colour::Sides::Has422 : colour::Sides::All444;
          for (uint32_t width : widths(pairs))
            for (uint32_t height : heights(width))
              for (int kind = 0; kind < 4; ++kind) {
                // Kind 2 of the destination: rows of exactly 3 x width bytes walked upwards.
                const Geometry g{
                    width, height,
                    skipOf((kind + width / 2) % 4, inBytes * width, 1 + int(rng() % 7)),
                    skipOf(kind, 3 * width, 1 + int(rng() % 5)), 0};
                const size_t misalign = rng() % 16;
                src.fill(rng, spanOf(height, inBytes * width, g.srcSkip));
                const Span dspan = spanOf(height, 3 * width, g.dstSkip);
                Output a(dspan, misalign), b(dspan, misalign), c(dspan, misalign);
                auto run = [&](const ColourTable& table, bool atEnd, uint8_t* out) {
                  return colour::walkRows(
                      sides, width, height,
                      [&](const uint8_t* s, uint8_t* d) {
                        table.yuvRgb24[m.slot](s, d, width, *m.k);
                      },
                      colour::plane(src.first(atEnd), width, uint32_t(inBytes), g.srcSkip),
                      colour::plane(out, width, 3, g.dstSkip));
                };
                ASSERT_EQ(0, run(plain, true, a.first()));
                ASSERT_EQ(0, run(t, true, b.first()));
                ASSERT_EQ(0, run(t, false, c.first()));
                const std::string what =
                    memberName(yuvName(from), rgbName(dst), set) + " " + plat::cpuLevelName(level) +
                    " " + std::to_string(width) + "x" + std::to_string(height) + " skips " +
                    std::to_string(g.srcSkip) + ", " + std::to_string(g.dstSkip);
                ASSERT_TRUE(untouchedOutside(a, height, 3 * width, g.dstSkip)) << what;
                ASSERT_EQ(a.mem, b.mem) << what;
                ASSERT_EQ(a.mem, c.mem) << what;
                for (bool atEnd : {true, false}) {
                  // The source sits at the end opposite to the destination, so the two rounds
                  // cover both ends of each.
                  ASSERT_EQ(0, run(t, !atEnd, fenced.first(dspan, atEnd)));
                  ASSERT_TRUE(fenced.sameAs(a)) << what << " fenced";
                }
              }
        }
  }
  if (compared == 0) GTEST_SKIP() << "no member differs from the plain one on this machine";
}

}  // namespace
