#pragma once
// Plane sets made from pictures the tests draw, H.264's luma quarter
// samples computed straight from a picture, and the parameter block of a
// search, for the motion search's tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "input/picture.h"
#include "input/planes.h"
#include "motion/motion_search.h"

namespace avce_motion_test {

using Sample = std::function<int32_t(int32_t x, int32_t y)>;

// A plane set owning its picture; the search builds the other planes.
class OwnedSet {
 public:
  OwnedSet(int32_t w, int32_t h, const Sample& f, int32_t kind = 0) {
    s_ = avce_plane_set_create(kind, w, h, w / 2, h / 2, 255, 255);
    view_ = avce_plane_alloc(w, h, &pitch_);
    if (!s_ || !view_) {  // an allocator of the test's failed
      avce_plane_set_free(s_);
      s_ = nullptr;
      return;
    }
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) view_[y * pitch_ + x] = uint8_t(std::clamp(f(x, y), 0, 255));
    s_->view = view_;
    s_->view_pitch = pitch_;
  }
  ~OwnedSet() {
    avce_plane_set_free(s_);
    avce_plane_free(&view_);
  }
  OwnedSet(const OwnedSet&) = delete;
  OwnedSet& operator=(const OwnedSet&) = delete;
  avce_plane_set* get() const { return s_; }  // null when memory ran out
  int32_t at(int32_t x, int32_t y) const {    // edge samples repeat outside
    x = std::clamp(x, 0, s_->width - 1);
    y = std::clamp(y, 0, s_->height - 1);
    return view_[y * pitch_ + x];
  }

 private:
  avce_plane_set* s_ = nullptr;
  uint8_t* view_ = nullptr;
  int32_t pitch_ = 0;
};

// Random samples smoothed by [1 2 1] across and down: texture with detail
// at every scale the search looks at.
class Texture {
 public:
  Texture(int32_t w, int32_t h, uint32_t seed) : w_(w), h_(h), v_(size_t(w) * h) {
    std::mt19937 rng(seed);
    std::vector<int32_t> n(v_.size()), t(v_.size());
    for (int32_t& s : n) s = int32_t(rng() % 256);
    auto idx = [&](int32_t x, int32_t y) {
      return size_t(std::clamp(y, 0, h - 1)) * w + size_t(std::clamp(x, 0, w - 1));
    };
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        t[idx(x, y)] = n[idx(x - 1, y)] + 2 * n[idx(x, y)] + n[idx(x + 1, y)];
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const int32_t s = t[idx(x, y - 1)] + 2 * t[idx(x, y)] + t[idx(x, y + 1)];
        v_[idx(x, y)] = std::clamp((s - 2048) * 2 / 16 + 128, 0, 255);
      }
  }
  int32_t operator()(int32_t x, int32_t y) const {
    return v_[size_t(std::clamp(y, 0, h_ - 1)) * w_ + size_t(std::clamp(x, 0, w_ - 1))];
  }

 private:
  int32_t w_, h_;
  std::vector<int32_t> v_;
};

inline int32_t clip255(int32_t v) { return std::clamp(v, 0, 255); }

// The luma sample at quarter-sample position (qx, qy) of a picture whose
// full samples g(x, y) gives, by the equations of H.264's luma
// interpolation: six-tap half samples b, h, j and the averages around them.
inline int32_t qpel_sample(const Sample& g, int32_t qx, int32_t qy) {
  const int32_t xi = qx >> 2, yi = qy >> 2, fx = qx & 3, fy = qy & 3;
  auto tap = [](int32_t e, int32_t f, int32_t gg, int32_t hh, int32_t i, int32_t j) {
    return e - 5 * f + 20 * gg + 20 * hh - 5 * i + j;
  };
  auto b1 = [&](int32_t x, int32_t y) {
    return tap(g(x - 2, y), g(x - 1, y), g(x, y), g(x + 1, y), g(x + 2, y), g(x + 3, y));
  };
  auto h1 = [&](int32_t x, int32_t y) {
    return tap(g(x, y - 2), g(x, y - 1), g(x, y), g(x, y + 1), g(x, y + 2), g(x, y + 3));
  };
  auto b = [&](int32_t x, int32_t y) { return clip255((b1(x, y) + 16) >> 5); };
  auto h = [&](int32_t x, int32_t y) { return clip255((h1(x, y) + 16) >> 5); };
  auto j = [&](int32_t x, int32_t y) {
    const int32_t j1 =
        tap(b1(x, y - 2), b1(x, y - 1), b1(x, y), b1(x, y + 1), b1(x, y + 2), b1(x, y + 3));
    return clip255((j1 + 512) >> 10);
  };
  auto avg = [](int32_t a, int32_t c) { return (a + c + 1) >> 1; };
  const int32_t G = g(xi, yi), H = g(xi + 1, yi), M = g(xi, yi + 1);
  const int32_t bb = b(xi, yi), hh = h(xi, yi);
  switch (fy * 4 + fx) {
    case 0:
      return G;
    case 1:
      return avg(G, bb);
    case 2:
      return bb;
    case 3:
      return avg(H, bb);
    case 4:
      return avg(G, hh);
    case 5:
      return avg(bb, hh);
    case 6:
      return avg(bb, j(xi, yi));
    case 7:
      return avg(bb, h(xi + 1, yi));
    case 8:
      return hh;
    case 9:
      return avg(hh, j(xi, yi));
    case 10:
      return j(xi, yi);
    case 11:
      return avg(j(xi, yi), h(xi + 1, yi));
    case 12:
      return avg(M, hh);
    case 13:
      return avg(hh, b(xi, yi + 1));
    case 14:
      return avg(j(xi, yi), b(xi, yi + 1));
    default:
      return avg(h(xi + 1, yi), b(xi, yi + 1));
  }
}

// The same for a whole picture, the six-tap sums kept per sample so that
// a large picture is interpolated in well under a second.
class QpelPicture {
 public:
  QpelPicture(const Sample& g, int32_t w, int32_t h) : w_(w + 2 * kPad), h_(h + 2 * kPad) {
    const size_t n = size_t(w_) * size_t(h_);
    g_.resize(n);
    b1_.resize(n);
    h1_.resize(n);
    j_.resize(n);
    for (int32_t y = 0; y < h_; ++y)
      for (int32_t x = 0; x < w_; ++x) g_[idx(x, y)] = g(x - kPad, y - kPad);
    auto G = [&](int32_t x, int32_t y) {
      return g_[idx(std::clamp(x, 0, w_ - 1), std::clamp(y, 0, h_ - 1))];
    };
    for (int32_t y = 0; y < h_; ++y)
      for (int32_t x = 0; x < w_; ++x) {
        b1_[idx(x, y)] = G(x - 2, y) - 5 * G(x - 1, y) + 20 * G(x, y) + 20 * G(x + 1, y) -
                         5 * G(x + 2, y) + G(x + 3, y);
        h1_[idx(x, y)] = G(x, y - 2) - 5 * G(x, y - 1) + 20 * G(x, y) + 20 * G(x, y + 1) -
                         5 * G(x, y + 2) + G(x, y + 3);
      }
    auto B1 = [&](int32_t x, int32_t y) { return b1_[idx(x, std::clamp(y, 0, h_ - 1))]; };
    for (int32_t y = 0; y < h_; ++y)
      for (int32_t x = 0; x < w_; ++x) {
        const int32_t j1 = B1(x, y - 2) - 5 * B1(x, y - 1) + 20 * B1(x, y) + 20 * B1(x, y + 1) -
                           5 * B1(x, y + 2) + B1(x, y + 3);
        j_[idx(x, y)] = clip255((j1 + 512) >> 10);
      }
  }
  // Eight samples or more outside the picture every tap reads the edge, so
  // positions further out give what the position eight samples out gives.
  int32_t operator()(int32_t qx, int32_t qy) const {
    const int32_t xi = std::clamp(qx >> 2, -8, w_ - 2 * kPad + 8) + kPad;
    const int32_t yi = std::clamp(qy >> 2, -8, h_ - 2 * kPad + 8) + kPad;
    auto G = [&](int32_t x, int32_t y) { return g_[idx(x, y)]; };
    auto b = [&](int32_t x, int32_t y) { return clip255((b1_[idx(x, y)] + 16) >> 5); };
    auto h = [&](int32_t x, int32_t y) { return clip255((h1_[idx(x, y)] + 16) >> 5); };
    auto j = [&](int32_t x, int32_t y) { return j_[idx(x, y)]; };
    auto avg = [](int32_t a, int32_t c) { return (a + c + 1) >> 1; };
    const int32_t bb = b(xi, yi), hh = h(xi, yi);
    switch ((qy & 3) * 4 + (qx & 3)) {
      case 0:
        return G(xi, yi);
      case 1:
        return avg(G(xi, yi), bb);
      case 2:
        return bb;
      case 3:
        return avg(G(xi + 1, yi), bb);
      case 4:
        return avg(G(xi, yi), hh);
      case 5:
        return avg(bb, hh);
      case 6:
        return avg(bb, j(xi, yi));
      case 7:
        return avg(bb, h(xi + 1, yi));
      case 8:
        return hh;
      case 9:
        return avg(hh, j(xi, yi));
      case 10:
        return j(xi, yi);
      case 11:
        return avg(j(xi, yi), h(xi + 1, yi));
      case 12:
        return avg(G(xi, yi + 1), hh);
      case 13:
        return avg(hh, b(xi, yi + 1));
      case 14:
        return avg(j(xi, yi), b(xi, yi + 1));
      default:
        return avg(h(xi + 1, yi), b(xi, yi + 1));
    }
  }

 private:
  static constexpr int32_t kPad = 16;
  size_t idx(int32_t x, int32_t y) const { return size_t(y) * size_t(w_) + size_t(x); }
  int32_t w_, h_;
  std::vector<int32_t> g_, b1_, h1_, j_;
};

// The search's block for `current` against chain.back() through chain,
// with the encoder's settings; a field halves the range and radii.
inline motion_search_params make_params(const avce_plane_set* current,
                                        const std::vector<avce_plane_set*>& chain,
                                        bool field = false) {
  motion_search_params p{};
  p.coarse = p.reduced = p.hpel_radius = p.qpel_radius = 1;
  p.encoder_range = 2048;  // 512 samples
  p.n = int32_t(chain.size());
  for (size_t i = 0; i < chain.size() && i < size_t(avce_max_chain); ++i) p.chain[i] = chain[i];
  const int32_t div = field ? 2 : 1;
  p.range = p.encoder_range / div;
  p.radius_x = current->width * 4 / 16 / div;
  p.radius_y = current->height * 4 / 16 / div;
  return p;
}

inline std::vector<mb_motion_cell> search(motion_search_params p, avce_plane_set* current) {
  std::vector<mb_motion_cell> cells(size_t(current->width / 16) * (current->height / 16));
  search_picture_motion(&p, current, cells.data());
  return cells;
}

constexpr int32_t kMargin = 160;  // canvas beyond the reference on every side

// Motion in quarter samples of a region of the current picture.
struct Motion {
  int32_t qx, qy;
};

// The current picture drawn from `ref` moved by m: integer motion from the
// canvas (so that the picture goes on past the reference's edges),
// fractional motion by the standard's interpolation of the reference.
inline Sample moved(const Texture& canvas, const OwnedSet& ref,
                    std::function<Motion(int32_t, int32_t)> m) {
  auto q = std::make_shared<QpelPicture>([&ref](int32_t a, int32_t b) { return ref.at(a, b); },
                                         ref.get()->width, ref.get()->height);
  return [&canvas, q, m](int32_t x, int32_t y) {
    const Motion v = m(x, y);
    if ((v.qx & 3) == 0 && (v.qy & 3) == 0)
      return canvas(x + v.qx / 4 + kMargin, y + v.qy / 4 + kMargin);
    return (*q)(4 * x + v.qx, 4 * y + v.qy);
  };
}

inline Sample crop(const Texture& canvas, int32_t dx, int32_t dy) {
  return [&canvas, dx, dy](int32_t x, int32_t y) {
    return canvas(x + dx + kMargin, y + dy + kMargin);
  };
}

// Counts the blocks whose match lies inside the reference with room for the
// interpolation's taps and that did not find the motion exactly at cost 0.
// `motion` gives the planted motion of a block at (x, y) of size n, or
// false where the block straddles regions.
inline int32_t misses(const std::vector<mb_motion_cell>& cells, int32_t w, int32_t h,
                      const std::function<bool(int32_t, int32_t, int32_t, Motion*)>& motion,
                      int32_t* checked) {
  int32_t bad = 0;
  *checked = 0;
  auto check = [&](int32_t x, int32_t y, int32_t n, mb_motion_pos pos, int32_t cost) {
    Motion m;
    if (!motion(x, y, n, &m)) return;
    const int32_t mx = 4 * x + m.qx, my = 4 * y + m.qy;
    if (mx < 12 || my < 12 || mx + 4 * n + 12 > 4 * w || my + 4 * n + 12 > 4 * h) return;
    ++*checked;
    if (pos.x != mx || pos.y != my || cost != 0) {
      if (bad < 5)
        ADD_FAILURE() << n << "x" << n << " at " << x << "," << y << ": " << pos.x << "," << pos.y
                      << " cost " << cost << ", planted " << mx << "," << my;
      ++bad;
    }
  };
  const int32_t cols = w / 16;
  for (int32_t r = 0; r < h / 16; ++r)
    for (int32_t c = 0; c < cols; ++c) {
      const mb_motion_cell& m = cells[size_t(r * cols + c)];
      check(16 * c, 16 * r, 16, m.pos, m.cost);
      for (int b = 0; b < 4; ++b)
        check(16 * c + 8 * (b & 1), 16 * r + 8 * (b >> 1), 8, m.sub[b].pos, m.sub[b].cost);
    }
  return bad;
}

inline std::function<bool(int32_t, int32_t, int32_t, Motion*)> global(Motion m) {
  return [m](int32_t, int32_t, int32_t, Motion* out) {
    *out = m;
    return true;
  };
}

}  // namespace avce_motion_test
