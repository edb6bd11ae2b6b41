#pragma once
// The buffer model and the reference lists driven picture by picture, the
// way the picture header drives them, on small 16x32 stores (one macroblock pair) without an
// encoder: each picture is listed, marked, split when it is an interlaced
// frame, and released as the body would.
#include <memory>
#include <utility>
#include <vector>

#include "avce_encoder.h"
#include "input/picture.h"
#include "picture/dpb.h"
#include "picture/picture_encoder.h"
#include "picture/ref_store.h"
#include "picture/reflist.h"

namespace avce_ref_test {

// The initial lists cut to the default active count (at most 8), and for an
// MBAFF frame the field lists of its top- and bottom-field macroblocks, same
// parity first.
void reflist_active_from_initial(avce_picture_encoder* pe);

struct Pic {
  int type = 0;       // 0 P, 1 B, 2 I
  int structure = 0;  // 0 frame, 1 top, 2 bottom
  int display = 0;    // display index of the frame
  bool reference = true;
  bool idr = false;
  bool second = false;  // the second field of its frame
};

// A list entry as the tests compare it: order count and structure.
using Listed = std::vector<std::pair<int, int>>;

class Model {
 public:
  explicit Model(int refs, int interlace = 0, int size = -1) {
    e_->dpb_frames = size < 0 ? refs : size;
    pe_->encoder = e_.get();
    pe_->sps.max_num_ref_frames = refs;
    pe_->sps.log2_max_frame_num = 4;
    pe_->sps.frame_mbs_only_flag = interlace == 0;
    pe_->pps.num_ref_idx_l0_default_active = pe_->pps.num_ref_idx_l1_default_active =
        refs * (interlace ? 2 : 1);
    pe_->width_mbs = 1;
    tff_ = interlace >= 0;
    dpb_init(e_.get());
  }
  ~Model() {
    dpb_flush_and_free(e_.get());
    for (auto& s : sources_) s.reset();
  }
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  avce_encoder* e() { return e_.get(); }
  avce_picture_encoder* pe() { return pe_.get(); }
  avce_reference_store* dpb() { return e_->reference_store; }

  // Codes one picture: lists (kept in l0/l1), marking (`after` looks at
  // the result), then the body: active lists and prepared references,
  // `fill` writing the reconstruction, the field split and the releases.
  template <class Fill, class After>
  void code(const Pic& p, Fill fill, After after) {
    avce_picture_encoder* pe = pe_.get();
    Source& src = source(p.display);
    pe->slice_type = p.type;
    pe->is_idr = p.idr;
    pe->is_reference = p.reference;
    pe->picture_structure = p.structure;
    pe->field_pic = p.structure != 0;
    pe->bottom_field = p.structure == 2;
    pe->batch_position = p.second ? 1 : 0;
    pe->top_poc = 2 * p.display + (tff_ ? 0 : 1);
    pe->bottom_poc = 2 * p.display + (tff_ ? 1 : 0);
    if (pe_->sps.frame_mbs_only_flag) pe->top_poc = pe->bottom_poc = 2 * p.display;
    pe->poc = p.structure == 1   ? pe->top_poc
              : p.structure == 2 ? pe->bottom_poc
                                 : std::min(pe->top_poc, pe->bottom_poc);
    if (p.idr) frame_num_ = 0;
    pe->frame_num = frame_num_;
    pe->input = &src.in;
    avce_plane_set* d = p.structure == 1 ? &src.top : p.structure == 2 ? &src.bottom : &src.frame;
    avce_ref_picture* recon = dpb_new_picture_store(pe, d);
    pe->recon = recon;
    reflist_init(pe);
    l0 = listed(0);
    l1 = listed(1);
    dpb_mark(e_.get(), pe, recon);
    after();
    // The body: active lists, references prepared, the picture coded.
    reflist_active_from_initial(pe);
    reflist_prepare_references(pe);
    fill(recon);
    pe->failed = 0;
    if (p.structure == 0 && !pe_->sps.frame_mbs_only_flag) dpb_split_frame_to_fields(pe, recon);
    reflist_release(pe);
    pe->recon = nullptr;
    dpb_release_store(recon);
    if ((p.structure == 0 || p.second) && p.reference) frame_num_ = (frame_num_ + 1) % 16;
  }
  void code(const Pic& p) {
    code(
        p, [](avce_ref_picture*) {}, [] {});
  }

  // Order counts of the short-term reference entries, in DPB order.
  std::vector<int> short_term() const {
    std::vector<int> v;
    const avce_reference_store* d = e_->reference_store;
    for (int32_t k = 0; k < d->short_count; ++k) v.push_back(d->short_term[k]->poc);
    return v;
  }
  std::vector<int> stored() const {
    std::vector<int> v;
    const avce_reference_store* d = e_->reference_store;
    for (int32_t k = 0; k < d->count; ++k) v.push_back(d->entries[k].poc);
    return v;
  }

  Listed l0, l1;

 private:
  struct Source {
    avce_input_picture in{};
    avce_plane_set frame{}, top{}, bottom{};
    std::vector<uint8_t> luma;
  };

  Source& source(int display) {
    while (int(sources_.size()) <= display) {
      auto s = std::make_unique<Source>();
      const int n = int(sources_.size());
      s->luma.assign(16 * 32, uint8_t(n));
      s->in.refs.store(1 << 20);  // never freed by the model's releases
      s->in.frame = &s->frame;
      s->in.top = &s->top;
      s->in.bottom = &s->bottom;
      avce_plane_set* sets[3] = {&s->frame, &s->top, &s->bottom};
      for (int k = 0; k < 3; ++k) {
        avce_plane_set* ps = sets[k];
        ps->kind = k;
        ps->width = 16;
        ps->height = k ? 16 : 32;
        ps->chroma_width = 8;
        ps->chroma_height = k ? 8 : 16;
        ps->view = s->luma.data() + (k == 2 ? 16 : 0);
        ps->view_pitch = k ? 32 : 16;
      }
      s->frame.poc = 2 * n;
      s->top.poc = 2 * n + (tff_ ? 0 : 1);
      s->bottom.poc = 2 * n + (tff_ ? 1 : 0);
      sources_.push_back(std::move(s));
    }
    return *sources_[size_t(display)];
  }

  Listed listed(int list) const {
    Listed v;
    for (int32_t k = 0; k < pe_->init_count[list]; ++k) {
      const avce_ref_picture* r = pe_->init_list[list][k]->store;
      v.emplace_back(r->poc, r->structure);
    }
    return v;
  }

  std::unique_ptr<avce_encoder> e_ = std::make_unique<avce_encoder>();
  std::unique_ptr<avce_picture_encoder> pe_ = std::make_unique<avce_picture_encoder>();
  std::vector<std::unique_ptr<Source>> sources_;
  int frame_num_ = 0;
  bool tff_ = true;
};

}  // namespace avce_ref_test
