#pragma once
// Could the slices of one picture be coded at the same time? Rate control
// gives every checkpoint a QP from the bits written in the picture so far,
// so a slice started before the ones above it are finished must start from
// a guess of their bits, and is right only when every QP it takes equals
// the one the finished slices would have given. This watches a one-worker
// run: at each checkpoint of a slice after the first it works the QP out
// again from each guess below, on a copy of the rate-control state, and
// counts the slices all of whose QPs came out the same (those would have
// been coded with the same bytes). Guesses:
//   target    what rate control expects there: the picture's share of its
//             target up to the slice start, on a re-coding scaled from
//             the last pass's bits;
//   previous  the bits written before the slice start in the previous pass
//             of the picture, or else in the last picture of its type;
//   retry     the true bits before the slice above plus that slice's bits
//             in the same source: the guess of a second try, made once the
//             slice above is known;
//   cost      previous, scaled by the square root of this picture's
//             pre-analysis cost before the slice start against the
//             source's (what the lending guesses first);
//   cost-retry  retry with the slice above's bits scaled the same way by
//             its cost against the source's;
//   share     the picture's target times its cost share before the slice;
//   same-qp   the bits that give the slice start the QP the source picture
//             of its type had there;
//   mixed     the mean of cost-retry and same-qp.
// A checkpoint whose true QP is negative (the buffer drained: every
// macroblock's QP then follows the bits) counts as matched only for an
// exact guess. Lines per slice go to the file given; a summary to stdout.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "picture/picture_encoder.h"
#include "picture/slice_lending.h"
#include "picture/stages.h"

namespace bench_avc {

struct RcGuess {
  static constexpr int kinds = 6;
  static const char* kind_name(int k) {
    static const char* const names[kinds] = {"target", "previous",   "retry",
                                             "cost",   "cost-retry", "share"};
    return names[k];
  }

  struct SliceStart {
    int32_t address;
    int64_t written;
  };
  struct Pass {
    int32_t coding_count = -1, pass = -1, slice_type = 0;
    std::vector<SliceStart> slices;
    // The pre-analysis cost of the macroblocks before each address (empty
    // without a pre-analysis).
    std::vector<double> cost_before;
    double d = 0, k = 0, bits_per_mb = 0;
  };

  avce_picture_stages inner;
  std::FILE* lines = nullptr;
  Pass cur;
  std::vector<SliceStart> previous_pass;  // of the current picture
  std::vector<SliceStart> last_of_type[3];
  std::vector<double> previous_pass_cost, last_cost_of_type[3];
  Pass last_pass_of_type[3];
  // The open slice: its guesses and whether all its QPs matched them.
  int64_t guess[kinds] = {};
  bool matched[kinds] = {};
  bool open = false;
  // Counts by guess, pass kind (first, re-coding) and slice index (1..3,
  // 4 for the rest).
  int64_t hit[kinds][2][5] = {}, seen[2][5] = {};
  // Slices in the passes, and the ones a previous guess missed.
  int64_t slices = 0, missed_previous = 0, passes = 0;
};

inline RcGuess rc_guess;

inline void rc_guess_close_slice() {
  RcGuess& g = rc_guess;
  if (!g.open) return;
  g.open = false;
  const int32_t index = int32_t(g.cur.slices.size()) - 1;
  const int row = index < 4 ? index : 4;
  const int again = g.cur.pass > 0;
  ++g.seen[again][row];
  for (int k = 0; k < RcGuess::kinds; ++k) g.hit[k][again][row] += g.matched[k];
  g.missed_previous += !g.matched[1];
  if (g.lines) {
    const RcGuess::SliceStart& s = g.cur.slices.back();
    std::fprintf(g.lines, "%d %d %d %d %d %lld", g.cur.coding_count, g.cur.slice_type, g.cur.pass,
                 index, s.address, static_cast<long long>(s.written));
    for (int k = 0; k < RcGuess::kinds; ++k)
      std::fprintf(g.lines, " %lld %d", static_cast<long long>(g.guess[k]), g.matched[k] ? 1 : 0);
    std::fputc('\n', g.lines);
  }
}

inline void rc_guess_close_pass() {
  RcGuess& g = rc_guess;
  rc_guess_close_slice();
  if (g.cur.coding_count < 0) return;
  g.slices += int64_t(g.cur.slices.size());
  ++g.passes;
  g.last_of_type[g.cur.slice_type] = g.cur.slices;
  g.previous_pass = g.cur.slices;
  g.last_cost_of_type[g.cur.slice_type] = g.cur.cost_before;
  g.previous_pass_cost = g.cur.cost_before;
  g.last_pass_of_type[g.cur.slice_type] = g.cur;
}

// The source of the previous and retry guesses for slice `index`: the
// same slice start in an earlier coding of the same layout, or null.
inline const std::vector<RcGuess::SliceStart>* rc_guess_source(int32_t index, int32_t address) {
  RcGuess& g = rc_guess;
  const std::vector<RcGuess::SliceStart>& v =
      g.cur.pass > 0 ? g.previous_pass : g.last_of_type[g.cur.slice_type];
  if (size_t(index) >= v.size() || v[size_t(index)].address != address) return nullptr;
  return &v;
}

inline void rc_guess_open_slice(avce_picture_encoder* pe, int32_t address) {
  RcGuess& g = rc_guess;
  const avce_picture_rc& r = pe->rc;
  if (pe->coding_count != g.cur.coding_count || r.rc_pass != g.cur.pass) {
    const bool same_picture = pe->coding_count == g.cur.coding_count;
    rc_guess_close_pass();
    if (!same_picture) g.previous_pass.clear();
    g.cur.coding_count = pe->coding_count;
    g.cur.pass = r.rc_pass;
    g.cur.slice_type = pe->slice_type;
    g.cur.slices.clear();
    g.cur.cost_before.clear();
    g.cur.d = double(r.rc_d);
    g.cur.k = r.rc_k;
    g.cur.bits_per_mb = r.rc_bits_per_mb;
    if (pe->pa_records) {
      g.cur.cost_before.resize(size_t(pe->mb_count) + 1);
      double sum = 0;
      for (int32_t a = 0; a < pe->mb_count; ++a) {
        g.cur.cost_before[size_t(a)] = sum;
        const avce_mb_info& m = pe->mb_info[a];
        const int32_t c = std::min(m.pa_inter_cost, m.pa_intra_cost);
        sum += c == INT32_MAX ? 0 : c;
      }
      g.cur.cost_before[size_t(pe->mb_count)] = sum;
    }
  } else {
    rc_guess_close_slice();
  }
  const int32_t index = int32_t(g.cur.slices.size());
  g.cur.slices.push_back({address, r.rc_written_bits});
  if (index == 0) return;  // the first slice starts from what is known
  g.open = true;
  const std::vector<RcGuess::SliceStart>* src = rc_guess_source(index, address);
  // What rate control itself expects there: the target's share, scaled
  // from the last pass's bits on a re-coding.
  g.guess[0] = int64_t(double(address) * r.rc_bits_per_mb);
  if (g.cur.pass > 0 && src && r.rc_pass_bits > 0)
    g.guess[0] = int64_t(double(r.rc_target) * double((*src)[size_t(index)].written) /
                         double(r.rc_pass_bits));
  const std::vector<RcGuess::SliceStart>* above =
      rc_guess_source(index - 1, g.cur.slices[size_t(index) - 1].address);
  g.guess[1] = src ? (*src)[size_t(index)].written : g.guess[0];
  g.guess[2] = src && above ? g.cur.slices[size_t(index) - 1].written +
                                  (*src)[size_t(index)].written - (*src)[size_t(index) - 1].written
                            : g.guess[1];
  const std::vector<double>& cur_cost = g.cur.cost_before;
  const std::vector<double>& src_cost =
      g.cur.pass > 0 ? g.previous_pass_cost : g.last_cost_of_type[g.cur.slice_type];
  const bool costs = !cur_cost.empty() && cur_cost.size() == src_cost.size();
  g.guess[3] = g.guess[1];
  g.guess[4] = g.guess[2];
  g.guess[5] = g.guess[0];
  if (costs) {
    const int32_t up = g.cur.slices[size_t(index) - 1].address;
    const double c = cur_cost[size_t(address)], s = src_cost[size_t(address)];
    // The same scaling the encoder's lending guesses with.
    if (src) g.guess[3] = avce_scaled_slice_guess(0, (*src)[size_t(index)].written, c, s);
    if (src && above)
      g.guess[4] =
          avce_scaled_slice_guess(g.cur.slices[size_t(index) - 1].written,
                                  (*src)[size_t(index)].written - (*src)[size_t(index) - 1].written,
                                  c - cur_cost[size_t(up)], s - src_cost[size_t(up)]);
    if (cur_cost.back() > 0) g.guess[5] = int64_t(double(r.rc_target) * c / cur_cost.back());
  }
  for (bool& m : g.matched) m = true;
}

inline void rc_guess_checkpoint(avce_picture_encoder* pe, int32_t mb, int32_t slice_start) {
  RcGuess& g = rc_guess;
  if (!slice_start && (mb & 63) != 0) return g.inner.rc_mb_checkpoint(pe, mb, slice_start);
  if (slice_start) rc_guess_open_slice(pe, mb);
  if (!g.open) return g.inner.rc_mb_checkpoint(pe, mb, slice_start);
  // The rate-control state is a plain record: each guess runs on a copy.
  const avce_picture_rc saved = pe->rc;
  int32_t qp[RcGuess::kinds];
  double carry[RcGuess::kinds];
  for (int k = 0; k < RcGuess::kinds; ++k) {
    pe->rc.rc_written_bits = g.guess[k];
    g.inner.rc_mb_checkpoint(pe, mb, slice_start);
    qp[k] = pe->rc.rc_checkpoint_qp;
    carry[k] = pe->rc.rc_carry;
    pe->rc = saved;
  }
  g.inner.rc_mb_checkpoint(pe, mb, slice_start);
  const int32_t q = pe->rc.rc_checkpoint_qp;
  for (int k = 0; k < RcGuess::kinds; ++k) {
    const bool exact = g.guess[k] == saved.rc_written_bits;
    g.matched[k] = g.matched[k] && qp[k] == q && carry[k] == pe->rc.rc_carry && (q >= 0 || exact);
  }
}

inline void rc_guess_stages(std::FILE* lines) {
  rc_guess.inner = avce_stages;
  rc_guess.lines = lines;
  avce_stages.rc_mb_checkpoint = rc_guess_checkpoint;
}

inline void print_rc_guess(std::FILE* f) {
  RcGuess& g = rc_guess;
  rc_guess_close_pass();
  std::fprintf(f, "slices coded at once: QPs all matched, by guess (first passes | re-codings)\n");
  for (int again = 0; again < 2; ++again)
    for (int row = 1; row < 5; ++row) {
      if (!g.seen[again][row]) continue;
      std::fprintf(f, "  %s slice %d%s:", again ? "re-coding" : "first pass", row + 1,
                   row == 4 ? "+" : "");
      for (int k = 0; k < RcGuess::kinds; ++k)
        std::fprintf(f, " %s %lld/%lld (%.0f %%)", RcGuess::kind_name(k),
                     static_cast<long long>(g.hit[k][again][row]),
                     static_cast<long long>(g.seen[again][row]),
                     100.0 * double(g.hit[k][again][row]) / double(g.seen[again][row]));
      std::fputc('\n', f);
    }
  // Every slice after the first tried at once from the previous guess; a
  // missed one coded again after the slice above: the chain holds the
  // first slice and the missed ones.
  if (g.slices)
    std::fprintf(
        f, "  chain with the previous guess: %lld of %lld slices (%.0f %%) in %lld passes\n",
        static_cast<long long>(g.passes + g.missed_previous), static_cast<long long>(g.slices),
        100.0 * double(g.passes + g.missed_previous) / double(g.slices),
        static_cast<long long>(g.passes));
}

}  // namespace bench_avc
