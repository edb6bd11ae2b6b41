#pragma once
// Kernels that only record how the driver calls them, so that the driver's
// geometry and row walk can be checked without any pixel arithmetic.
#include <utility>
#include <vector>

#include "map_rectangle.h"

namespace warp_test {

enum RecordedTable { kColourFetch, kSecondFetch, kOutput };

struct Call {
  RecordedTable table;
  int slot;
  warp::map_line_context ctx;
  warp::map_segment seg;
};

inline std::vector<Call>& calls() {
  static std::vector<Call> c;
  return c;
}

template <int Table, int Slot>
void record(const warp::map_line_context* c, const warp::map_segment* s) {
  calls().push_back({static_cast<RecordedTable>(Table), Slot, *c, *s});
}

template <int Table, size_t... I>
constexpr warp::map_fetch_table fetchTable(std::index_sequence<I...>) {
  return {{record<Table, I>...}};
}
template <size_t... I>
constexpr warp::map_output_group outputGroup(std::index_sequence<I...>) {
  return {{record<kOutput, I>...}};
}

// Every table and group recording; with_slot22 = false leaves the colour
// fetch tables without their edge-adaptive slot.
inline warp::map_kernel_set recordingKernels(bool with_slot22 = true) {
  static warp::map_fetch_table colour = fetchTable<kColourFetch>(std::make_index_sequence<23>());
  static warp::map_fetch_table colour22 = fetchTable<kColourFetch>(std::make_index_sequence<23>());
  static warp::map_fetch_table second = fetchTable<kSecondFetch>(std::make_index_sequence<23>());
  static warp::map_output_group out = outputGroup(std::make_index_sequence<13>());
  colour.slot[22] = nullptr;
  second.slot[22] = nullptr;
  const warp::map_fetch_table* c = with_slot22 ? &colour22 : &colour;
  warp::map_kernel_set k{};
  k.yuy2_fetch = k.w210_fetch = k.rgbq_fetch = c;
  k.yuy2_premul_fetch = k.w210_premul_fetch = k.rgbq_premul_fetch = &colour;
  k.alpha_plane_fetch = &second;
  for (auto& g : k.output) g = &out;
  return k;
}

inline std::vector<Call> only(RecordedTable t) {
  std::vector<Call> r;
  for (const Call& c : calls())
    if (c.table == t) r.push_back(c);
  return r;
}

}  // namespace warp_test
