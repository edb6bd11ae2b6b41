#include "polygon/scan_convert.h"

#include "polygon/poly_antialias.h"

namespace warp {

namespace {

bool same_point(const map_polygon_vertex& a, const map_polygon_vertex& b) {
  return a.dst_x == b.dst_x && a.dst_y == b.dst_y;
}

void insert_edge(const map_poly_geometry& g, map_poly_edge_table& t, map_polygon_edge* e) {
  if (t.head->first_line > e->first_line) {
    e->next = t.head;
    t.head = e;
    return;
  }
  map_polygon_edge** link = &t.head;
  map_polygon_edge** after = nullptr;
  while ((*link)->first_line <= e->first_line) {
    map_polygon_edge* o = *link;
    // The same segment listed twice (a slit, or a two-vertex polygon)
    // cancels: both copies go.
    if (o->first_line == e->first_line && same_point(g.vertices[o->top], g.vertices[e->top]) &&
        same_point(g.vertices[o->bottom], g.vertices[e->bottom])) {
      *link = o->next;
      return;
    }
    after = &o->next;
    link = &o->next;
  }
  // Equal starts keep input order: after the last edge starting no later.
  map_polygon_edge** at = after ? after : &t.head;
  e->next = *at;
  *at = e;
}

}  // namespace

void map_poly_build_edges(const map_poly_geometry& g, map_poly_edge_table& t) {
  t.end = {};
  t.end.first_line = MAP_POLY_TABLE_END;
  t.end.end_line = MAP_POLY_TABLE_END;
  t.head = &t.end;
  t.accepted = 0;
  const double scale = g.antialias ? 12288.0 : 4096.0;
  int32_t used = 0;
  for (int32_t i = 0; i < g.count; ++i) {
    const int32_t prev = i == 0 ? g.count - 1 : i - 1;
    const int32_t n_prev = map_poly_line_index(g.vertices[prev].dst_y, scale);
    const int32_t n_this = map_poly_line_index(g.vertices[i].dst_y, scale);
    if (n_prev == n_this) continue;
    const int32_t top = n_this < n_prev ? i : prev;
    const int32_t bottom = top == i ? prev : i;
    const int32_t n_top = top == i ? n_this : n_prev;
    const int32_t n_bottom = top == i ? n_prev : n_this;
    if (n_top >= g.dst_height || n_bottom <= 0) continue;
    ++t.accepted;
    const map_polygon_vertex& vt = g.vertices[top];
    const map_polygon_vertex& vb = g.vertices[bottom];
    const double yt = g.antialias ? n_top : static_cast<double>(vt.dst_y);
    const double yb = g.antialias ? n_bottom : static_cast<double>(vb.dst_y);
    const double dy = yb - yt;
    map_polygon_edge* e = &t.edges[used++];
    e->next = nullptr;
    e->top = top;
    e->bottom = bottom;
    e->first_line = n_top > 0 ? n_top : 0;
    e->end_line = n_bottom < g.dst_height ? n_bottom : g.dst_height;
    e->x_step = (static_cast<double>(vb.dst_x) - vt.dst_x) / dy;
    e->x = vt.dst_x + e->x_step * (e->first_line + 0.5 - yt);
    const double ut = static_cast<double>(vt.src_x) + g.h_offset;
    const double ub = static_cast<double>(vb.src_x) + g.h_offset;
    const double v_t = static_cast<double>(vt.src_y) * g.v_factor + g.v_offset;
    const double v_b = static_cast<double>(vb.src_y) * g.v_factor + g.v_offset;
    if (g.perspective) {
      const double wt = vt.w, wb = vb.w;
      e->u_step = 65536.0 * (ub * wb - ut * wt) / dy;
      e->u_base = 65536.0 * ut * wt - e->u_step * yt;
      e->v_step = 65536.0 * (v_b * wb - v_t * wt) / dy;
      e->v_base = 65536.0 * v_t * wt - e->v_step * yt;
      e->w_step = (wb - wt) / dy;
      e->w_base = wt - e->w_step * yt;
    } else {
      e->u_step = 65536.0 * (ub - ut) / dy;
      e->u_base = 65536.0 * ut - e->u_step * yt;
      e->v_step = 65536.0 * (v_b - v_t) / dy;
      e->v_base = 65536.0 * v_t - e->v_step * yt;
      e->w_step = 0.0;
      e->w_base = 1.0;
    }
    insert_edge(g, t, e);
  }
}

map_line_pair map_poly_dst_line(const map_polygon_context* ctx, int32_t y) {
  map_line_pair lines{ctx->dst_pixels + static_cast<intptr_t>(y) * ctx->dst_pitch, nullptr};
  if (ctx->dst_alpha)
    lines.alpha = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(ctx->dst_alpha) +
                                              static_cast<intptr_t>(y) * ctx->dst_alpha_pitch);
  return lines;
}

namespace {

struct span_values {
  float du, dv, u_org, v_org, dw, w_org;
};

// The differences first, then the division by the span's width, rounded to
// float; the origin is extrapolated with the rounded step so the kernels
// see one consistent line.
span_values span_values_of(const map_polygon_context* ctx, const map_polygon_edge* l,
                           const map_polygon_edge* r, double y, double lx, double rx) {
  const double w = rx - lx;
  span_values s{};
  auto step = [&](double ls, double lb, double rs, double rb) -> float {
    if (w == 0.0) return 0.0f;
    return static_cast<float>(((rs - ls) * y + (rb - lb)) / w);
  };
  auto origin = [&](double ls, double lb, float d) -> float {
    return static_cast<float>(ls * y + lb - static_cast<double>(d) * (lx - 0.5));
  };
  s.du = step(l->u_step, l->u_base, r->u_step, r->u_base);
  s.u_org = origin(l->u_step, l->u_base, s.du);
  s.dv = step(l->v_step, l->v_base, r->v_step, r->v_base);
  s.v_org = origin(l->v_step, l->v_base, s.dv);
  if (ctx->perspective) {
    s.dw = step(l->w_step, l->w_base, r->w_step, r->w_base);
    s.w_org = origin(l->w_step, l->w_base, s.dw);
  }
  return s;
}

}  // namespace

void map_poly_texel_fill(map_polygon_context* ctx, double y, double lx, double rx,
                         const map_polygon_edge* left, const map_polygon_edge* right, int32_t x0,
                         int32_t x1) {
  const span_values s = span_values_of(ctx, left, right, y, lx, rx);
  if (ctx->perspective)
    ctx->persp_texels_buf(&ctx->work, x0, x1, &ctx->src, ctx->umax, ctx->vmax, s.du, s.dv, s.u_org,
                          s.v_org, s.dw, s.w_org);
  else
    ctx->affine_texels_buf(&ctx->work, x0, x1, &ctx->src, ctx->umax, ctx->vmax, s.du, s.dv, s.u_org,
                           s.v_org);
}

void map_span_setup_buffered(map_polygon_context* ctx, const map_line_pair* dst,
                             const map_polygon_edge* left, const map_polygon_edge* right, double y,
                             double lx, double rx, int32_t x0, int32_t x1) {
  const span_values s = span_values_of(ctx, left, right, y, lx, rx);
  if (ctx->perspective)
    ctx->persp_texels_buf(&ctx->work, x0, x1, &ctx->src, ctx->umax, ctx->vmax, s.du, s.dv, s.u_org,
                          s.v_org, s.dw, s.w_org);
  else
    ctx->affine_texels_buf(&ctx->work, x0, x1, &ctx->src, ctx->umax, ctx->vmax, s.du, s.dv, s.u_org,
                           s.v_org);
  ctx->line_writer(dst, &ctx->work, x0, x1);
}

void map_span_setup_direct(map_polygon_context* ctx, const map_line_pair* dst,
                           const map_polygon_edge* left, const map_polygon_edge* right, double y,
                           double lx, double rx, int32_t x0, int32_t x1) {
  const span_values s = span_values_of(ctx, left, right, y, lx, rx);
  if (ctx->perspective)
    ctx->persp_texels_dst(dst, x0, x1, &ctx->src, ctx->umax, ctx->vmax, s.du, s.dv, s.u_org,
                          s.v_org, s.dw, s.w_org);
  else
    ctx->affine_texels_dst(dst, x0, x1, &ctx->src, ctx->umax, ctx->vmax, s.du, s.dv, s.u_org,
                           s.v_org);
  if (ctx->line_writer) ctx->line_writer(dst, &ctx->work, x0, x1);
}

namespace {

// Stable exchange sort by x, ties by x_step.
void sort_active(map_polygon_edge** a, int32_t n) {
  for (int32_t i = 1; i < n; ++i)
    for (int32_t j = i; j > 0; --j) {
      const map_polygon_edge* p = a[j - 1];
      const map_polygon_edge* q = a[j];
      if (p->x > q->x || (p->x == q->x && p->x_step > q->x_step)) {
        map_polygon_edge* t = a[j - 1];
        a[j - 1] = a[j];
        a[j] = t;
      } else {
        break;
      }
    }
}

void draw_line(map_polygon_context* ctx, map_polygon_edge** active, int32_t n, int32_t y) {
  const map_line_pair lines = map_poly_dst_line(ctx, y);
  for (int32_t i = 0; i + 1 < n; i += 2) {
    const map_polygon_edge* l = active[i];
    const map_polygon_edge* r = active[i + 1];
    int32_t x0 = map_poly_line_index(l->x);
    int32_t x1 = map_poly_line_index(r->x);
    if (x0 > x1) {
      const int32_t t = x0;
      x0 = x1;
      x1 = t;
    }
    if (x0 < 0) x0 = 0;
    if (x1 > ctx->dst_width) x1 = ctx->dst_width;
    if (x0 < x1) ctx->span_setup(ctx, &lines, l, r, y + 0.5, l->x, r->x, x0, x1);
  }
}

int64_t floor_mod(int64_t a, int64_t m) {
  const int64_t r = a % m;
  return r < 0 ? r + m : r;
}

}  // namespace

void map_poly_walk_lines(map_polygon_context* ctx, map_poly_edge_table& t, bool antialias,
                         int64_t phase, int64_t period) {
  const int64_t vmul = antialias ? 3 : 1;
  if (antialias) {
    phase = 3 * phase + 2;
    period = 3 * period;
  }
  map_polygon_edge* active[MAP_POLY_MAX_EDGES + 2];
  int32_t n = 0;
  int32_t y = 0;
  int64_t countdown = 0;
  map_polygon_edge* next = t.head;
  for (;;) {
    if (n == 0) {
      if (next == &t.end) break;
      y = next->first_line;
      countdown = floor_mod(phase - y, period);
    }
    bool joined = false;
    while (next->first_line == y) {
      active[n++] = next;
      next = next->next;
      joined = true;
    }
    if (joined) sort_active(active, n);
    for (;;) {
      int32_t band_end = next->first_line;
      for (int32_t i = 0; i < n; ++i)
        if (active[i]->end_line < band_end) band_end = active[i]->end_line;
      while (y < band_end) {
        if (antialias) {
          const int32_t skip = map_poly_aa_line(ctx, active, n, y, band_end, countdown, period);
          for (int32_t k = 0; k < skip; ++k) {
            for (int32_t i = 0; i < n; ++i) active[i]->x += active[i]->x_step;
            ++y;
          }
        } else if (countdown < vmul) {
          draw_line(ctx, active, n, y);
          countdown = period;
        }
        for (int32_t i = 0; i < n; ++i) active[i]->x += active[i]->x_step;
        --countdown;
        ++y;
      }
      int32_t kept = 0;
      for (int32_t i = 0; i < n; ++i)
        if (active[i]->end_line != y) active[kept++] = active[i];
      n = kept;
      if (y == next->first_line || n == 0) break;
    }
    if (n == 0 && y != next->first_line && antialias) map_poly_aa_flush_pending(ctx, y);
  }
}

}  // namespace warp
