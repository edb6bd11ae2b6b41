// The deliverable as a caller sees it: every member name resolves from
// pixconv.so and nothing else is exported; rejected calls touch no memory;
// width 1, the alpha fill's low byte and bottom-up rows.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "members.h"
#include "pixconv.h"

namespace {

using namespace colour_test;

// Checks the built module from two sides. The symbol test builds the expected export names from
// the layout tables in members.h, then compares them with what dlsym finds and with the dynamic
// symbol table parsed straight from the file. The remaining tests run conversions, either through
// call(), which gives one export of each kind a common signature, or by naming an export directly.
// They judge the results by return code, inaccessible pages, 0xEE guard bytes, hand-written pixels
// or a second conversion of the same data.
const std::string kModule = std::string(HDTK_BINARY_DIR) + "/bin/pixconv.so";

// Being a set, it collapses duplicates, so two combinations that produced one name would show up
// as a count that is too low.
std::set<std::string> memberNames() {
  std::set<std::string> names;
  for (CoefSet s : kSets) {
    for (RgbLayout from : kRgb24)
      for (YuvLayout to : kRgb24Targets) names.insert(memberName(rgbName(from), yuvName(to), s));
    for (YuvLayout from : kYuv)
      for (RgbLayout to : kRgba) names.insert(memberName(yuvName(from), rgbName(to), s));
    for (RgbLayout from : kRgba)
      for (Matte matte : kMattes)
        for (YuvLayout to : kYuv) names.insert(memberName(from, matte, to, s));
    for (YuvLayout from : kRgb24Sources)
      for (RgbLayout to : kRgb24) names.insert(memberName(yuvName(from), rgbName(to), s));
  }
  return names;
}

// The defined global and weak symbols of an ELF shared object's dynamic table.
std::set<std::string> exportedSymbols(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(f)), {});
  std::set<std::string> names;
  // A file that could not be opened reads as empty and ends here, so the caller's comparison fails
  // instead of the header being copied from too few bytes.
  if (file.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr eh;
  // Headers and symbols are copied out with memcpy because offsets into a char buffer promise no
  // alignment for the ELF structs.
  std::memcpy(&eh, file.data(), sizeof eh);
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  for (size_t i = 0; i < sections.size(); ++i)
    std::memcpy(&sections[i], file.data() + eh.e_shoff + i * eh.e_shentsize, sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& sh : sections) {
    if (sh.sh_type != SHT_DYNSYM) continue;
    // For a symbol table section, sh_link is the index of the string table that its st_name
    // offsets point into.
    const char* strings = file.data() + sections[sh.sh_link].sh_offset;
    for (size_t off = 0; off + sizeof(Elf64_Sym) <= sh.sh_size; off += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, file.data() + sh.sh_offset + off, sizeof sym);
      const int bind = ELF64_ST_BIND(sym.st_info);
      // Undefined entries are imports and local ones cannot be linked against, so neither counts
      // as an export. The reserved first entry is undefined and drops out here too.
      if (sym.st_shndx != SHN_UNDEF && (bind == STB_GLOBAL || bind == STB_WEAK))
        names.insert(strings + sym.st_name);
    }
  }
  return names;
}

TEST(PixconvExports, EveryMemberResolvesAndNothingElseIsExported) {
  // RTLD_NOW makes an unresolved reference fail the load here rather than at a later call.
  void* module = dlopen(kModule.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, module) << dlerror();
  const std::set<std::string> names = memberNames();
  // Pins the count separately from the tables, so an entry lost from members.h fails here by
  // number.
  EXPECT_EQ(304u, names.size());
  for (const std::string& name : names) EXPECT_NE(nullptr, dlsym(module, name.c_str())) << name;
  dlclose(module);
  // dlsym on a handle also searches the module's dependencies. Comparing with the file's own table
  // proves that the module itself defines each name, and it catches extra exports as well.
  EXPECT_EQ(names, exportedSymbols(kModule));
}

// Two inaccessible pages: a rejected call that read or wrote anything faults.
struct Untouchable {
  uint8_t* p;
  Untouchable()
      : p(static_cast<uint8_t*>(mmap(nullptr, 2 * size_t(sysconf(_SC_PAGESIZE)), PROT_NONE,
                                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {}
  ~Untouchable() { munmap(p, 2 * size_t(sysconf(_SC_PAGESIZE))); }
};

// A kind names the family of input and output. The channel order and coefficient set are fixed in
// call(), so Rgb24ToYuyv, for example, runs the BGR24 export.
enum class Kind {
  Rgb24ToYuyv,
  Rgb24ToVuya,
  YuyvToRgba,
  YuyvaToRgba,
  AyuvToRgba,
  RgbaToYuyv,
  RgbaToYuyva,
  RgbaToAyuv,
  MatteToYuyv,
  MatteToYuyva,
  MatteToVuya,
  YuyvToRgb24,
  VuyaToRgb24,
};

// All skips are 0, so rows follow each other without gaps. The YUYVA kinds receive one pointer for
// both the picture and its alpha plane, which suits checks of return codes and written extent but
// not of pixel values.
opResult call(Kind kind, const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
  switch (kind) {
    case Kind::Rgb24ToYuyv:
      return opBGR24_YUYV_601S_SSE(src, dst, width, height, 0, 0);
    case Kind::Rgb24ToVuya:
      return opRGB24_VUYA_709NS_SSE(src, 255, dst, width, height, 0, 0);
    case Kind::YuyvToRgba:
      return opYUYV_ARGB_601NS_SSE(src, 255, dst, width, height, 0, 0);
    case Kind::YuyvaToRgba:
      return opYUYVA_RGBA_709S_SSE(src, src, dst, width, height, 0, 0, 0);
    case Kind::AyuvToRgba:
      return opAYUV_BGRA_709S_SSE(src, dst, width, height, 0, 0);
    case Kind::RgbaToYuyv:
      return opRGBA_YUYV_601S_SSE(src, dst, width, height, 0, 0);
    case Kind::RgbaToYuyva:
      return opARGB_YUYVA_709NS_SSE(src, dst, dst, width, height, 0, 0, 0);
    case Kind::RgbaToAyuv:
      return opBGRA_AYUV_601S_SSE(src, dst, width, height, 0, 0);
    case Kind::MatteToYuyv:
      return opABGR_WhiteMat_YUYV_709S_SSE(src, dst, width, height, 0, 0);
    case Kind::MatteToYuyva:
      return opBGRA_BlackMat_YUYVA_601NS_SSE(src, dst, dst, width, height, 0, 0, 0);
    case Kind::MatteToVuya:
      return opRGBA_BlackMat_VUYA_601S_SSE(src, dst, width, height, 0, 0);
    case Kind::YuyvToRgb24:
      return opYUYV_BGR24_601S_SSE(src, dst, width, height, 0, 0);
    case Kind::VuyaToRgb24:
      return opVUYA_RGB24_709NS_SSE(src, dst, width, height, 0, 0);
  }
  // Every enumerator returns above. 1 is neither the 0 nor the -1 that the tests expect, so a
  // stray value fails them.
  return 1;
}

TEST(PixconvExports, RejectedCallsReadAndWriteNothing) {
  struct Case {
    Kind kind;
    uint32_t width, height;
  };
  // Each kind is tried with a zero width and a zero height. Kinds with a 4:2:2 side also get odd
  // widths, since two pixels share one chroma pair there; the 4:4:4 kinds accept odd widths and so
  // have only the zero cases.
  const Case cases[] = {
      {Kind::Rgb24ToYuyv, 2, 0},  {Kind::Rgb24ToYuyv, 0, 1},    {Kind::Rgb24ToYuyv, 1, 1},
      {Kind::Rgb24ToYuyv, 3, 4},  {Kind::Rgb24ToYuyv, 1921, 2}, {Kind::Rgb24ToVuya, 0, 3},
      {Kind::Rgb24ToVuya, 4, 0},  {Kind::YuyvToRgba, 0, 1},     {Kind::YuyvToRgba, 1, 1},
      {Kind::YuyvToRgba, 3, 2},   {Kind::YuyvToRgba, 2, 0},     {Kind::YuyvaToRgba, 1, 1},
      {Kind::YuyvaToRgba, 3, 1},  {Kind::YuyvaToRgba, 4, 0},    {Kind::AyuvToRgba, 0, 1},
      {Kind::AyuvToRgba, 1, 0},   {Kind::AyuvToRgba, 0, 0},     {Kind::RgbaToYuyv, 0, 1},
      {Kind::RgbaToYuyv, 1, 1},   {Kind::RgbaToYuyv, 3, 2},     {Kind::RgbaToYuyv, 2, 0},
      {Kind::RgbaToYuyva, 0, 1},  {Kind::RgbaToYuyva, 1, 1},    {Kind::RgbaToYuyva, 3, 1},
      {Kind::RgbaToYuyva, 4, 0},  {Kind::RgbaToAyuv, 0, 1},     {Kind::RgbaToAyuv, 1, 0},
      {Kind::MatteToYuyv, 1, 1},  {Kind::MatteToYuyv, 3, 1},    {Kind::MatteToYuyv, 0, 5},
      {Kind::MatteToYuyva, 3, 2}, {Kind::MatteToYuyva, 0, 1},   {Kind::MatteToYuyva, 2, 0},
      {Kind::MatteToVuya, 0, 1},  {Kind::MatteToVuya, 1, 0},    {Kind::YuyvToRgb24, 0, 1},
      {Kind::YuyvToRgb24, 1, 1},  {Kind::YuyvToRgb24, 3, 1},    {Kind::YuyvToRgb24, 2, 0},
      {Kind::VuyaToRgb24, 0, 1},  {Kind::VuyaToRgb24, 1, 0},
  };
  Untouchable mem;
  // mmap reports failure as MAP_FAILED, not null, and the cases below would prove nothing without
  // the mapping.
  ASSERT_NE(MAP_FAILED, static_cast<void*>(mem.p));
  for (const Case& c : cases)
    EXPECT_EQ(-1, call(c.kind, mem.p, mem.p, c.width, c.height))
        << int(c.kind) << " " << c.width << "x" << c.height;
}

// The narrowest accepted rows: width 1 of a 4:4:4 or RGB side only, width 2
// with a 4:2:2 side; exactly the rows' bytes are written.
TEST(PixconvExports, NarrowestRowsConvert) {
  // outBytes is the length of one output row: two YUYV pixels take 4 bytes, two 24-bit pixels take
  // 6. MatteToYuyva writes its picture and its 16-bit alpha words over the same 4 bytes.
  const struct {
    Kind kind;
    uint32_t width, outBytes;
  } cases[] = {{Kind::RgbaToYuyv, 2, 4},  {Kind::RgbaToYuyva, 2, 4},  {Kind::RgbaToAyuv, 1, 4},
               {Kind::MatteToYuyv, 2, 4}, {Kind::MatteToYuyva, 2, 4}, {Kind::MatteToVuya, 1, 4},
               {Kind::YuyvToRgb24, 2, 6}, {Kind::VuyaToRgb24, 1, 3}};
  // Sized for the largest input below, three rows of two 4-byte pixels.
  const uint8_t src[24] = {10,  20,  30,  40,  50,  60,  70,  80,  90,  100, 110, 120,
                           130, 140, 150, 160, 170, 180, 190, 200, 210, 220, 230, 240};
  for (const auto& c : cases) {
    constexpr uint32_t kH = 3;
    uint8_t dst[32];
    std::memset(dst, 0xEE, sizeof dst);
    ASSERT_EQ(0, call(c.kind, src, dst, c.width, kH)) << int(c.kind);
    // The guard starts right after the third row. With outBytes 4, bytes 12 to 31 must still be
    // 0xEE.
    for (size_t i = kH * c.outBytes; i < sizeof dst; ++i)
      EXPECT_EQ(0xEE, dst[i]) << int(c.kind) << " byte " << i;
  }
}

TEST(PixconvExports, Width1Of444ConvertsOnePixelARow) {
  const uint8_t rgb[9] = {255, 255, 255, 0, 0, 0, 16, 16, 16};  // rows three bytes apart
  uint8_t vuya[16];
  std::memset(vuya, 0xEE, sizeof vuya);
  ASSERT_EQ(0, opRGB24_VUYA_601S_SSE(rgb, 7, vuya, 1, 3, 0, 0));
  // Greys have neutral chroma 128, and this conversion keeps their level, so 255, 0 and 16
  // reappear as luma, each followed by the fill 7. The last four bytes are guard.
  const uint8_t want[16] = {128, 128, 255, 7, 128,  128,  0,    7,
                            128, 128, 16,  7, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(0, std::memcmp(want, vuya, 16));
  uint8_t bgra[16];
  std::memset(bgra, 0xEE, sizeof bgra);
  // Starts at the second pixel, so two rows of 4 bytes are read and 8 bytes written; bgra[8] is
  // the first byte that must stay untouched.
  ASSERT_EQ(0, opAYUV_BGRA_601NS_SSE(vuya + 4, bgra, 1, 2, 0, 0));  // any 4:4:4 bytes
  EXPECT_EQ(0xEE, bgra[8]);
  EXPECT_NE(0xEE, bgra[0]);
}

TEST(PixconvExports, OnlyTheLowByteOfTheFillCounts) {
  const uint8_t rgb[6] = {10, 20, 30, 40, 50, 60};
  const uint8_t yuyv[4] = {50, 100, 150, 200};
  // 511 must act as 255 and 0xFFFFFF01 as 1. The last value tells masking from clamping, which
  // would give 255.
  for (uint32_t fill : {0u, 1u, 255u, 511u, 0xFFFFFF01u}) {
    uint8_t ayuv[8], abgr[8];
    ASSERT_EQ(0, opBGR24_AYUV_709S_SSE(rgb, fill, ayuv, 2, 1, 0, 0));
    ASSERT_EQ(0, opYUYV_ABGR_709NS_SSE(yuyv, fill, abgr, 2, 1, 0, 0));
    for (int i = 0; i < 2; ++i) {
      // Alpha is the first byte of a pixel in both AYUV and ABGR, hence the index 4 * i.
      EXPECT_EQ(fill & 255, ayuv[4 * i]) << fill;
      EXPECT_EQ(fill & 255, abgr[4 * i]) << fill;
    }
  }
}

// A bottom-up call (first row highest, skip minus twice the row) equals the
// top-down call of the same rows; rows are read from the 32-bit skip
// sign-extended, not wrapped.
TEST(PixconvExports, BottomUpRowsComeOutTopDown) {
  constexpr uint32_t kW = 10, kH = 4;
  // Fixed seeds keep a failure repeatable.
  std::mt19937 rng(31);
  std::vector<uint8_t> rgb(3 * kW * kH), yuyv(2 * kW * kH);
  for (auto& b : rgb) b = uint8_t(rng());
  for (auto& b : yuyv) b = uint8_t(rng());
  std::vector<uint8_t> down(2 * kW * kH), up(2 * kW * kH);
  ASSERT_EQ(0, opRGB24_YUYV_709S_SSE(rgb.data(), down.data(), kW, kH, 0, 0));
  // The skip is added after a row's own bytes have been passed. Starting at byte 90, each row
  // advances 30 and the skip takes back 60, so rows are read from 90, 60, 30 and 0.
  ASSERT_EQ(0, opRGB24_YUYV_709S_SSE(rgb.data() + 3 * kW * (kH - 1), up.data(), kW, kH,
                                     -6 * int32_t(kW), 0));
  for (uint32_t r = 0; r < kH; ++r)
    EXPECT_TRUE(std::equal(&up[2 * kW * r], &up[2 * kW * (r + 1)], &down[2 * kW * (kH - 1 - r)]));
  std::vector<uint8_t> rgbaDown(4 * kW * kH), rgbaUp(4 * kW * kH);
  ASSERT_EQ(0, opYUYV_RGBA_709S_SSE(yuyv.data(), 255, rgbaDown.data(), kW, kH, 0, 0));
  // The destination walked upwards this time.
  ASSERT_EQ(0, opYUYV_RGBA_709S_SSE(yuyv.data(), 255, rgbaUp.data() + 4 * kW * (kH - 1), kW, kH, 0,
                                    -8 * int32_t(kW)));
  // Here the source runs forwards and the output backwards, so the first source row lands in the
  // last row of rgbaUp.
  for (uint32_t r = 0; r < kH; ++r)
    EXPECT_TRUE(std::equal(&rgbaUp[4 * kW * r], &rgbaUp[4 * kW * (r + 1)],
                           &rgbaDown[4 * kW * (kH - 1 - r)]));
}

// Whatever level the exports' table was filled at (HDTK_CPU_LEVEL may lower
// it), they give the plain members' bytes.
TEST(PixconvExports, AgreeWithThePlainMembers) {
  std::mt19937 rng(32);
  // Even, as the YUYV export requires, but not a multiple of 4, 8 or 16, so the row also has
  // leftover pixels after whole groups of those sizes.
  constexpr uint32_t kW = 30;
  std::vector<uint8_t> in(4 * kW);
  for (auto& b : in) b = uint8_t(rng());
  std::vector<uint8_t> a(4 * kW), b(4 * kW);
  ASSERT_EQ(0, opVUYA_ABGR_601NS_SSE(in.data(), a.data(), kW, 1, 0, 0));
  // Passing plainTable() bypasses whatever table the exports chose, which makes this the
  // reference.
  yuvRgbaRow(plainTable(), YuvLayout::VUYA, RgbLayout::ABGR, CoefSet::k601NS, in.data(), nullptr,
             b.data(), kW);
  EXPECT_EQ(a, b);
  ASSERT_EQ(0, opBGR24_YUYV_601NS_SSE(in.data(), a.data(), kW, 1, 0, 0));
  rgb24Row(plainTable(), RgbLayout::BGR24, YuvLayout::YUYV, CoefSet::k601NS, in.data(), b.data(),
           kW);
  // YUYV fills only 2 * kW bytes; the rest of both buffers is left from the first conversion.
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 2 * kW, b.begin()));
}

}  // namespace
