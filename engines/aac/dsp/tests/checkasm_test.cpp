// Every member of the transform and vector tables that differs from the
// plain member runs on the same random input as the plain one, with guard
// floats around each output. Element-wise kernels must match bit for bit;
// sums, filters and transforms within the bounds stated beside them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dsp/kernels.h"

namespace {

constexpr size_t kGuard = 16;
constexpr uint32_t kGuardBits = 0x7FA5A5A5u;  // a NaN no kernel makes
// Lengths that are multiples of four run the vector loop alone; the others, such as 5, 17 and
// 1023, also reach the scalar tail.
const int32_t kLengths[] = {4, 5, 7, 8, 12, 16, 17, 31, 33, 64, 100, 128, 255, 512, 1023, 1024};

// A 16-byte aligned area of n values with guards on both sides.
template <class T>
struct Guarded {
  // Everything starts as guard bits, including the value area, so a float that no one writes
  // remains that NaN.
  std::vector<uint32_t> mem;  // 4-byte words; doubles take two
  size_t words;
  // Aligning the start skips at most three words, so the 8 spare words leave at least a full guard
  // behind the values.
  Guarded(size_t n)
      : mem(n * sizeof(T) / 4 + 2 * kGuard + 8, kGuardBits), words(n * sizeof(T) / 4) {}
  // Finds the aligned start anew on each call, so no pointer into mem has to be kept in step when
  // the object is moved.
  T* data() {
    uint32_t* p = mem.data() + kGuard;
    while (reinterpret_cast<uintptr_t>(p) % 16) ++p;
    return reinterpret_cast<T*>(p);
  }
  T& operator[](size_t i) { return data()[i]; }
  // Scans all words outside the value area, including those skipped for alignment, so a stray
  // write just before or after it is found.
  bool guardsIntact() {
    const uint32_t* p = reinterpret_cast<uint32_t*>(data());
    for (const uint32_t* q = mem.data(); q < p; ++q)
      if (*q != kGuardBits) return false;
    for (const uint32_t* q = p + words; q < mem.data() + mem.size(); ++q)
      if (*q != kGuardBits) return false;
    return true;
  }
};

// Compares bits, not values: 0.0 and -0.0 differ, while two NaNs with the same pattern match.
template <class T>
bool sameBits(Guarded<T>& a, Guarded<T>& b) {
  return std::memcmp(a.data(), b.data(), a.words * 4) == 0;
}

// The generator starts from a fixed seed, so a failure comes back with the same numbers on the
// next run.
struct Rng {
  std::mt19937 g{77};
  float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(g); }
  template <class T>
  void fill(Guarded<T>& b, size_t n, float lo, float hi) {
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<T>(uniform(lo, hi));
  }
};

// The first level reported is taken to be the plain one and dropped. With no other level the list
// is empty and the loops over it do nothing.
std::vector<plat::CpuLevel> levels() {
  plat::CpuLevel l[5];
  const int n = plat::availableCpuLevels(l);
  return std::vector<plat::CpuLevel>(l + 1, l + n);  // all but plain
}

// Reads a table entry as a bare pointer, for identity comparison only. This works because the
// tables consist of nothing but function pointers, which kernels.h asserts by size; slots count in
// declaration order.
template <class Table>
const void* member(const Table& t, size_t slot) {
  const void* p;
  std::memcpy(&p, reinterpret_cast<const char*>(&t) + slot * sizeof(void*), sizeof p);
  return p;
}

TEST(KernelCheckasm, TransformsWithinBounds) {
  aac_transform_kernels plain;
  aacTransformInitPlain(&plain);
  // Buffer length in floats for each slot, in the order of the table's members. A complex
  // transform of N points takes 2N, so fft64 needs 128; the real transforms and the DCTs take N.
  // Reordering the table means reordering this list.
  const int32_t floats[kAacTransformKernels] = {128,  128, 256, 256,  1024, 1024, 2048,
                                                2048, 256, 256, 2048, 2048, 128,  1024};
  Rng rng;
  int compared = 0;
  for (plat::CpuLevel level : levels()) {
    aac_transform_kernels t;
    aacTransformInit(level, &t);
    for (int slot = 0; slot < kAacTransformKernels; ++slot) {
      // A level may share the plain member, and comparing a function with itself would prove
      // nothing.
      if (member(t, slot) == member(plain, slot)) continue;
      ++compared;
      aac_transform_fn fp, ft;
      std::memcpy(&fp, reinterpret_cast<const char*>(&plain) + slot * sizeof(void*), sizeof fp);
      std::memcpy(&ft, reinterpret_cast<const char*>(&t) + slot * sizeof(void*), sizeof ft);
      const int32_t n = floats[slot];
      for (int round = 0; round < 4; ++round) {
        Guarded<float> a(n), b(n);
        rng.fill(a, n, -1000, 1000);
        // The transforms work in place, so the input must be copied before the first call
        // overwrites it.
        std::memcpy(b.data(), a.data(), n * 4);
        fp(a.data());
        ft(b.data());
        // Relative RMS difference of the outputs: each form is within 1e-6
        // of the exact transform, so within 2e-6 of each other.
        double e = 0, r = 0;
        // The error is measured over the whole output, since a single element may lie near zero
        // and have a large relative error of its own.
        for (int32_t i = 0; i < n; ++i) {
          e += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
          r += double(a[i]) * a[i];
        }
        EXPECT_LE(std::sqrt(e / r), 2e-6) << plat::cpuLevelName(level) << " slot " << slot;
        EXPECT_TRUE(b.guardsIntact()) << "slot " << slot;
      }
    }
  }
  // A run that compared nothing is reported as skipped, not as passed.
  if (compared == 0) GTEST_SKIP() << "no member differs from the plain one on this machine";
}

// One vector kernel run on both forms: `run` fills the inputs from the
// seed, calls the member and leaves its outputs in the areas.
struct Outputs {
  // The areas hold inputs as well as results, and all of them are compared afterwards, so a kernel
  // that changes an input is caught too.
  std::vector<Guarded<float>> f;
  std::vector<Guarded<int32_t>> i;
  std::vector<Guarded<double>> d;
};

using Runner = std::function<void(const aac_vector_kernels&, int32_t n, uint32_t seed, Outputs&)>;

// Ties a table slot to the code that drives it. The bound plays no part when exact is set, and
// integer areas are compared bit for bit in either case.
struct VectorCase {
  const char* name;
  size_t slot;
  bool exact;  // bit for bit, else within `bound` relative
  double bound;
  Runner run;
};

// Turns a member's byte offset into its slot number, which is how member() finds it.
#define SLOT(m) (offsetof(aac_vector_kernels, m) / sizeof(void*))

// Builds the list of cases. A runner gets the table as an argument, so the same code calls the
// plain member and the one under test. Areas are numbered in the order they are appended, and the
// indices in a call follow from that order.
std::vector<VectorCase> vectorCases() {
  std::vector<VectorCase> c;
  // Appends count areas of n random values from a generator seeded afresh. The same seed therefore
  // gives both forms equal input, while the areas of one call differ, as the generator runs on
  // between them. A case that calls this twice passes s + 1 and so on, or the second group would
  // repeat the same random sequence.
  auto in = [](Outputs& o, size_t count, int32_t n, uint32_t seed, float lo, float hi) {
    Rng r;
    r.g.seed(seed);
    for (size_t k = 0; k < count; ++k) {
      o.f.emplace_back(n);
      r.fill(o.f.back(), n, lo, hi);
    }
  };
  // Element-wise kernels: outputs in o.f[0] (and o.f[1]) beyond the inputs.
  c.push_back(
      {"vec_zero", SLOT(vec_zero), true, 0, [in](auto& t, int32_t n, uint32_t s, Outputs& o) {
         // The destination is filled with noise first, so an element the kernel leaves alone
         // differs from the plain result.
         in(o, 1, n, s, -1, 1);
         t.vec_zero(o.f[0].data(), n);
       }});
  c.push_back(
      {"vec_copy", SLOT(vec_copy), true, 0, [in](auto& t, int32_t n, uint32_t s, Outputs& o) {
         in(o, 2, n, s, -1, 1);
         t.vec_copy(o.f[0].data(), o.f[1].data(), n);
       }});
  c.push_back(
      {"vec_scale", SLOT(vec_scale), true, 0, [in](auto& t, int32_t n, uint32_t s, Outputs& o) {
         in(o, 2, n, s, -1e5, 1e5);
         t.vec_scale(o.f[0].data(), o.f[1].data(), 0.3f, n);
       }});
  c.push_back({"vec_scale_reversed", SLOT(vec_scale_reversed), true, 0,
               [in](auto& t, int32_t n, uint32_t s, Outputs& o) {
                 in(o, 2, n, s, -1e5, 1e5);
                 t.vec_scale_reversed(o.f[0].data(), o.f[1].data(), -1.7f, n);
               }});
  c.push_back({"vec_add", SLOT(vec_add), true, 0, [in](auto& t, int32_t n, uint32_t s, Outputs& o) {
                 in(o, 3, n, s, -1e5, 1e5);
                 t.vec_add(o.f[0].data(), o.f[1].data(), o.f[2].data(), n);
               }});
  c.push_back({"vec_lr_to_ms", SLOT(vec_lr_to_ms), true, 0,
               [in](auto& t, int32_t n, uint32_t s, Outputs& o) {
                 // Both areas are input and output here, as the kernel works in place.
                 in(o, 2, n, s, -1e5, 1e5);
                 t.vec_lr_to_ms(o.f[0].data(), o.f[1].data(), n);
               }});
  c.push_back({"vec_ms_to_lr", SLOT(vec_ms_to_lr), true, 0,
               [in](auto& t, int32_t n, uint32_t s, Outputs& o) {
                 in(o, 2, n, s, -1e5, 1e5);
                 t.vec_ms_to_lr(o.f[0].data(), o.f[1].data(), n);
               }});
  c.push_back(
      {"vec_square", SLOT(vec_square), true, 0, [in](auto& t, int32_t n, uint32_t s, Outputs& o) {
         in(o, 2, n, s, -1e5, 1e5);
         t.vec_square(o.f[0].data(), o.f[1].data(), n);
       }});
  c.push_back({"vec_reciprocal", SLOT(vec_reciprocal), true, 0,
               [in](auto& t, int32_t n, uint32_t s, Outputs& o) {
                 // The range stays above zero, so the reciprocals are finite.
                 in(o, 2, n, s, 0.001f, 1e4);
                 t.vec_reciprocal(o.f[0].data(), o.f[1].data(), n);
               }});
  c.push_back({"vec_clamp_between", SLOT(vec_clamp_between), true, 0,
               [in](auto& t, int32_t n, uint32_t s, Outputs& o) {
                 in(o, 3, n, s, -10, 10);
                 t.vec_clamp_between(o.f[0].data(), o.f[1].data(), o.f[2].data(), n, 1.25f, 0.5f);
               }});
  c.push_back({"vec_pow_three_quarters", SLOT(vec_pow_three_quarters), true, 0,
               [in](auto& t, int32_t n, uint32_t s, Outputs& o) {
                 in(o, 2, n, s, -8192, 8192);
                 // A one-float area for the maximum, with guards of its own.
                 o.f.emplace_back(1);
                 t.vec_pow_three_quarters(o.f[2].data(), o.f[0].data(), o.f[1].data(), n);
               }});
  c.push_back({"vec_quantise", SLOT(vec_quantise), true, 0,
               [in](auto& t, int32_t n, uint32_t s, Outputs& o) {
                 in(o, 1, n, s, -300, 300);
                 // Values whose product lands on the rounding ties.
                 for (int32_t k = 0; k < n; k += 3) o.f[0][k] = float(k % 40) * 0.5f + 0.0946f;
                 o.i.emplace_back(n);
                 t.vec_quantise(o.i[0].data(), o.f[0].data(), 1.0f, n);
               }});
  // Window butterflies: fixed sizes.
  struct W {
    const char* name;
    size_t slot;
    int32_t n;
  };
  for (const W& w : {W{"window_pair_long", SLOT(window_pair_long), 1024},
                     W{"window_first_long", SLOT(window_first_long), 1024},
                     W{"window_second_long", SLOT(window_second_long), 1024},
                     W{"window_pair_short", SLOT(window_pair_short), 128},
                     W{"window_first_short", SLOT(window_first_short), 128},
                     W{"window_second_short", SLOT(window_second_short), 128}}) {
    // The length argument is ignored: the frame size is fixed, so the passes over kLengths differ
    // only in their seed. w is captured by copy because the runner outlives the list this loop
    // walks.
    c.push_back({w.name, w.slot, true, 0, [in, w](auto& t, int32_t, uint32_t s, Outputs& o) {
                   // The two outputs and the two input halves hold n / 2 floats each, while a
                   // window holds 2n: 512 and 2048 for the long form.
                   const int32_t h = w.n / 2;
                   in(o, 2, h, s, -1, 1);            // o1, o2
                   in(o, 2, h, s + 1, -1e4, 1e4);    // x, y
                   in(o, 2, 2 * w.n, s + 2, -1, 1);  // z, w
                   aac_window_fn fn;
                   // The member varies with the loop, so it is fetched by slot instead of by name.
                   std::memcpy(&fn, reinterpret_cast<const char*>(&t) + w.slot * sizeof(void*),
                               sizeof fn);
                   fn(o.f[0].data(), o.f[1].data(), o.f[2].data(), o.f[3].data(), o.f[4].data(),
                      o.f[5].data());
                 }});
  }
  c.push_back({"spread_masking", SLOT(spread_masking), true, 0,
               [in](auto& t, int32_t n, uint32_t s, Outputs& o) {
                 const int32_t bands = std::min<int32_t>(n, 49);
                 // Rounds the bands up to whole groups of four and adds one group more, as the
                 // SSE2 member works in whole groups: 49 bands give 52 + 4 = 56 floats.
                 const int32_t room = (bands + 3) / 4 * 4 + 4;
                 in(o, 2, room, s, 0.1f, 100);  // dst, e
                 Rng r;
                 r.g.seed(s);
                 std::vector<AacSpreadRow> rows(bands);
                 for (int32_t i = 0; i < bands; ++i) {
                   o.f.emplace_back(room);
                   Guarded<float>& wts = o.f.back();
                   // Band i spreads to about five bands on either side, with the lower edge
                   // rounded down to a multiple of 4 as AacSpreadRow demands. For i = 10 the start
                   // is 5 / 4 * 4 = 4 and, given enough bands, the end is 16.
                   const int32_t lo = std::max(0, i - 5) / 4 * 4;
                   const int32_t hi = std::min(bands, i + 6);
                   for (int32_t j = 0; j < room; ++j)
                     wts[j] = j >= lo && j < hi ? r.uniform(0.001f, 1.0f) : 0.0f;
                   // The row keeps a pointer into the area while o.f goes on growing. It stays
                   // valid because a growing vector moves its Guarded elements, and a moved mem
                   // keeps its buffer. Making Guarded copy-only would break this.
                   rows[i] = AacSpreadRow{lo, hi, wts.data()};
                 }
                 t.spread_masking(o.f[0].data(), o.f[1].data(), rows.data(), bands, 0.5f);
               }});
  // Sums: outputs compared within the bound.
  c.push_back({"vec_ms_energy_products", SLOT(vec_ms_energy_products), false, 1e-5,
               [in](auto& t, int32_t n, uint32_t s, Outputs& o) {
                 in(o, 2, n, s, -1, 1);
                 o.f.emplace_back(2);
                 t.vec_ms_energy_products(&o.f[2][0], &o.f[2][1], o.f[0].data(), o.f[1].data(), n);
               }});
  c.push_back({"vec_sum_log", SLOT(vec_sum_log), false, 1e-5,
               [in](auto& t, int32_t n, uint32_t s, Outputs& o) {
                 in(o, 1, n, s, 0, 1e6);
                 o.f.emplace_back(1);
                 t.vec_sum_log(o.f[1].data(), o.f[0].data(), 0.5f, n);
               }});
  // Makes the runner for both band kernels. The inner lambda copies what it uses, since it is
  // called after vectorCases has returned.
  auto bands = [&](bool energy) {
    return [in, energy](auto& t, int32_t n, uint32_t s, Outputs& o) {
      in(o, 1, n, s, -1, 1);
      std::vector<int32_t> ends;
      // Band widths grow with position: n = 16 gives the ends 3, 5, 7, 10, 14, 16. The last end is
      // n, so the bands cover the whole input.
      for (int32_t e = 3; e < n; e += 1 + e / 3) ends.push_back(e);
      ends.push_back(n);
      o.f.emplace_back(ends.size());
      (energy ? t.band_energies : t.band_sums)(o.f[1].data(), o.f[0].data(), ends.data(),
                                               int32_t(ends.size()));
    };
  };
  // The input is signed, so terms can cancel and leave a small sum with the rounding error of
  // large ones. The energies below add no negative terms and keep a tighter bound.
  c.push_back({"band_sums", SLOT(band_sums), false, 1e-4, bands(false)});
  c.push_back({"band_energies", SLOT(band_energies), false, 1e-5, bands(true)});
  c.push_back({"vec_quant_error", SLOT(vec_quant_error), false, 1e-5,
               [in](auto& t, int32_t n, uint32_t s, Outputs& o) {
                 in(o, 2, n, s, -100, 100);
                 o.f.emplace_back(1);
                 t.vec_quant_error(o.f[2].data(), o.f[0].data(), o.f[1].data(), 0.7f, n);
               }});
  c.push_back({"vec_energy", SLOT(vec_energy), false, 1e-5,
               [in](auto& t, int32_t n, uint32_t s, Outputs& o) {
                 in(o, 1, n, s, -100, 100);
                 o.f.emplace_back(1);
                 t.vec_energy(o.f[1].data(), o.f[0].data(), n);
               }});
  c.push_back({"vec_normalise_local", SLOT(vec_normalise_local), true, 0,
               [in](auto& t, int32_t n, uint32_t s, Outputs& o) {
                 in(o, 1, n, s, -1, 1);          // dst
                 in(o, 1, n, s + 1, -100, 100);  // src
                 in(o, 1, n, s + 2, 0, 1000);    // e
                 // Nine weights with the centre at index 4, so the pointer passed below can be
                 // read from -4 to 4. Short inputs use a smaller half width, for example 2 when n
                 // is 4.
                 in(o, 1, 9, s + 3, 0, 1);       // weights around the centre
                 t.vec_normalise_local(o.f[0].data(), o.f[1].data(), o.f[2].data(),
                                       o.f[3].data() + 4, n, std::min<int32_t>(4, n / 2), 1.0f);
               }});
  c.push_back({"autocorrelation", SLOT(autocorrelation), false, 1e-12,
               [in](auto& t, int32_t n, uint32_t s, Outputs& o) {
                 in(o, 1, n, s, -1, 1);
                 o.d.emplace_back(13);
                 t.autocorrelation(o.d[0].data(), o.f[0].data(), n, std::min<int32_t>(12, n - 1));
               }});
  // The FIR members sum in the plain order and match it exactly; the IIR
  // recursion takes its dot products four terms at a time.
  struct F {
    const char* name;
    size_t slot;
    bool exact;
  };
  for (const F& f :
       {F{"fir_forward", SLOT(fir_forward), true}, F{"fir_backward", SLOT(fir_backward), true},
        F{"iir_forward", SLOT(iir_forward), false}, F{"iir_backward", SLOT(iir_backward), false}}) {
    c.push_back(
        {f.name, f.slot, f.exact, 1e-4, [in, f](auto& t, int32_t n, uint32_t s, Outputs& o) {
           in(o, 1, n, s, -1, 1);
           // 21 values serve orders up to 20. Twenty coefficients of at most 0.04 add up to 0.8,
           // below 1, so the feedback of the IIR forms cannot make the output grow without limit.
           in(o, 1, 21, s + 1, -0.04f, 0.04f);
           using Fn = void (*)(float*, const float*, int32_t, int32_t);
           Fn fn;
           std::memcpy(&fn, reinterpret_cast<const char*>(&t) + f.slot * sizeof(void*), sizeof fn);
           // The four orders run one after another on the same buffer, so a difference in an early
           // one carries into the final comparison. For short lengths the order exceeds the
           // buffer, as with 20 over 4 samples.
           for (int32_t order : {1, 3, 8, 20}) fn(o.f[0].data(), o.f[1].data(), n, order);
         }});
  }
  return c;
}

template <class T>
void compare(Guarded<T>& a, Guarded<T>& b, bool exact, double bound, const std::string& what) {
  // Only the second area, written by the member under test, has its guards checked.
  EXPECT_TRUE(b.guardsIntact()) << what;
  if (exact) {
    EXPECT_TRUE(sameBits(a, b)) << what;
    return;
  }
  const size_t n = a.words * 4 / sizeof(T);
  double scale = 0;
  // Differences are measured against the largest plain value, not element by element, so small
  // elements beside large ones get the same absolute allowance. The floor of 1e-30 below leaves an
  // all-zero result almost no tolerance.
  for (size_t i = 0; i < n; ++i) scale = std::max(scale, std::fabs(double(a[i])));
  // A comparison with NaN is false, so a float output left at its guard pattern fails here. ASSERT
  // ends this function only, so one bad element is reported per area and the remaining areas still
  // run.
  for (size_t i = 0; i < n; ++i)
    ASSERT_LE(std::fabs(double(a[i]) - double(b[i])), bound * std::max(scale, 1e-30))
        << what << " element " << i;
}

TEST(KernelCheckasm, VectorKernels) {
  aac_vector_kernels plain;
  aacVectorInitPlain(&plain);
  int compared = 0;
  std::vector<bool> seen(kAacVectorKernels, false);
  for (plat::CpuLevel level : levels()) {
    aac_vector_kernels t;
    aacVectorInit(level, &t);
    for (const VectorCase& vc : vectorCases()) {
      // Marked before the identity check, so a case counts as present even if this level uses the
      // plain member.
      seen[vc.slot] = true;
      if (member(t, vc.slot) == member(plain, vc.slot)) continue;
      ++compared;
      // The seed restarts for each case and rises with each length, so a failing name and length
      // can be repeated without running the cases before it.
      uint32_t seed = 1;
      for (int32_t n : kLengths) {
        // Both sets start empty and are filled by the runner from the same seed, so they hold the
        // same number of areas in the same order.
        Outputs a, b;
        vc.run(plain, n, seed, a);
        vc.run(t, n, seed, b);
        ++seed;
        const std::string what =
            std::string(plat::cpuLevelName(level)) + " " + vc.name + " n=" + std::to_string(n);
        for (size_t k = 0; k < a.f.size(); ++k) compare(a.f[k], b.f[k], vc.exact, vc.bound, what);
        // Quantised integers have no tolerance, whatever the case says about its floats.
        for (size_t k = 0; k < a.i.size(); ++k) compare(a.i[k], b.i[k], true, 0, what);
        for (size_t k = 0; k < a.d.size(); ++k) compare(a.d[k], b.d[k], vc.exact, vc.bound, what);
      }
    }
  }
  for (int s = 0; s < kAacVectorKernels; ++s)
    EXPECT_TRUE(seen[s]) << "slot " << s << " has no case";
  if (compared == 0) GTEST_SKIP() << "no member differs from the plain one on this machine";
}

}  // namespace
