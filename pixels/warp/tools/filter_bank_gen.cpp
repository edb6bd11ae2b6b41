// Writes the polyphase filter banks as a C++ source of constant tables. Run
// at build time so that the banks are data, never computed while mapping.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct BankShape {
  char name;
  int kernel;  // 0 tent, 1..4 Lanczos-a, 5 Keys cubic a = -1
  double radius;
  int lastWidth;
};

const BankShape kBanks[] = {
    {'A', 0, 1, 128}, {'B', 1, 1, 128}, {'C', 2, 2, 64},
    {'D', 5, 2, 64},  {'E', 3, 3, 43},  {'F', 4, 4, 16},
};

double kernelAt(int kernel, double x) {
  const double ax = std::fabs(x);
  if (kernel == 0) return ax < 1 ? 1 - ax : 0;
  if (kernel == 5) {
    if (ax < 1) return ax * ax * ax - 2 * ax * ax + 1;
    if (ax < 2) return -ax * ax * ax + 5 * ax * ax - 8 * ax + 4;
    return 0;
  }
  const double a = kernel;
  if (x == 0) return 1;
  if (ax >= a) return 0;
  return a * std::sin(kPi * x) * std::sin(kPi * x / a) / (kPi * kPi * x * x);
}

// Rounds to the nearest integer. A value within rounding noise of a half is a
// tie of the exact arithmetic (the kernels are symmetric, so the rests of the
// two sides can match exactly); ties go to the even neighbour.
double roundTap(double x) {
  const double lower = std::floor(x);
  if (std::fabs(x - lower - 0.5) < 1e-8) return std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
  return std::nearbyint(x);
}

// One row: weights of the offsets inside the support, normalised by a walk
// from the left that hands each tap its share of what is left, so that the
// row sums to 16384 exactly.
void buildRow(const BankShape& b, int w, int p, int16_t out[16]) {
  const double s = w / 16.0, phase = p / 16.0, reach = b.radius * s;
  double sum = 0;
  for (int d = -32; d <= 32; ++d)
    if (std::fabs(d - phase) < reach) sum += kernelAt(b.kernel, (d - phase) / s);
  double rest = 16384, weightRest = sum;
  for (int t = 0; t < 16; ++t) {
    const int d = t - 7;
    out[t] = 0;
    if (!(std::fabs(d - phase) < reach)) continue;
    const double k = kernelAt(b.kernel, (d - phase) / s);
    // Once nothing is left the remaining taps are 0; the weight rest may be
    // exactly 0 there too (zero crossings of the Lanczos kernels), and 0 / 0
    // must not reach the integer conversion.
    double v = 0;
    if (rest != 0) v = roundTap(k * rest / weightRest);
    if (!std::isfinite(v) || std::fabs(v) > 32767) {
      std::fprintf(stderr, "bank %c width %d phase %d tap %d: %g\n", b.name, w, p, t, v);
      std::exit(1);
    }
    out[t] = static_cast<int16_t>(v);
    rest -= v;
    weightRest -= k;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s output.cpp\n", argv[0]);
    return 2;
  }
  FILE* f = std::fopen(argv[1], "w");
  if (!f) return 1;
  std::fprintf(f, "// Made by filter_bank_gen at build time; do not edit.\n");
  std::fprintf(f, "#include \"filter_bank.h\"\n\nnamespace warp {\n\n");
  for (const BankShape& b : kBanks) {
    const int sets = b.lastWidth - 15;
    std::fprintf(f, "const int16_t kBank%cRows[%d][16][16] = {\n", b.name, sets);
    for (int w = 16; w <= b.lastWidth; ++w) {
      std::fprintf(f, "  {  // width %d\n", w);
      for (int p = 0; p < 16; ++p) {
        int16_t row[16];
        buildRow(b, w, p, row);
        std::fprintf(f, "    {");
        for (int t = 0; t < 16; ++t) std::fprintf(f, "%d%s", row[t], t < 15 ? ", " : "");
        std::fprintf(f, "},\n");
      }
      std::fprintf(f, "  },\n");
    }
    std::fprintf(f, "};\n\n");
  }
  std::fprintf(f, "}  // namespace warp\n");
  return std::fclose(f) == 0 ? 0 : 1;
}
