// Layer II allocation tables. Each subband row lists the quantisation class
// of every allocation value; the tables differ only in which row each
// subband uses and in sblimit.
#include <array>
#include <cstddef>

#include "mpa_tables/layer2_alloc.h"

namespace {

// Classes are addressed by index from the rows below. A grouped codeword must hold steps cubed
// values: 9 steps give 729 triples, which fit in 10 bits.
constexpr mad_l2_quant_class kClasses[18] = {
    {0, 0, 0},     {3, 5, 1},     {5, 7, 1},     {7, 3, 0},      {9, 10, 1},     {15, 4, 0},
    {31, 5, 0},    {63, 6, 0},    {127, 7, 0},   {255, 8, 0},    {511, 9, 0},    {1023, 10, 0},
    {2047, 11, 0}, {4095, 12, 0}, {8191, 13, 0}, {16383, 14, 0}, {32767, 15, 0}, {65535, 16, 0},
};

using Row = std::array<uint8_t, 16>;

// Rows of classes by allocation value (value 0 is always "none").
constexpr Row kRowA0 = {0, 1, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};  // B.2a/b sb 0-2
constexpr Row kRowA1 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 17};    // B.2a/b sb 3-10
// Shorter rows are filled up with zeros; build() does not copy that tail, because it stops at the
// count the field width allows.
constexpr Row kRowA2 = {0, 1, 2, 3, 4, 5, 6, 17};                                 // B.2a/b sb 11-22
constexpr Row kRowA3 = {0, 1, 2, 17};                                             // B.2a/b sb 23-29
constexpr Row kRowC0 = {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};   // B.2c/d sb 0-1
constexpr Row kRowC1 = {0, 1, 2, 4, 5, 6, 7, 8};                                  // B.2c/d sb 2-
constexpr Row kRowL0 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};    // LSF sb 0-3
constexpr Row kRowL1 = {0, 1, 2, 4, 5, 6, 7, 8};                                  // LSF sb 4-10
constexpr Row kRowL2 = {0, 1, 2, 4};                                              // LSF sb 11-29

// A run of subbands, first to last inclusive, that share one row. The row needs 1 << nbal
// meaningful entries, so nbal and row must be changed together.
struct Span {
  int first, last, nbal;
  const Row* row;
};

struct Built {
  uint8_t nbal[32]{};
  uint8_t cls[32][16]{};
  uint16_t steps[32][16]{};
};

// Expands the spans into full per-subband arrays at compile time. Subbands that no span covers
// keep zeros everywhere, so above sblimit the step counts are 0, not mad_l2_no_steps.
template <std::size_t N>
constexpr Built build(const Span (&spans)[N]) {
  Built b{};
  for (const Span& s : spans) {
    for (int sb = s.first; sb <= s.last; ++sb) {
      b.nbal[sb] = static_cast<uint8_t>(s.nbal);
      for (int v = 0; v < 16; ++v) {
        bool present = v < (1 << s.nbal);
        b.cls[sb][v] = present ? (*s.row)[v] : 0;
        // Value 0 is tested first, so it means 0 steps in every covered subband. With nbal 2,
        // values 1 to 3 take their class's steps and 4 to 15 get the marker.
        b.steps[sb][v] = v == 0 ? 0 : present ? kClasses[(*s.row)[v]].steps : mad_l2_no_steps;
      }
    }
  }
  return b;
}

constexpr Span kSpansA[] = {
    {0, 2, 4, &kRowA0}, {3, 10, 4, &kRowA1}, {11, 22, 3, &kRowA2}, {23, 26, 2, &kRowA3}};
// Differs from table A just in the last span, which runs to subband 29 instead of 26.
constexpr Span kSpansB[] = {
    {0, 2, 4, &kRowA0}, {3, 10, 4, &kRowA1}, {11, 22, 3, &kRowA2}, {23, 29, 2, &kRowA3}};
constexpr Span kSpansC[] = {{0, 1, 4, &kRowC0}, {2, 7, 3, &kRowC1}};
constexpr Span kSpansD[] = {{0, 1, 4, &kRowC0}, {2, 11, 3, &kRowC1}};
constexpr Span kSpansL[] = {{0, 3, 4, &kRowL0}, {4, 10, 3, &kRowL1}, {11, 29, 2, &kRowL2}};

constexpr Built kA = build(kSpansA);
constexpr Built kB = build(kSpansB);
constexpr Built kC = build(kSpansC);
constexpr Built kD = build(kSpansD);
constexpr Built kL = build(kSpansL);

}  // namespace

extern "C" {

const mad_l2_quant_class mad_l2_quant_classes[18] = {
    kClasses[0],  kClasses[1],  kClasses[2],  kClasses[3],  kClasses[4],  kClasses[5],
    kClasses[6],  kClasses[7],  kClasses[8],  kClasses[9],  kClasses[10], kClasses[11],
    kClasses[12], kClasses[13], kClasses[14], kClasses[15], kClasses[16], kClasses[17],
};

// The order must follow mad_l2_table_id, which indexes this array. Each sblimit is the last
// subband of the final span plus one, such as 26 + 1 = 27 for table A.
const mad_l2_table mad_l2_tables[5] = {
    {27, kA.nbal, kA.cls, kA.steps}, {30, kB.nbal, kB.cls, kB.steps},
    {8, kC.nbal, kC.cls, kC.steps},  {12, kD.nbal, kD.cls, kD.steps},
    {30, kL.nbal, kL.cls, kL.steps},
};

}  // extern "C"
