// Temporal direct scale factors for hand-worked order counts.
#include "decision/direct_scale.h"

#include <gtest/gtest.h>

#include <memory>

#include "picture/ref_store.h"
#include "picture/reflist.h"

namespace {

TEST(AvceDirectScale, FactorsOfOrderCounts) {
  struct Case {
    int32_t cur, ref0, col;
    bool long_term;
    int32_t want;
  } cases[] = {
      {2, 0, 4, false, 128},                // halfway: tb 2, td 4, tx 4096
      {2, 0, 6, false, 85},                 // a third: tx (16384 + 3) / 6 = 2731
      {4, 6, 0, false, 85},                 // a reference behind: td -6, tb -2
      {2, 0, 2, false, 256},                // the current picture at the co-located one
      {10, 0, 0, false, avce_direct_copy},  // td 0
      {2, 0, 4, true, avce_direct_copy},    // long-term: copied
      {300, 0, 1, false, 1023},             // tb clipped to 127, then the factor to 1023
      {-300, 0, 1, false, -1024},
      {1, 0, 255, false, 2},  // td clipped to 127: tx 129, (129 + 32) >> 6 = 2
  };
  for (const Case& c : cases) {
    auto r0 = std::make_unique<avce_ref_picture>(), col = std::make_unique<avce_ref_picture>();
    r0->poc = c.ref0, r0->is_long_term = c.long_term, col->poc = c.col;
    avce_ref_lists l{};
    l.ref_count[0] = l.ref_count[1] = 1;
    l.ref_list[0][0] = r0.get(), l.ref_list[1][0] = col.get();
    direct_scale_list(&l, c.cur);
    EXPECT_EQ(c.want, l.direct_scale[0]) << c.cur << " " << c.ref0 << " " << c.col;
  }
}

}  // namespace
