// List modification commands, checked by a decoder's modification process
// written here: the commands turn the initial list, cut to the active
// count, into the active list.
#include "picture/reflist_modification.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "picture/ref_store.h"

namespace {

// A decoder's list after the commands: picNum arithmetic with its wrap,
// insertion at each index and removal of the later duplicate.
std::vector<const avce_ref_picture*> decode(const std::vector<avce_ref_entry>& pool,
                                            const std::vector<int>& initial, int32_t k,
                                            const avce_list_modification& mod, int32_t curr,
                                            int32_t max) {
  std::vector<const avce_ref_entry*> list;
  for (int32_t j = 0; j < k; ++j)
    list.push_back(j < int32_t(initial.size()) ? &pool[initial[j]] : nullptr);
  int32_t pred = curr;
  for (int32_t i = 0; i < mod.count; ++i) {
    const avce_ref_entry* pic = nullptr;
    if (mod.idc[i] == 2) {
      for (const auto& e : pool)
        if (e.long_term && e.pic_num == mod.value[i]) pic = &e;
    } else {
      int32_t no_wrap = mod.idc[i] == 0 ? pred - mod.value[i] : pred + mod.value[i];
      if (mod.idc[i] == 0 && no_wrap < 0) no_wrap += max;
      if (mod.idc[i] == 1 && no_wrap >= max) no_wrap -= max;
      pred = no_wrap;
      const int32_t num = no_wrap > curr ? no_wrap - max : no_wrap;
      for (const auto& e : pool)
        if (!e.long_term && e.pic_num == num) pic = &e;
    }
    EXPECT_NE(nullptr, pic) << "command " << i;
    if (!pic) return {};
    list.insert(list.begin() + i, pic);
    for (size_t j = size_t(i) + 1; j < list.size(); ++j)
      if (list[j] == pic) {
        list.erase(list.begin() + ptrdiff_t(j));
        break;
      }
    list.resize(size_t(k));
  }
  std::vector<const avce_ref_picture*> out;
  for (const auto* e : list) out.push_back(e ? e->store : nullptr);
  return out;
}

struct Pool {
  std::vector<std::unique_ptr<avce_ref_picture>> stores;
  std::vector<avce_ref_entry> entries;
  void add(int32_t pic_num, bool long_term) {
    stores.push_back(std::make_unique<avce_ref_picture>());
    avce_ref_entry e{};
    e.long_term = long_term;
    e.pic_num = pic_num;
    e.store = stores.back().get();
    entries.push_back(e);
  }
};

avce_list_modification run(const Pool& p, const std::vector<int>& initial,
                           const std::vector<int>& active, int32_t curr, int32_t max) {
  std::vector<const avce_ref_entry*> in, act;
  for (int i : initial) in.push_back(&p.entries[i]);
  for (int i : active) act.push_back(&p.entries[i]);
  avce_list_modification m;
  reflist_modification_of(in.data(), int32_t(in.size()), act.data(), int32_t(act.size()), curr, max,
                          &m);
  return m;
}

TEST(AvceListModification, TheDecoderBuildsTheActiveLists) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 3000; ++trial) {
    const bool field = trial & 1;
    const int32_t max_frame = 16 << (rng() % 3);
    const int32_t frame_num = int32_t(rng() % uint32_t(max_frame));
    const int32_t curr = field ? 2 * frame_num + 1 : frame_num;
    const int32_t max = field ? 2 * max_frame : max_frame;
    // Distinct short-term numbers below curr within one wrap, a few long-term.
    Pool p;
    const int n = 1 + int(rng() % 12);
    std::vector<int32_t> nums(size_t(max - 1));
    std::iota(nums.begin(), nums.end(), curr - max + 1);
    std::shuffle(nums.begin(), nums.end(), rng);
    for (int i = 0; i < n; ++i) {
      const bool lt = rng() % 5 == 0;
      p.add(lt ? i : nums[size_t(i)], lt);
    }
    std::vector<int> initial(static_cast<size_t>(n));
    std::iota(initial.begin(), initial.end(), 0);
    std::shuffle(initial.begin(), initial.end(), rng);
    std::vector<int> active = initial;
    if (rng() % 3) std::shuffle(active.begin(), active.end(), rng);
    active.resize(std::min<size_t>(1 + rng() % 8, active.size()));
    const avce_list_modification m = run(p, initial, active, curr, max);
    const auto got = decode(p.entries, initial, int32_t(active.size()), m, curr, max);
    for (size_t j = 0; j < active.size(); ++j)
      ASSERT_EQ(p.entries[size_t(active[j])].store, got[j]) << "trial " << trial << " entry " << j;
  }
}

TEST(AvceListModification, Cases) {
  Pool p;
  p.add(9, false), p.add(8, false), p.add(7, false), p.add(3, true);
  // The leading part of the initial list: no commands.
  EXPECT_EQ(0, run(p, {0, 1, 2}, {0, 1}, 10, 16).count);
  // The first removed: commands for the other two, subtracting from the
  // current number and then from each other.
  avce_list_modification m = run(p, {0, 1, 2}, {1, 2}, 10, 16);
  ASSERT_EQ(2, m.count);
  EXPECT_EQ(0u, m.idc[0]);
  EXPECT_EQ(2, m.value[0]);
  EXPECT_EQ(0u, m.idc[1]);
  EXPECT_EQ(1, m.value[1]);
  // Moving the last first pushes the others down in order: one command.
  EXPECT_EQ(1, run(p, {0, 1, 2}, {2, 0}, 10, 16).count);
  // An add after a farther one.
  m = run(p, {0, 1, 2}, {2, 1}, 10, 16);
  ASSERT_EQ(2, m.count);
  EXPECT_EQ(0u, m.idc[0]);
  EXPECT_EQ(3, m.value[0]);
  EXPECT_EQ(1u, m.idc[1]);
  EXPECT_EQ(1, m.value[1]);
  // A long-term first leaves the prediction at the current number.
  m = run(p, {0, 1, 2, 3}, {3, 1}, 10, 16);
  ASSERT_EQ(2, m.count);
  EXPECT_EQ(2u, m.idc[0]);
  EXPECT_EQ(3, m.value[0]);
  EXPECT_EQ(0u, m.idc[1]);
  EXPECT_EQ(2, m.value[1]);
  // A field measures from 2 frame_num + 1.
  Pool f;
  f.add(20, false), f.add(19, false), f.add(18, false);
  m = run(f, {0, 1, 2}, {1}, 2 * 10 + 1, 32);
  ASSERT_EQ(1, m.count);
  EXPECT_EQ(0u, m.idc[0]);
  EXPECT_EQ(2, m.value[0]);
}

}  // namespace
