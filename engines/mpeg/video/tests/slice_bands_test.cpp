// Frame pictures decoded in bands of slices on lent threads give the same
// pictures, times and result codes as the serial decode, also where slices
// are missing, repeated, out of order, damaged or cut short.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "plat/work_pool.h"
#include "stream_util.h"
#include "synth_stream.h"

namespace {

std::vector<uint8_t> seed(const char* name) {
  return mvdtest::read_file(std::string(HDTK_SOURCE_DIR) +
                            "/engines/mpeg/video/tests/fuzz_corpus/" + name);
}

// Offset of the first start code 00 00 01 `code` at or after `from` (or -1).
long code_at(const std::vector<uint8_t>& b, uint8_t code, size_t from) {
  for (size_t i = from; i + 3 < b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == code) return long(i);
  return -1;
}

long next_code(const std::vector<uint8_t>& b, size_t from) {
  for (size_t i = from + 3; i + 2 < b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) return long(i);
  return long(b.size());
}

// Threads lent to the work pool for as long as the object lives, on as
// many processors counted idle.
struct lent_threads {
  int released = 0;
  std::vector<std::thread> threads;
  explicit lent_threads(int n) {
    plat::forceIdleProcessorsForTest(n + 1);
    for (int i = 0; i < n; ++i) threads.emplace_back([this] { plat::lendToWorkPool(&released); });
    while (plat::workPoolLenders() < n) std::this_thread::yield();
  }
  ~lent_threads() {
    plat::releaseWorkPoolLenders(&released);
    for (std::thread& t : threads) t.join();
    plat::forceIdleProcessorsForTest(0);
  }
};

void expect_same(const mvdtest::decoded& a, const mvdtest::decoded& b, const std::string& what) {
  EXPECT_EQ(a.flags, b.flags) << what;
  EXPECT_EQ(a.error, b.error) << what;
  EXPECT_EQ(a.times, b.times) << what;
  EXPECT_EQ(a.types, b.types) << what;
  ASSERT_EQ(a.pictures.size(), b.pictures.size()) << what;
  for (size_t i = 0; i < a.pictures.size(); ++i)
    EXPECT_TRUE(a.pictures[i] == b.pictures[i]) << what << ": picture " << i;
}

// The synthetic stream's frame picture (its fifth) with 16 rows of slices,
// changed in the ways a damaged or unusual stream is.
std::vector<std::pair<std::string, std::vector<uint8_t>>> synth_cases() {
  synth::options o;
  o.height = 256;
  const std::vector<uint8_t> base = synth::generator(o).stream();
  size_t pic = 0;
  for (int i = 0; i < 5; ++i) pic = size_t(code_at(base, 0x00, pic + (i ? 4 : 0)));
  auto slice = [&](const std::vector<uint8_t>& b, int row) {
    return size_t(code_at(b, uint8_t(row + 1), pic));
  };
  std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
  cases.push_back({"as made", base});
  {
    auto b = base;
    const size_t s = slice(b, 5);
    b.erase(b.begin() + long(s), b.begin() + next_code(b, s));
    cases.push_back({"a slice missing", b});
  }
  {
    auto b = base;
    const size_t s = slice(b, 5);
    const std::vector<uint8_t> copy(b.begin() + long(s), b.begin() + next_code(b, s));
    b.insert(b.begin() + long(s), copy.begin(), copy.end());
    cases.push_back({"a slice twice", b});
  }
  {
    auto b = base;
    const size_t s4 = slice(b, 4), s6 = slice(b, 6);
    const std::vector<uint8_t> six(b.begin() + long(s6), b.begin() + next_code(b, s6));
    b.erase(b.begin() + long(s6), b.begin() + next_code(b, s6));
    b.insert(b.begin() + long(s4), six.begin(), six.end());
    cases.push_back({"a slice before the rows above it", b});
  }
  {
    auto b = base;
    const size_t s = slice(b, 7);
    for (size_t i = s + 6; i < s + 12; ++i) b[i] = 0xFF;
    cases.push_back({"a broken macroblock", b});
  }
  {
    auto b = base;
    std::mt19937 rng(3);
    std::vector<uint8_t> junk(30);
    for (auto& v : junk) v = uint8_t(rng() | 0x11);
    const size_t s = slice(b, 9);
    b.insert(b.begin() + long(s + 8), junk.begin(), junk.end());
    cases.push_back({"junk inside a slice", b});
  }
  {
    // The picture ends there for the serial reading: the rows after it keep
    // what the store held.
    auto b = base;
    b[slice(b, 8) + 3] = 0xAF;
    cases.push_back({"a slice below the picture", b});
  }
  {
    auto b = base;
    const size_t s = slice(b, 10);
    b.resize(s + 9);
    cases.push_back({"cut inside a slice", b});
  }
  {
    auto b = base;
    const size_t s = slice(b, 11);
    const uint8_t user[] = {0, 0, 1, 0xB2, 0x55};
    b.insert(b.begin() + long(s + 10), std::begin(user), std::end(user));
    cases.push_back({"another start code inside a slice", b});
  }
  for (const char* name : {"seed_m2.m2v", "seed_m1.m2v", "seed_422.m2v", "seed_il.m2v"})
    cases.push_back({name, seed(name)});
  // Flipped bits make slices that read on past where the next one starts.
  synth::options wide;
  wide.seed = 6;
  wide.f_code_v = 5;
  const std::vector<uint8_t> other = synth::generator(wide).stream();
  std::mt19937 rng(7);
  for (int r = 0; r < 160; ++r) {
    auto b = r % 2 ? base : other;
    for (int i = 0; i < 10 * (r / 2 + 1); ++i)
      b[40 + rng() % (b.size() - 40)] ^= uint8_t(1u << (rng() % 8));
    cases.push_back({"bit flips " + std::to_string(r), b});
  }
  return cases;
}

TEST(SliceBands, LentThreadsDecodeAsTheSerialDecoder) {
  for (const auto& [name, bytes] : synth_cases()) {
    for (size_t chunk : {size_t(0), size_t(13), size_t(300)}) {
      const std::string what = name + ", pieces of " + std::to_string(chunk);
      const mvdtest::decoded serial = mvdtest::decode(bytes, chunk, 0);
      for (int lent : {1, 3}) {
        lent_threads threads(lent);
        expect_same(serial, mvdtest::decode(bytes, chunk, 0),
                    what + ", " + std::to_string(lent) + " lent");
      }
    }
  }
}

}  // namespace
