// The step call: passes, the window of pulled pictures, group planning and
// coding order, group coding with its re-coding passes, delivery of coded
// pictures, and the worker thread that analyses pictures ahead.
#include <algorithm>
#include <cstring>

#include "mve_picture_types.h"
#include "mve_recon_rows.h"

namespace mve {
namespace {

constexpr int kMaxGroupPasses = 36;

Slot& slot_at(State* st, int k) {  // k-th queued picture (may be -1)
  const int n = int(st->slots.size());
  return st->slots[size_t(((st->first_queued + k) % n + n) % n)];
}

void replicate_margins(uint8_t* plane, int stride, int rows, int w, int h) {
  if (w <= 0 || h <= 0) return;
  for (int r = 0; r < h; ++r) {
    uint8_t* line = plane + r * stride;
    std::memset(line + w, line[w - 1], size_t(stride - w));
  }
  for (int r = h; r < rows; ++r)
    std::memcpy(plane + r * stride, plane + (h - 1) * stride, size_t(stride));
}

// Takes the next source picture into the slot after the k queued and
// taken ones, with its order and display fields; the measures are made by
// prepare_taken. False at the end of the input.
bool take(State* st, int k) {
  mve_instance& pub = st->pub;
  Slot& s = slot_at(st, st->queued + k);
  s.number = st->pictures_taken;
  std::memset(s.ext_area, 0, sizeof s.ext_area);
  s.analysis = kPreTaken;  // not visible to the worker until queued
  s.control = 0;
  s.cut_measure = 0;
  s.field_measure = 0;
  s.no_forward = false;
  s.have_range = s.have_next_range = false;
  s.type = s.type2 = 0;
  pub.head.flags |= mve_io_ext_area;
  pub.ext_area = s.ext_area;
  pub.picture_control = 0;
  const bool progressive = st->m2.progressive_sequence != 0;
  pub.progressive_frame_in = (progressive || st->have_pulldown) ? 1 : 0;
  mve_planes planes{s.src.y, s.src.cb, s.src.cr};
  void* held = nullptr;
  sys_lock_enter(st->output_lock);
  const int32_t r = st->have_lent ? st->lent.lend(&pub, &planes, &held)
                                  : st->params.source(&pub, &planes);
  sys_lock_leave(st->output_lock);
  if (!r) {
    st->input_ended = true;
    return false;
  }
  if (st->have_lent) {
    // The slot's picture before is read no more: its contents would have
    // been written over here.
    if (s.src.held) st->lent.give_back(s.src.held);
    s.src.held = held;
    s.src.y = planes.y;
    s.src.cb = planes.cb;
    s.src.cr = planes.cr;
  }
  s.control = pub.picture_control & (mve_pc_scene_cut | mve_pc_new_group);
  s.progressive_frame = pub.progressive_frame_in != 0 || progressive;
  s.rff = false;
  s.fields = 2;
  s.tff = ((st->field_order ^ int(st->display_fields & 1)) & 1) != 0;
  if (st->have_pulldown && st->pulldown.source_period > 0) {
    const int64_t n = s.number;
    int64_t f =
        2 * (n + 1) * int64_t(st->pulldown.source_period) / st->frame_period - st->display_fields;
    if (progressive) {
      f = std::clamp<int64_t>(f & ~int64_t(1), 2, 6);
      if (f == 4) s.rff = true, s.tff = false;
      if (f == 6) s.rff = true, s.tff = true;
      if (f != 4 && f != 6) f = 2;
    } else {
      f = std::clamp<int64_t>(f, 2, 3);
      if (f == 3) s.rff = true;
    }
    s.fields = int(f);
  }
  // A progressive sequence has no field order of its own: top_field_first
  // only tells a frame shown three times from one shown twice.
  if (progressive && !s.rff) s.tff = false;
  if (!st->mpeg2) s.tff = false;
  s.display_field = st->display_fields;
  st->display_fields += s.fields;
  ++st->pictures_taken;
  pub.pictures_taken = st->pictures_taken;
  return true;
}

// The margins, measures and search pictures of a taken picture, and the
// picture structure they decide. Reads only the picture itself.
void prepare_taken(State* st, Slot& s) {
  const mve_instance& h = st->pub;
  replicate_margins(s.src.y, h.luma_stride, h.luma_rows, st->width, st->height);
  replicate_margins(s.src.cb, h.chroma_stride, h.chroma_rows, h.chroma_width, h.chroma_height);
  replicate_margins(s.src.cr, h.chroma_stride, h.chroma_rows, h.chroma_width, h.chroma_height);
  measure_interlace(st, &s);
  prepare_search_pictures(st, &s);
  if (s.progressive_frame || !st->mpeg2) {
    s.field_pic = false;
    s.fpfd = 1;
    s.alternate_scan = false;
  } else {
    s.field_pic = st->m2.structure_mode == 1 || (st->m2.structure_mode < 0 && s.interlace >= 11);
    s.fpfd = st->frame_pred_frame_dct >= 0 ? st->frame_pred_frame_dct : (s.interlace < 8 ? 1 : 0);
    s.alternate_scan = st->alt_scan >= 0 ? st->alt_scan != 0 : s.interlace >= 11;
  }
  if (!st->mpeg2) s.alternate_scan = false;
}

// Fills the window up to 2N + 1 queued pictures: the pictures are taken
// from the source one by one, prepared side by side, and queued in order.
void fill_window(State* st) {
  int taken = 0;
  while (st->queued + taken <= 2 * st->N && !st->input_ended && take(st, taken)) ++taken;
  run_rows(st, taken, [&](int k) { prepare_taken(st, slot_at(st, st->queued + k)); });
  for (int k = 0; k < taken; ++k) {
    Slot& s = slot_at(st, st->queued);
    sys_lock_enter(st->control_lock);
    s.analysis = 0;
    st->queued.fetch_add(1);
    sys_lock_leave(st->control_lock);
  }
  if (taken) sys_event_set(st->wake_event);
}

void analyse_taken(State* st, Slot* s, Slot* prev) {
  const bool first = s->number == 0;
  // The measures belong to this pass's picture: the slot may still hold
  // the vectors of another picture from the pass before.
  pre_analyse(st, s, first ? nullptr : prev);
  if (st->pass > 0) {
    // Later passes of a multi-pass run keep the analysis pass's cuts and
    // groups.
    sys_lock_enter(st->analysis_lock);
    if (size_t(s->number) < st->mp_controls.size()) s->control = st->mp_controls[size_t(s->number)];
    sys_lock_leave(st->analysis_lock);
    s->analysis |= kPreDone;
    return;
  }
  if (first) s->control |= mve_pc_scene_cut;
  if (!first && st->M > 0 && !(st->params.flags & mve_no_scene_cut) && s->cut_measure > 7499)
    s->control |= mve_pc_scene_cut;
  if (st->passes > 1) {
    sys_lock_enter(st->analysis_lock);
    try {
      if (st->mp_controls.size() <= size_t(s->number)) {
        if (st->mp_controls.capacity() <= size_t(s->number))
          st->mp_controls.reserve(st->mp_controls.capacity() + 16384);
        st->mp_controls.resize(size_t(s->number) + 1, 0);
      }
      st->mp_controls[size_t(s->number)] = s->control;
    } catch (const std::bad_alloc&) {
      st->mp_failed = true;
    }
    sys_lock_leave(st->analysis_lock);
  }
  s->analysis |= kPreDone;
}

// Sleeps until the worker has finished the analysis of s that it took
// (bit: the analysis's done bit); the worker signals each one it ends.
void wait_for_analysis(State* st, const Slot* s, uint8_t bit) {
  while (!(s->analysis & bit)) sys_event_wait(st->ack_event);
}

// Pre-analysis of queued picture k, once, by whoever takes it first.
void pre_analyse_queued(State* st, int k, bool wait) {
  Slot& s = slot_at(st, k);
  bool mine = false;
  sys_lock_enter(st->analysis_lock);
  if (!(s.analysis & kPreTaken)) {
    s.analysis |= kPreTaken;
    mine = true;
  }
  sys_lock_leave(st->analysis_lock);
  if (mine) {
    analyse_taken(st, &s, s.number == 0 ? nullptr : &slot_at(st, k - 1));
    return;
  }
  if (wait) wait_for_analysis(st, &s, kPreDone);
}

// The references of each picture of the planned group, in coding order
// as the coder will take them.
void assign_references(State* st) {
  int last = st->last_ref >= 0 ? st->ref_number[st->last_ref] : -1;
  int prev = st->prev_ref >= 0 ? st->ref_number[st->prev_ref] : -1;
  for (GroupPic& g : st->group) {
    Slot* s = g.slot;
    s->ana_ref[0] = s->ana_ref[1] = -1;
    if (s->type != kB) {
      if (s->type == kP) s->ana_ref[0] = last;
      prev = last;
      last = s->number;
    } else {
      if (!s->no_forward) s->ana_ref[0] = prev;
      s->ana_ref[1] = last;
    }
  }
}

// Takes the motion analysis of direction d of s when nobody has.
bool take_motion(State* st, Slot* s, int d) {
  const uint8_t bit = d ? kBwdTaken : kFwdTaken;
  bool mine = false;
  sys_lock_enter(st->analysis_lock);
  if (!(s->analysis & bit)) {
    s->analysis |= bit;
    mine = true;
  }
  sys_lock_leave(st->analysis_lock);
  return mine;
}

void run_motion(State* st, Slot* s, int d) {
  motion_field(st, s, d);
  s->analysis |= d ? kBwdDone : kFwdDone;
}

// Every motion field of the group (each reads only source pictures), then
// the worker's waited for. The worker takes the fields from the group's
// first picture on once it sees the group planned. With threads lent to the
// pool, those nobody has taken are claimed at once and drawn side by side:
// a field the worker took would be the last one waited for. Without them
// they are taken here one at a time from the last picture back, so that
// the worker, which wakes a little later, shares them.
void analyse_group_motion(State* st) {
  std::vector<std::pair<Slot*, int>> fields;
  const bool lent = sys_pool_lenders() > 0;
  for (size_t g = st->group.size(); g-- > 0;)
    for (int d = 0; d < 2; ++d)
      if (!lent || take_motion(st, st->group[g].slot, d)) fields.emplace_back(st->group[g].slot, d);
  run_rows(st, int(fields.size()), [&](int k) {
    Slot* s = fields[size_t(k)].first;
    const int d = fields[size_t(k)].second;
    if (lent || take_motion(st, s, d)) run_motion(st, s, d);
  });
  for (GroupPic& g : st->group)
    for (int d = 0; d < 2; ++d) wait_for_analysis(st, g.slot, d ? kBwdDone : kFwdDone);
}

// Worker control bits, changed under the control lock; the worker is woken
// to look at them.
void set_control(State* st, uint8_t bits) {
  sys_lock_enter(st->control_lock);
  st->control |= bits;
  sys_lock_leave(st->control_lock);
  sys_event_set(st->wake_event);
}

// The end of a group's coding. When the worker took the planned group
// (cleared 0x04), it is told the group is coded (0x10) and clears 0x08 and
// 0x10 itself; when it never looked, the bits are cleared here.
void group_coded(State* st) {
  sys_lock_enter(st->control_lock);
  const bool taken = !(st->control & kCtlPlanned);
  if (taken)
    st->control |= kCtlCoded;
  else
    st->control = uint8_t(st->control & ~(kCtlFilled | kCtlPlanned));
  sys_lock_leave(st->control_lock);
  if (taken) sys_event_set(st->wake_event);
}

// Before the next window is announced, the worker has seen the last
// group's end.
void wait_for_worker_ack(State* st) {
  if (!st->worker) return;
  while (st->control & kCtlCoded) sys_event_wait(st->ack_event);
}

// The fixed-pattern planner: the anchor pattern is kept (with 0x20 also
// the leading B pictures at group starts and after cuts); with 0x40 it is
// counted again from each cut. Returns the length; fills types.
int plan_fixed_pattern(State* st, int window, std::vector<int>* types) {
  const int N = st->N, M = st->M;
  const uint32_t pf = st->params.flags;
  const bool keep_b = pf & mve_fixed_pattern, from_cut = pf & mve_pattern_from_cut;
  auto ctl = [&](int k) { return slot_at(st, k).control; };
  const bool all_remaining = st->input_ended && window == st->queued;
  int length = window;
  if (N < window) {
    int len = -1, e = -1;
    for (int k = 1; k <= N && k < window; ++k) {
      if (ctl(k) & mve_pc_new_group) {
        len = k;
        break;
      }
      if (ctl(k) & mve_pc_scene_cut) e = k;
    }
    if (len < 0 && e > 0) len = e;
    if (len < 0) {
      int found = -1;
      for (int k = N + 1; k < window; ++k)
        if (ctl(k) & (mve_pc_scene_cut | mve_pc_new_group)) {
          found = k;
          break;
        }
      len = found > 0 ? found / 2 : all_remaining ? window / 2 : N;
      if (len > N && !(all_remaining && found < 0)) len = N;
    }
    length = std::max(1, len);
  }
  if (M == 0) {
    for (int k = 0; k < length; ++k) (*types)[size_t(k)] = kI;
    return length;
  }
  // Leading B pictures are kept with 0x20 even in closed groups, where
  // they are predicted backward only.
  int b = !keep_b && ((ctl(0) & mve_pc_scene_cut) || (pf & mve_closed_gop)) ? 0 : M - 1;
  bool need_i = true;
  int last_ref = -1;  // the group starts after a reference picture
  for (int k = 0; k < length; ++k) {
    // With 0x40 the period is the pictures counted since the previous
    // reference picture; else it is always M.
    const bool full_period = !from_cut || k - last_ref == M;
    if (k > 0 && (ctl(k) & mve_pc_scene_cut)) {
      need_i = true;
      if (full_period) b = keep_b ? M - 1 : 0;
    }
    const bool next_cut = k + 1 < length && (ctl(k + 1) & mve_pc_scene_cut);
    const bool ref =
        b == 0 || k == length - 1 || (next_cut && full_period && (!from_cut || length - k >= M));
    if (ref) {
      (*types)[size_t(k)] = need_i ? kI : kP;
      need_i = false;
      b = M - 1;
      last_ref = k;
    } else {
      (*types)[size_t(k)] = kB;
      --b;
    }
  }
  return length;
}

// Default planner; fills st->group in coding order. Returns the number of
// pictures of the group.
int plan_group(State* st) {
  const int N = st->N, M = st->M;
  const int queued = st->queued;
  const uint32_t pf = st->params.flags;
  const bool fixed = pf & (mve_fixed_pattern | mve_pattern_from_cut);
  // The fixed-pattern planner looks as far ahead with M = 0, to find the
  // source's marks.
  const int window = std::min(queued, M > 0 || fixed ? 2 * N + 1 : N);
  // The pictures read only themselves and the picture before: those the
  // worker has not taken are analysed side by side, then the worker's
  // waited for.
  run_rows(st, window, [&](int k) { pre_analyse_queued(st, k, false); });
  for (int k = 0; k < window; ++k) pre_analyse_queued(st, k, true);
  auto ctl = [&](int k) { return slot_at(st, k).control; };
  std::vector<int> types(size_t(window), 0);
  int length;
  if (fixed) {
    length = plan_fixed_pattern(st, window, &types);
  } else if (M == 0) {
    length = 1;
    while (length < window && !(ctl(length) & mve_pc_new_group)) ++length;
    for (int k = 0; k < length; ++k) types[size_t(k)] = kI;
  } else {
    length = window;
    if (N < window) {
      int j = window;
      for (int k = 1; k < window; ++k)
        if (ctl(k) & mve_pc_scene_cut) {
          j = k;
          break;
        }
      if (j > N) length = (j + 1) / 2;
      length = std::min(length, N);
    }
    const bool first_of_pass = slot_at(st, 0).number == 0;
    int b = (first_of_pass || (st->params.flags & mve_closed_gop)) ? 0 : M - 1;
    bool have_i = false;
    int end = 0;  // one past the last reference picture
    for (int k = 0; k < length; ++k) {
      if (k > 0 && (ctl(k) & mve_pc_new_group)) break;
      const bool next_marked =
          k + 1 < length && (ctl(k + 1) & (mve_pc_scene_cut | mve_pc_new_group));
      if (ctl(k) & mve_pc_scene_cut) {
        types[size_t(k)] = kI;
        have_i = true;
        b = M - 1;
        end = k + 1;
      } else if (b == 0 || k == length - 1 || next_marked) {
        types[size_t(k)] = have_i ? kP : kI;
        have_i = true;
        b = M - 1;
        end = k + 1;
      } else {
        types[size_t(k)] = kB;
        --b;
      }
    }
    length = std::max(end, 1);
    if (!end) types[0] = kI;
    // A second I picture: end the group before it, unless the runs
    // between I pictures are short.
    std::vector<int> is;
    for (int k = 0; k < length; ++k)
      if (types[size_t(k)] == kI) is.push_back(k);
    if (is.size() >= 2) {
      if (is[1] >= 4) {
        length = is[1];
      } else {
        int e = length;
        for (size_t q = 1; q < is.size(); ++q) {
          const int run_end = q + 1 < is.size() ? is[q + 1] : length;
          if (run_end - is[q] >= 4) {
            e = is[q];
            break;
          }
        }
        length = e;
      }
      while (length > 1 && types[size_t(length - 1)] == kB) --length;
    }
  }
  // Coding order: each B picture after the next reference picture.
  st->group.clear();
  st->group_fields = 0;
  st->group_has_cut = false;
  std::vector<int> pending;
  // B pictures from the start of a closed group, or from a cut, up to the
  // next reference picture have no forward reference.
  bool cut_run = (pf & mve_closed_gop) != 0;
  for (int k = 0; k < length; ++k) {
    Slot& s = slot_at(st, k);
    s.type = s.type2 = types[size_t(k)];
    // The second field of an I frame is a P field (intra-only runs aside).
    // (both fields I when the fields differ like a scene change).
    if (s.field_pic && s.type == kI && M > 0 && s.field_measure <= 7499) s.type2 = kP;
    st->group_fields += s.fields;
    if (k > 0 && (s.control & mve_pc_scene_cut)) st->group_has_cut = true;
    if (k == 0 && (s.control & mve_pc_scene_cut)) st->group_has_cut = true;
    if (s.type == kB) {
      if (s.control & mve_pc_scene_cut) cut_run = true;
      s.no_forward = cut_run;
      pending.push_back(k);
    } else {
      cut_run = false;
      st->group.push_back(GroupPic{&s, {}, {}});
      for (int q : pending) st->group.push_back(GroupPic{&slot_at(st, q), {}, {}});
      pending.clear();
    }
  }
  const Slot& first = slot_at(st, 0);
  st->closed_gop = first.type == kI || (first.type == kB && first.no_forward);
  st->group_i_only = true;
  for (const GroupPic& g : st->group) st->group_i_only &= g.slot->type == kI;
  return length;
}

void deliver(State* st, const OutRecord& r) {
  mve_instance& pub = st->pub;
  const Slot* s = r.slot;
  const int64_t P = st->frame_period;
  pub.pts = (s->display_field + r.field) * P / 2;
  pub.dts = (r.dts_field + r.field) * P / 2;
  pub.end_time =
      (r.field == 0 && s->field_pic ? s->display_field + 1 : s->display_field + s->fields) * P / 2;
  uint32_t keep = pub.head.flags & (mve_io_vbv_underflow | mve_io_vbv_overflow |
                                    mve_io_delay_overflow | mve_io_size_missed | io_failed);
  uint32_t flags = (r.flags & ~uint32_t(mve_io_ext_area)) | keep;
  if (flags & mve_io_frame_end) {
    flags |= mve_io_ext_area;
    pub.ext_area = const_cast<uint8_t*>(s->ext_area);
  }
  pub.head.flags = flags;
  pub.picture_header_offset = r.picture_offset;
  pub.seq_header_offset = r.seq_offset;
  pub.seq_ext_offset = r.seq_ext_offset;
  pub.gop_header_offset = r.gop_offset;
  pub.head.data = st->bw.data() + r.start;
  pub.head.length = int32_t(r.bytes);
  sys_lock_enter(st->output_lock);
  if (st->params.output) {
    const int32_t res = st->params.output(&pub);
    sys_lock_leave(st->output_lock);
    if (res) {
      pub.head.error = res;
      pub.head.flags |= io_failed;
    }
    return;
  }
  st->output_lock_held = true;
  resume_suspend(&st->rs);
  st->output_lock_held = false;
  sys_lock_leave(st->output_lock);
  pub.head.length = 0;
}

// Fields by which field f of a picture coded as nfields pictures moves the
// coded position, advance being the whole picture's share: a B picture its
// own count, a reference picture the count of the reference before it.
// Field pictures move it 1 for the first field and the rest for the second.
int fields_advanced(int advance, int nfields, int f) {
  return nfields == 1 ? advance : f == 0 ? 1 : advance - 1;
}

// Codes the planned group (all its passes). Returns false on a failure.
bool code_group(State* st) {
  Rate& rc = st->rc;
  const bool rest_of_input = st->input_ended && int(st->group.size()) == st->queued;
  rate_plan_group(st, rest_of_input);
  const double save_full = rc.vbv_fullness;
  const int64_t save_bits = rc.pic_start_bit;
  const int64_t save_field = st->coded_field;
  const int save_last_ref = st->last_ref;
  int save_ref_number[3];
  std::copy(st->ref_number, st->ref_number + 3, save_ref_number);
  const std::vector<Vector> save_temporal = st->temporal;
  const int save_temporal_dist = st->temporal_dist;
  const int save_prev_fields = st->prev_ref_fields;
  // A sequence header before the first group of the pass, then before every
  // n-th group; with no period (0) never again in the pass.
  const bool seq_header = st->seq_countdown == 0;
  if (seq_header)
    st->seq_countdown = st->params.seq_header_period > 0 ? st->params.seq_header_period : -1;
  if (st->seq_countdown > 0) --st->seq_countdown;
  // Forced passes only where the group is delivered.
  const int forced = st->output_pass ? std::max(1, st->preset.min_passes) : 1;
  const bool last_group = st->input_ended && int(st->group.size()) == st->queued;
  std::vector<PictureRefs> refs;
  PicturePlan plans[2];
  ReconRows rows;
  rows.st = st;
  for (int gpass = 0; gpass < kMaxGroupPasses; ++gpass) {
    st->group_pass = gpass;
    st->forced_pass = gpass + 1 < forced;
    rc.vbv_fullness = save_full;
    rc.pic_start_bit = save_bits;
    st->coded_field = save_field;
    st->last_ref = save_last_ref;
    std::copy(save_ref_number, save_ref_number + 3, st->ref_number);
    st->temporal = save_temporal;
    st->temporal_dist = save_temporal_dist;
    st->prev_ref_fields = save_prev_fields;
    st->pub.head.flags &=
        ~uint32_t(mve_io_vbv_underflow | mve_io_vbv_overflow | mve_io_delay_overflow);
    uint32_t pass_flags = 0;
    rate_start_group_pass(st, gpass);
    st->bw.clear();
    st->out.clear();
    // The pass's pictures in coding order, with the references they read
    // as the reference buffers turn over.
    refs.clear();
    const int entry = st->last_ref;
    int next_buf = entry == 0 ? 1 : 0;
    for (size_t gi = 0; gi < st->group.size(); ++gi) {
      GroupPic& gp = st->group[gi];
      Slot* s = gp.slot;
      const bool ref = s->type != kB;
      const Planes* fwd = nullptr;
      const Planes* bwd = nullptr;
      Planes* recon = nullptr;
      int fwd_number = -1, bwd_number = -1;
      if (ref) {
        if (s->type == kP && st->last_ref >= 0) {
          fwd = &st->ref[st->last_ref];
          fwd_number = st->ref_number[st->last_ref];
        }
        const int buf = next_buf;
        next_buf = 3 - entry - buf;
        if (entry < 0) next_buf = buf == 0 ? 1 : 0;
        recon = &st->ref[buf];
        st->ref_number[buf] = s->number;
        st->prev_ref = st->last_ref;
        st->last_ref = buf;
      } else {
        if (st->prev_ref >= 0 && !s->no_forward) {
          fwd = &st->ref[st->prev_ref];
          fwd_number = st->ref_number[st->prev_ref];
        }
        bwd = &st->ref[st->last_ref];
        bwd_number = st->ref_number[st->last_ref];
      }
      if (s->type == kP && !fwd) s->type = kI;
      if (s->type == kB && !fwd) s->no_forward = true;
      if (!s->field_pic) s->type2 = s->type;
      const int nfields = s->field_pic ? 2 : 1;
      for (int f = 0; f < nfields; ++f) {
        PictureRefs r;
        r.gp = &gp;
        r.field = f;
        r.type = f ? s->type2 : s->type;
        r.fwd = fwd;
        r.bwd = bwd;
        r.fwd_number = fwd_number;
        r.bwd_number = bwd_number;
        r.recon = recon;
        r.reconstruct = ref && st->M > 0;
        refs.push_back(r);
      }
    }
    // Coding. The next picture's predictions are decided while this one
    // codes: when it reads nothing this one reconstructs, or, for frame
    // pictures, as the rows it reads are reconstructed; each picture takes
    // the prediction planes the one before left free.
    bool ahead = false;
    int64_t dts_field = 0;
    int advance = 0;
    for (size_t u = 0; u < refs.size(); ++u) {
      PictureRefs& r = refs[u];
      r.pred = &st->pred[u & 1];
      PicturePlan& plan = plans[u & 1];
      if (ahead) {
        ahead_wait(st);
        ahead = false;
      } else {
        set_up_picture(st, r, &plan);
        decide_plan(&plan);
      }
      ReconRows* handed = nullptr;
      if (u + 1 < refs.size()) {
        PictureRefs& next = refs[u + 1];
        const bool reads_this =
            r.reconstruct && (next.fwd == r.recon || next.bwd == r.recon || next.gp == r.gp);
        next.pred = &st->pred[(u + 1) & 1];
        if (!reads_this) {
          set_up_picture(st, next, &plans[(u + 1) & 1]);
          ahead = ahead_ask(st, &plans[(u + 1) & 1]);
        } else if (!recon_rows_off && plan.p.frame && !next.gp->slot->field_pic &&
                   next.gp != r.gp) {
          rows.next = &next;
          rows.next_plan = &plans[(u + 1) & 1];
          rows.planes = r.recon;
          rows.pic = &plan.p;
          rows.rows = plan.p.mb_rows;
          ahead = ahead_ask_after_rows(&rows);
          if (ahead) handed = &rows;
        }
      }
      GroupPic& gp = *r.gp;
      Slot* s = gp.slot;
      const size_t gi = size_t(&gp - st->group.data());
      const int f = r.field;
      const bool ref = s->type != kB;
      const int nfields = s->field_pic ? 2 : 1;
      if (f == 0) {
        advance = s->type == kB ? s->fields : st->prev_ref_fields;
        if (ref) st->prev_ref_fields = s->fields;
        dts_field = st->coded_field - st->dts_delay;
      }
      OutRecord rec;
      rec.slot = s;
      rec.field = f;
      rec.start = st->bw.byte_size();
      if (gi == 0 && f == 0) {
        if (seq_header) write_sequence_header(st, &rec);
        write_gop_header(st, &slot_at(st, 0), &rec);
      }
      rec.dts_field = dts_field;
      // The rate control's minimum size looks at the buffer where this
      // picture leaves the coded position.
      const int fields = fields_advanced(advance, nfields, f);
      rc.pic_fields = fields;
      if (f == 0) rec.flags |= mve_io_frame_start;
      if (f == nfields - 1) rec.flags |= mve_io_frame_end;
      if (ref) rec.flags |= mve_io_reference;
      const int64_t bits = code_picture(st, &plan, &rec, handed);
      // Every coded picture (each field of a field-coded frame) in every
      // pass; the frame's presentation time tells the caller which one.
      if (st->have_recon && st->recon.recon) {
        const Planes* recon = plan.p.recon;
        mve_planes pl{recon->y, recon->cb, recon->cr};
        st->pub.pts = s->display_field * int64_t(st->frame_period) / 2;
        const int32_t res = st->recon.recon(&st->pub, &pl);
        if (res) {
          if (ahead) ahead_wait(st);
          st->pub.head.error = res;
          st->pub.head.flags |= io_failed;
          return false;
        }
      }
      if (last_group && gi + 1 == st->group.size() && f == nfields - 1 &&
          st->splice.final_vbv_bits == 0) {
        st->bw.start_code(0x1B7);
        rec.flags |= mve_io_seq_end;
      }
      rec.bytes = st->bw.byte_size() - rec.start;
      uint32_t pic_flags = 0;
      vbv_after_picture(st, bits, fields, &pic_flags);
      rec.flags |= pic_flags;
      pass_flags |= pic_flags;
      st->out.push_back(rec);
    }
    rate_end_group_pass(st, gpass);
    for (const OutRecord& r : st->out) pass_flags |= r.flags;
    const uint32_t vbv_bits =
        pass_flags & (mve_io_vbv_underflow | mve_io_vbv_overflow | mve_io_delay_overflow);
    if (gpass + 1 < forced) continue;
    const double group_bits = double(rc.pic_start_bit - save_bits);
    const bool in_window = group_bits >= rc.window_lo && group_bits <= rc.window_hi;
    if (rc.all_max_quant) {
      if (rc.end_fill) st->pub.head.flags |= mve_io_size_missed;
      break;
    }
    if (!vbv_bits && !rc.ratio_alarm) {
      if (!st->output_pass || !rc.end_fill || in_window) break;
    }
    if (gpass + 1 == kMaxGroupPasses && rc.end_fill) st->pub.head.flags |= mve_io_size_missed;
  }
  rate_keep_group_complexity(st);
  if (st->passes > 1 && st->pass == 0) {
    GroupRecord g;
    for (const GroupPic& gp : st->group) g.complexity += gp.weight[0] + gp.weight[1];
    g.bits = double(rc.pic_start_bit - save_bits);
    g.fields = st->group_fields;
    try {
      if (st->mp_groups.size() == st->mp_groups.capacity())
        st->mp_groups.reserve(st->mp_groups.size() + 2048);
      st->mp_groups.push_back(g);
    } catch (const std::bad_alloc&) {
      st->pub.head.error = mve_err_memory;
      st->pub.head.flags |= io_failed;
      return false;
    }
  }
  ++st->group_index;
  return true;
}

void run_pass(State* st) {
  mve_instance& pub = st->pub;
  st->group_index = 0;
  if (st->passes > 1) {
    // The analysis pass codes with row 0 and a fixed quantiser of 17; the
    // later passes restore the preset and share the budget out.
    if (st->pass == 0) {
      st->preset = mve_builtin_presets[0];
      st->fixed_quant = 17;
    } else {
      st->preset = st->preset_saved;
      multipass_distribute(st);
    }
  }
  rate_start_pass(st);
  st->seq_countdown = 0;
  st->first_queued = 0;
  st->queued = 0;
  st->input_ended = false;
  st->pictures_taken = 0;
  pub.pictures_taken = 0;
  st->display_fields = 0;
  st->coded_field = 0;
  st->group_first_number = 0;
  st->last_ref = st->prev_ref = -1;
  st->prev_ref_fields = 2;
  st->temporal.clear();
  st->temporal_dist = 0;
  sys_lock_enter(st->control_lock);
  st->control = 0;
  sys_lock_leave(st->control_lock);
  sys_event_set(st->start_event);
  for (;;) {
    fill_window(st);
    if (st->params.preset_select) {
      const int row = std::clamp(st->params.preset_select(&pub), 0, 10);
      const mve_preset& r = mve_builtin_presets[row];
      st->preset.stop_16x16 = r.stop_16x16;
      st->preset.stop_16x8 = r.stop_16x8;
      st->preset.option_bits = (st->preset.option_bits & ~0xFF0000u) | (r.option_bits & 0xFF0000u);
    }
    wait_for_worker_ack(st);
    set_control(st, kCtlFilled);
    if (pub.head.flags & io_failed) return;
    if (st->queued == 0) break;
    const int length = plan_group(st);
    assign_references(st);
    set_control(st, kCtlPlanned);
    st->group_first_number = slot_at(st, 0).number;
    analyse_group_motion(st);
    if (!code_group(st)) return;
    group_coded(st);
    if (st->mp_failed) {
      pub.head.error = mve_err_memory;
      pub.head.flags |= io_failed;
      return;
    }
    if (st->output_pass)
      for (const OutRecord& r : st->out) {
        deliver(st, r);
        if (pub.head.flags & io_failed) return;
      }
    ++st->group_count;
    sys_lock_enter(st->control_lock);
    st->first_queued = (st->first_queued + length) % int(st->slots.size());
    st->queued.fetch_sub(length);
    sys_lock_leave(st->control_lock);
    if (st->queued == 0 && st->input_ended) break;
  }
}

}  // namespace

void run_body(void* arg) {
  State* st = static_cast<State*>(arg);
  st->passes = st->have_vbr && st->vbr.passes >= 2 ? st->vbr.passes : 1;
  for (st->pass = 0; st->pass < st->passes; ++st->pass) {
    st->output_pass = st->pass + 1 == st->passes;
    run_pass(st);
    set_control(st, kCtlPassEnded);
    if (st->worker) sys_event_wait(st->done_event);
    if (st->pub.head.flags & io_failed) return;
  }
  st->result = st->passes - 1;
}

namespace {

// The worker's pre-analysis: the oldest queued picture nobody has taken,
// taken with the queue held still while the bits 0x01 to 0x04 are clear,
// then analysed. False when there was none.
bool worker_pre_analyse(State* st) {
  int take = -1;
  sys_lock_enter(st->control_lock);
  if (!(st->control & (kCtlPassEnded | kCtlQuit | kCtlPlanned))) {
    const int q = st->queued;
    for (int k = 0; k < q && take < 0; ++k) {
      Slot& s = slot_at(st, k);
      sys_lock_enter(st->analysis_lock);
      if (!(s.analysis & kPreTaken)) {
        s.analysis |= kPreTaken;
        take = k;
      }
      sys_lock_leave(st->analysis_lock);
    }
  }
  Slot* prev =
      take > 0 || (take == 0 && slot_at(st, 0).number > 0) ? &slot_at(st, take - 1) : nullptr;
  Slot* mine = take >= 0 ? &slot_at(st, take) : nullptr;
  sys_lock_leave(st->control_lock);
  if (!mine) return false;
  analyse_taken(st, mine, prev);
  sys_event_set(st->ack_event);
  return true;
}

// Takes the planned group (clears 0x04) when the window is filled and a
// group planned; its pictures in coding order.
bool take_planned_group(State* st, std::vector<Slot*>* pics) {
  pics->clear();
  sys_lock_enter(st->control_lock);
  const bool planned = (st->control & (kCtlFilled | kCtlPlanned)) == (kCtlFilled | kCtlPlanned);
  if (planned) {
    st->control = uint8_t(st->control & ~kCtlPlanned);
    for (const GroupPic& g : st->group) pics->push_back(g.slot);
  }
  sys_lock_leave(st->control_lock);
  return planned;
}

// The forward and backward analyses of the group's pictures, all but the
// last, that the coder has not started. Each is taken while the group is
// not yet coded (0x10 clear): after that its slots may hold new pictures.
void worker_group_motion(State* st, const std::vector<Slot*>& pics) {
  for (size_t i = 0; i + 1 < pics.size(); ++i)
    for (int d = 0; d < 2; ++d) {
      sys_lock_enter(st->control_lock);
      const bool mine =
          !(st->control & (kCtlCoded | kCtlPassEnded | kCtlQuit)) && take_motion(st, pics[i], d);
      sys_lock_leave(st->control_lock);
      if (!mine) continue;
      run_motion(st, pics[i], d);
      sys_event_set(st->ack_event);
    }
}

// Sleeps until one of the control bits is set.
void worker_sleep_until(State* st, uint8_t bits) {
  while (!(st->control & bits)) sys_event_wait(st->wake_event);
}

}  // namespace

void worker_main(void* arg) {
  State* st = static_cast<State*>(arg);
  std::vector<Slot*> pics;
  for (;;) {
    sys_event_wait(st->start_event);
    if (st->control & kCtlQuit) break;
    for (;;) {
      // Pauses here while the caller holds a delivered picture.
      sys_lock_enter(st->output_lock);
      sys_lock_leave(st->output_lock);
      if (st->control & (kCtlPassEnded | kCtlQuit)) break;
      bool did = false;
      while (worker_pre_analyse(st)) did = true;
      if (st->control & (kCtlPassEnded | kCtlQuit)) break;
      if (take_planned_group(st, &pics)) {
        worker_group_motion(st, pics);
        // A failing run ends the pass without coding the group.
        worker_sleep_until(st, kCtlCoded | kCtlQuit | kCtlPassEnded);
        sys_lock_enter(st->control_lock);
        st->control = uint8_t(st->control & ~(kCtlFilled | kCtlCoded));
        sys_lock_leave(st->control_lock);
        sys_event_set(st->ack_event);
        continue;
      }
      // Nothing to do until a picture is queued or the bits change.
      if (!did) sys_event_wait(st->wake_event);
    }
    sys_event_set(st->done_event);
    if (st->control & kCtlQuit) break;
  }
}

}  // namespace mve

using mve::State;

MVE_CORE_EXPORT int32_t mve_encode(mve_instance* inst) {
  if (!inst) return 0;
  State* st = mve::state_of(inst);
  if (inst->head.flags & io_failed)
    return inst->head.error ? int32_t(inst->head.flags) : st->result;
  inst->head.length = 0;
  if (!st->worker_started) {
    st->worker_started = true;
    st->start_event = sys_event_create();
    st->done_event = sys_event_create();
    st->wake_event = sys_event_create();
    st->ack_event = sys_event_create();
    st->worker = sys_thread_create(mve::worker_main, st);
    sys_thread_resume(st->worker);
    mve::ahead_start(st);
  }
  const bool suspended = resume_run(&st->rs, mve::run_body, st);
  if (suspended) return 1;
  inst->head.flags |= io_failed;
  if (inst->head.error) return int32_t(inst->head.flags);
  return st->result;
}

MVE_CORE_EXPORT void mve_lend_thread(int32_t* released) {
  static_assert(sizeof(int32_t) == sizeof(int));
  sys_pool_lend(reinterpret_cast<int*>(released));
}

MVE_CORE_EXPORT void mve_release_threads(int32_t* released) {
  sys_pool_release(reinterpret_cast<int*>(released));
}
