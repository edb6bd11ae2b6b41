// CABAC I pictures written by the macroblock writer, decoded by ffmpeg to
// exactly the reconstruction the test forms from the same decisions:
// I_PCM and intra 16x16 macroblocks of every prediction mode the
// neighbours allow, QP deltas that wrap, several slices, at slice QPs from
// 0 to 51, in 4:2:0 and 4:2:2; I_NxN macroblocks of vertical, horizontal
// and DC 4x4 blocks, and with the 8x8 transform of 8x8 blocks, whose modes
// go out against the predicted ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "avce_api.h"
#include "avce_encoder.h"
#include "cabac/cabac.h"
#include "cabac/cabac_contexts.h"
#include "cabac/cabac_macroblock.h"
#include "hdtk_test/media.h"
#include "picture/picture_encoder.h"
#include "record.h"
#include "residual/coeff_area.h"
#include "residual/quant_tables.h"
#include "residual/residual_coders.h"
#include "support/h264_test_writer.h"
#include "support/mb_stream.h"
#include "support/slice_header.h"

namespace {

namespace fs = std::filesystem;

struct Case {
  const char* name;
  int chroma_format;
  int qp;      // pic_init_qp, the slice QP
  int slices;  // slices of equal macroblock counts
  uint32_t seed;
  bool residual = false;  // intra 16x16 with luma and chroma residual
  bool fields = false;    // a top and a bottom field picture instead of a frame
  // 1: an intra 16x16 macroblock over 128 + RawMbBits bits is undone and
  // sent as I_PCM; 2: slices of at most 1200 bytes, a macroblock that does
  // not fit is undone and starts the next slice.
  int rollback = 0;
  bool t8x8 = false;  // the 8x8 transform: I_NxN macroblocks of 8x8 blocks too
};

struct Planes {
  int w, h, cw, ch;
  std::vector<uint8_t> p[3];
  uint8_t& at(int c, int x, int y) { return p[c][size_t(y * (c ? cw : w) + x)]; }
};

// The intra 16x16 and chroma predictions (no residual is sent, so the
// prediction is the reconstruction).
void predict_luma(Planes& f, int mx, int my, int mode, bool left, bool top, uint8_t* out) {
  int st = 0, sl = 0;
  for (int i = 0; i < 16; i++) {
    if (top) st += f.at(0, mx * 16 + i, my * 16 - 1);
    if (left) sl += f.at(0, mx * 16 - 1, my * 16 + i);
  }
  const int dc = left && top ? (st + sl + 16) >> 5
                 : top       ? (st + 8) >> 4
                 : left      ? (sl + 8) >> 4
                             : 128;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++)
      out[16 * y + x] = uint8_t(mode == 0   ? f.at(0, mx * 16 + x, my * 16 - 1)
                                : mode == 1 ? f.at(0, mx * 16 - 1, my * 16 + y)
                                            : dc);
}

void predict_chroma(Planes& f, int c, int mx, int my, int mode, bool left, bool top, int mw, int mh,
                    uint8_t* out) {
  const int x0 = mx * mw, y0 = my * mh;
  for (int by = 0; by < mh / 4; by++)
    for (int bx = 0; bx < mw / 4; bx++) {
      int st = 0, sl = 0;
      for (int i = 0; i < 4; i++) {
        if (top) st += f.at(c, x0 + 4 * bx + i, y0 - 1);
        if (left) sl += f.at(c, x0 - 1, y0 + 4 * by + i);
      }
      int dc = 128;
      const bool both_rule = (bx == 0 && by == 0) || (bx > 0 && by > 0);
      if (both_rule) {
        dc = left && top ? (st + sl + 4) >> 3 : top ? (st + 2) >> 2 : left ? (sl + 2) >> 2 : 128;
      } else if (bx > 0) {  // top row: the upper samples first
        dc = top ? (st + 2) >> 2 : left ? (sl + 2) >> 2 : 128;
      } else {  // left column: the left samples first
        dc = left ? (sl + 2) >> 2 : top ? (st + 2) >> 2 : 128;
      }
      for (int y = 4 * by; y < 4 * by + 4; y++)
        for (int x = 4 * bx; x < 4 * bx + 4; x++)
          out[16 * y + x] = uint8_t(mode == 0   ? dc
                                    : mode == 1 ? f.at(c, x0 - 1, y0 + y)
                                                : f.at(c, x0 + x, y0 - 1));
    }
}

// I_NxN of 8x8 blocks, each predicted vertically, horizontally or from the
// mean of its filtered neighbouring samples, with its residual through the
// 8x8 transform. `modes4` receives each 4x4 block's mode (its 8x8 block's),
// `done_modes` holds the left and the upper macroblock's (null: missing);
// `have_d`, `have_c`: the upper-left and upper-right macroblocks exist.
void code_intra8x8(avce_picture_encoder* pe, Planes& f, int mx, int my, bool left, bool top,
                   bool have_d, bool have_c, const uint8_t* const done_modes[2], uint8_t* modes4,
                   std::mt19937& rng) {
  avce_macroblock& mb = pe->mb;
  mb.mb_shape = 0x41;
  mb.transform_8x8 = 1;
  mb.cbp = 0;
  // A sample of the macroblock's frame position (x, y), -1 being outside:
  // decoded blocks of this macroblock come from its reconstruction.
  auto sample = [&](int x, int y) -> int {
    if (x >= 0 && y >= 0) return pe->recon_y[16 * y + x];
    return f.at(0, mx * 16 + x, my * 16 + y);
  };
  alignas(16) uint8_t pred[256];
  for (int b8 = 0; b8 < 4; b8++) {
    const int bx = 8 * (b8 & 1), by = 8 * (b8 >> 1);
    const bool l8 = bx > 0 || left, t8 = by > 0 || top;
    const bool tl = b8 == 3 || (b8 == 0 && have_d) || (b8 == 1 && top) || (b8 == 2 && left);
    const bool tr = b8 == 0 ? top : b8 == 1 ? have_c : b8 == 2;
    // The predicted mode: the smaller of the left and the upper block's.
    const int ra = 4 * (by / 4) + bx / 4 - 1, rb = 4 * (by / 4 - 1) + bx / 4;
    const int mode_a = !l8 ? -1 : bx ? modes4[ra] : done_modes[0][ra + 4];
    const int mode_b = !t8 ? -1 : by ? modes4[rb] : done_modes[1][rb + 16];
    const int predicted = mode_a < 0 || mode_b < 0 ? 2 : std::min(mode_a, mode_b);
    int choices[3], nc = 0;
    choices[nc++] = 2;
    if (t8) choices[nc++] = 0;
    if (l8) choices[nc++] = 1;
    const int mode = choices[rng() % uint32_t(nc)];
    for (int r = 0; r < 2; r++)
      for (int c = 0; c < 2; c++) modes4[4 * (by / 4 + r) + bx / 4 + c] = uint8_t(mode);
    mb.intra_mode_code[4 * b8] = int8_t(mode == predicted  ? -1
                                        : mode < predicted ? mode
                                                           : mode - 1);
    // The filtered neighbouring samples.
    int top_f[8] = {}, left_f[8] = {};
    if (t8) {
      int p[10];  // p[0] the upper-left sample, p[1..8] the upper row, p[9] the next one
      for (int i = 0; i < 8; i++) p[1 + i] = sample(bx + i, by - 1);
      p[9] = tr ? sample(bx + 8, by - 1) : p[8];
      p[0] = tl ? sample(bx - 1, by - 1) : -1;
      top_f[0] = tl ? (p[0] + 2 * p[1] + p[2] + 2) >> 2 : (3 * p[1] + p[2] + 2) >> 2;
      for (int i = 1; i < 8; i++) top_f[i] = (p[i] + 2 * p[i + 1] + p[i + 2] + 2) >> 2;
    }
    if (l8) {
      int q[9];  // q[0] the upper-left sample, q[1..8] the left column
      for (int i = 0; i < 8; i++) q[1 + i] = sample(bx - 1, by + i);
      q[0] = tl ? sample(bx - 1, by - 1) : -1;
      left_f[0] = tl ? (q[0] + 2 * q[1] + q[2] + 2) >> 2 : (3 * q[1] + q[2] + 2) >> 2;
      for (int i = 1; i < 7; i++) left_f[i] = (q[i] + 2 * q[i + 1] + q[i + 2] + 2) >> 2;
      left_f[7] = (q[7] + 3 * q[8] + 2) >> 2;
    }
    int st = 0, sl = 0;
    for (int i = 0; i < 8; i++) st += top_f[i], sl += left_f[i];
    const int dc = t8 && l8 ? (st + sl + 8) >> 4 : t8 ? (st + 4) >> 3 : l8 ? (sl + 4) >> 3 : 128;
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++) {
        const int v = mode == 0 ? top_f[x] : mode == 1 ? left_f[y] : dc;
        pred[16 * (by + y) + bx + x] = uint8_t(v);
        pe->resid_y[16 * (by + y) + bx + x] = int16_t(pe->src_y[16 * (by + y) + bx + x] - v);
      }
    if (tq_code_luma8x8(pe, b8, tq_intra, pred + 16 * by + bx)) mb.cbp = uint8_t(mb.cbp | 1 << b8);
  }
}

class CabacDecode : public ::testing::TestWithParam<Case> {};

TEST_P(CabacDecode, DecodesToTheReconstruction) {
  const Case& k = GetParam();
  avce_encoder_param prm = avce_test::base_record();
  prm.width = 96;
  prm.height = k.fields ? 96 : 64;
  prm.chroma_format_idc = k.chroma_format;
  if (k.fields) {
    prm.interlace = 1;
    prm.field_coding = 1;
  }
  if (k.chroma_format == 2) prm.profile_idc = 122;
  if (k.t8x8) {
    prm.transform_8x8 = 1;
    if (k.chroma_format == 1) prm.profile_idc = 100;
  }
  avce_encoder* e = avce_init_encoder(&prm);
  ASSERT_NE(nullptr, e);
  avce_picture_encoder* pe = avce_init_picture_encoder(e);
  ASSERT_NE(nullptr, pe);
  // The test's own loop filter choice: off, so the reconstruction is final.
  ASSERT_NE(nullptr, e->pps[0]);
  avce_pps pps = *e->pps[0];
  pps.deblocking_filter_control_present_flag = 1;
  pps.pic_init_qp = k.qp;
  pe->pps = pps;
  pe->slice_type = 2;
  pe->is_reference = 1;
  pe->idr_pic_id = 0;
  pe->frame_num = 0;
  pe->top_poc = 0;
  pe->bottom_poc = k.fields ? 1 : 0;
  pe->deblock_ctl[0] = 1;

  const int W = pe->width_mbs, frame_h = pe->frame_height_mbs;
  Planes frame{16 * W, 16 * frame_h, W * pe->mb_width_c, frame_h * pe->mb_height_c, {}};
  frame.p[0].assign(size_t(frame.w * frame.h), 0);
  frame.p[1].assign(size_t(frame.cw * frame.ch), 0);
  frame.p[2].assign(size_t(frame.cw * frame.ch), 0);

  std::vector<uint8_t> stream;
  avce_test::append_nal(stream, 3, 7, avce_test::sps_rbsp(e->sps));
  avce_test::append_nal(stream, 3, 8, avce_test::pps_rbsp(pps, e->sps));

  std::mt19937 rng(k.seed);
  tq_init_qp_tables();
  tq_picture_tables(pe);
  int with_ac = 0, with_chroma_ac = 0;  // residual cases: macroblocks that sent them
  int rolled = 0;                       // macroblocks undone
  int with_nxn = 0;                     // I_NxN macroblocks with luma residual
  int with_mode_sent = 0;               // 4x4 modes other than the predicted one
  int with_8x8 = 0;                     // I_NxN macroblocks of 8x8 blocks with luma residual
  for (int pic = 0; pic < (k.fields ? 2 : 1); pic++) {
    // A frame, or the top then the bottom field (the second one not IDR).
    pe->is_idr = pic == 0;
    pe->field_pic = k.fields;
    pe->bottom_field = pic == 1;
    pe->picture_structure = k.fields ? 1 + pic : 0;
    pe->field_coded = k.fields;
    const int H = k.fields ? frame_h / 2 : frame_h, n = W * H;
    Planes f{16 * W, 16 * H, W * pe->mb_width_c, H * pe->mb_height_c, {}};
    f.p[0].assign(size_t(f.w * f.h), 0);
    f.p[1].assign(size_t(f.cw * f.ch), 0);
    f.p[2].assign(size_t(f.cw * f.ch), 0);
    // What the neighbours of later macroblocks read: coded flags of the DC
    // blocks and of the 4x4 blocks (luma raster, chroma 2 wide).
    struct done_mb {
      uint8_t shape, chroma_mode, cbp;
      uint8_t dc[3];
      uint8_t luma[16];
      uint8_t chroma[2][8];
      uint8_t modes[16];  // intra 4x4 modes in raster order, 2 unless I_NxN
    };
    std::vector<done_mb> done(static_cast<size_t>(n));
    std::vector<uint8_t> buf(1 << 20);
    const int per_slice = (n + k.slices - 1) / k.slices;
    int qp = k.qp;
    const int crows = pe->mb_height_c / 4;
    for (int first = 0, next = 0; first < n; first = next) {
      avce_test::RbspWriter w;
      avce_test::write_slice_header(w, pe, first);
      while (!w.aligned()) w.u(1, 1);  // cabac_alignment_one_bit
      std::memcpy(buf.data(), w.bytes().data(), w.bytes().size());
      avce_cabac* c = &pe->slice_writer;
      const int32_t header = int32_t(w.bytes().size());
      cabac_attach(c, buf.data(), k.rollback == 2 ? header + 1200 : int32_t(buf.size()));
      c->bw.byte_pos = int32_t(w.bytes().size());
      cabac_init_contexts(pe, qp);
      cabac_init_engine(c);
      int prev_delta = 0;
      const int end = std::min(n, first + per_slice);
      int stop = end;
      for (int addr = first; addr < end; addr++) {
        const int qp_before = qp, prev_before = prev_delta;
        const int mx = addr % W, my = addr / W;
        const bool left = mx > 0 && addr - 1 >= first, top = my > 0 && addr - W >= first;
        avce_macroblock& mb = pe->mb;
        std::memset(&mb, 0, offsetof(avce_macroblock, coeffs));
        std::memset(mb.coeffs, 0, sizeof(mb.coeffs));
        // Neighbour heads and coded-block caches as the loader leaves them
        // for an intra macroblock: a missing neighbour counts as coded.
        for (int side = 0; side < 2; side++) {
          const bool avail = side ? top : left;
          uint8_t* h = side ? mb.nb_b_head : mb.nb_a_head;
          const done_mb* d = avail ? &done[size_t(side ? addr - W : addr - 1)] : nullptr;
          if (d) {
            mb.nb_info[side] = &pe->mb_info[side ? addr - W : addr - 1];
            h[0] = d->shape;
            h[1] = d->shape == 0x82 ? 0x2F : d->cbp;
            h[4] = d->shape == 0x82 ? 0 : d->chroma_mode;
            h[3] = d->shape == 0x41;  // the 8x8 transform
          }
          // The neighbouring 8x8 blocks of the coded_block_pattern bins:
          // set when coded, I_PCM or missing.
          const bool all = !d || d->shape == 0x82;
          if (side) {
            mb.cabac_nb[4] = uint8_t(all ? 6 : ((d->cbp >> 2) & 1) << 1 | ((d->cbp >> 3) & 1) << 2);
          } else {
            mb.cabac_nb[5] = uint8_t(all ? 1 : (d->cbp >> 1) & 1);
            mb.cabac_nb[6] = uint8_t(all ? 1 : (d->cbp >> 3) & 1);
          }
          for (int i = 0; i < 3; i++) h[5 + i] = d ? d->dc[i] : 1;
          for (int i = 0; i < 4; i++) {
            // Luma: the upper neighbour's bottom row, the left one's right column.
            const uint8_t fl = d ? (side ? d->luma[12 + i] : d->luma[4 * i + 3]) : 1;
            if (side) {
              mb.cbf_cache[0][0] = uint8_t(mb.cbf_cache[0][0] | fl << (i + 1));
            } else {
              mb.cbf_cache[0][1 + i] = uint8_t(mb.cbf_cache[0][1 + i] | fl);
            }
          }
          for (int pl = 0; pl < 2; pl++)
            for (int i = 0; i < (side ? 2 : crows); i++) {
              const uint8_t fl =
                  d ? (side ? d->chroma[pl][2 * (crows - 1) + i] : d->chroma[pl][2 * i + 1]) : 1;
              if (side) {
                mb.cbf_cache[1 + pl][0] = uint8_t(mb.cbf_cache[1 + pl][0] | fl << (i + 1));
              } else {
                mb.cbf_cache[1 + pl][1 + i] = uint8_t(mb.cbf_cache[1 + pl][1 + i] | fl);
              }
            }
        }
        const bool pcm = rng() % 4 == 0;
        avce_cabac_mb_args args{};
        uint8_t modes4[16];
        std::fill(std::begin(modes4), std::end(modes4), uint8_t(2));
        const bool have_d = mx > 0 && my > 0 && addr - W - 1 >= first;
        const bool have_c = my > 0 && mx + 1 < W && addr - W + 1 >= first;
        const uint8_t* done_modes[2] = {left ? done[size_t(addr - 1)].modes : nullptr,
                                        top ? done[size_t(addr - W)].modes : nullptr};
        if (pcm) {
          mb.mb_shape = 0x82;
          for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++)
              f.at(0, mx * 16 + x, my * 16 + y) = pe->src_y[16 * y + x] = uint8_t(rng());
          for (int cc = 1; cc < 3; cc++)
            for (int y = 0; y < pe->mb_height_c; y++)
              for (int x = 0; x < pe->mb_width_c; x++)
                f.at(cc, mx * pe->mb_width_c + x, my * pe->mb_height_c + y) =
                    (cc == 1 ? pe->src_cb : pe->src_cr)[16 * y + x] = uint8_t(rng());
          prev_delta = 0;
        } else {
          mb.mb_shape = 0x80;
          int modes[3], nm = 0;
          if (top) modes[nm++] = 0;
          if (left) modes[nm++] = 1;
          modes[nm++] = 2;
          mb.intra16x16_mode = uint8_t(modes[rng() % uint32_t(nm)]);
          int cmodes[3], ncm = 0;
          cmodes[ncm++] = 0;
          if (left) cmodes[ncm++] = 1;
          if (top) cmodes[ncm++] = 2;
          mb.intra_chroma_mode = uint8_t(cmodes[rng() % uint32_t(ncm)]);
          // A QP delta that may wrap round (51 after 0 and back).
          const int delta = rng() % 3 == 0 ? (qp == 0    ? -1
                                              : qp == 51 ? 1
                                                         : int(rng() % 51) - 25)
                                           : 0;
          qp = (qp + delta + 52) % 52;
          args.mb_qp_delta = delta;
          args.prev_mb_qp_delta = prev_delta;
          prev_delta = delta;
          alignas(16) uint8_t pred[256];
          predict_luma(f, mx, my, mb.intra16x16_mode, left, top, pred);
          for (int cc = 1; cc < 3; cc++)
            predict_chroma(f, cc, mx, my, mb.intra_chroma_mode, left, top, pe->mb_width_c,
                           pe->mb_height_c, cc == 1 ? pe->pred_cb : pe->pred_cr);
          if (k.residual) {
            // A source near the prediction, with noise of a random strength.
            const int amp = 1 + int(rng() % 60);
            auto near = [&](int v) {
              return uint8_t(std::clamp(v + int(rng() % uint32_t(2 * amp + 1)) - amp, 0, 255));
            };
            for (int i = 0; i < 256; i++) pe->src_y[i] = near(pred[i]);
            for (int i = 0; i < 256; i++) pe->src_cb[i] = near(pe->pred_cb[i]);
            for (int i = 0; i < 256; i++) pe->src_cr[i] = near(pe->pred_cr[i]);
            mb.qp = qp;
            mb.qp_cb = mb.qp_cr = avce_test::chroma_qp(qp, pps.chroma_qp_index_offset);
            mb.cbp = 0;
            if (k.t8x8 && rng() % 2 == 0) {
              code_intra8x8(pe, f, mx, my, left, top, have_d, have_c, done_modes, modes4, rng);
              with_8x8 += mb.cbp & 15 ? 1 : 0;
              tq_code_chroma(pe);
              if (!mb.cbp) {  // no mb_qp_delta goes out: the QP stays
                qp = qp_before;
                args.mb_qp_delta = 0;
                prev_delta = 0;
              }
            } else if (rng() % 3 == 0) {
              // I_NxN of 4x4 blocks, each predicted vertically,
              // horizontally or from the mean of what is decoded before it;
              // the mode goes out against the predicted one (the smaller of
              // the left and upper blocks' modes, DC where one is missing
              // and for the blocks of other macroblock kinds).
              mb.mb_shape = 0x40;
              mb.transform_8x8 = 0;
              alignas(16) uint8_t pred4[256];
              static const uint8_t bxs[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
              static const uint8_t bys[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};
              for (int blk = 0; blk < 16; blk++) {
                const int bx = 4 * bxs[blk], by = 4 * bys[blk];
                const bool l4 = bx > 0 || left, t4 = by > 0 || top;
                const int r = 4 * bys[blk] + bxs[blk];
                const int mode_a = !l4  ? -1
                                   : bx ? modes4[r - 1]
                                        : done[size_t(addr - 1)].modes[r + 3];
                const int mode_b = !t4  ? -1
                                   : by ? modes4[r - 4]
                                        : done[size_t(addr - W)].modes[r + 12];
                const int predicted = mode_a < 0 || mode_b < 0 ? 2 : std::min(mode_a, mode_b);
                int choices[3], nc = 0;
                choices[nc++] = 2;
                if (t4) choices[nc++] = 0;
                if (l4) choices[nc++] = 1;
                const int mode = choices[rng() % uint32_t(nc)];
                modes4[r] = uint8_t(mode);
                mb.intra_mode_code[blk] = int8_t(mode == predicted  ? -1
                                                 : mode < predicted ? mode
                                                                    : mode - 1);
                with_mode_sent += mode != predicted;
                int st = 0, sl = 0;
                for (int i = 0; i < 4; i++) {
                  if (t4)
                    st += by ? pe->recon_y[16 * (by - 1) + bx + i]
                             : f.at(0, mx * 16 + bx + i, my * 16 - 1);
                  if (l4)
                    sl += bx ? pe->recon_y[16 * (by + i) + bx - 1]
                             : f.at(0, mx * 16 - 1, my * 16 + by + i);
                }
                const int dc = l4 && t4 ? (st + sl + 4) >> 3
                               : t4     ? (st + 2) >> 2
                               : l4     ? (sl + 2) >> 2
                                        : 128;
                auto above = [&](int x) {
                  return by ? pe->recon_y[16 * (by - 1) + x] : f.at(0, mx * 16 + x, my * 16 - 1);
                };
                auto beside = [&](int y) {
                  return bx ? pe->recon_y[16 * y + bx - 1] : f.at(0, mx * 16 - 1, my * 16 + y);
                };
                for (int y = by; y < by + 4; y++)
                  for (int x = bx; x < bx + 4; x++) {
                    const int v = mode == 0 ? above(x) : mode == 1 ? beside(y) : dc;
                    pred4[16 * y + x] = uint8_t(v);
                    pe->resid_y[16 * y + x] = int16_t(pe->src_y[16 * y + x] - v);
                  }
                if (tq_code_luma4x4(pe, bx, by, tq_intra, pred4 + 16 * by + bx))
                  mb.cbp = uint8_t(mb.cbp | 1 << (blk / 4));
              }
              tq_code_chroma(pe);
              if (!mb.cbp) {  // no mb_qp_delta goes out: the QP stays
                qp = qp_before;
                args.mb_qp_delta = 0;
                prev_delta = 0;
              }
            } else {
              tq_code_intra16x16(pe, pred);
              tq_code_chroma(pe);
              mb.mb_shape = 0x80;
            }
          } else {
            std::memcpy(pe->recon_y, pred, 256);
            std::memcpy(pe->recon_cb, pe->pred_cb, 256);
            std::memcpy(pe->recon_cr, pe->pred_cr, 256);
          }
          for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++)
              f.at(0, mx * 16 + x, my * 16 + y) = pe->recon_y[16 * y + x];
          for (int cc = 1; cc < 3; cc++)
            for (int y = 0; y < pe->mb_height_c; y++)
              for (int x = 0; x < pe->mb_width_c; x++)
                f.at(cc, mx * pe->mb_width_c + x, my * pe->mb_height_c + y) =
                    (cc == 1 ? pe->recon_cb : pe->recon_cr)[16 * y + x];
        }
        avce_cabac_snapshot snap;
        cabac_save(&snap, c, pe->cabac_ctx);
        const int32_t bits_before = cabac_bit_count(c);
        if (addr > first) cabac_encode_end_of_slice(pe, 0);
        cabac_write_macroblock(pe, args);
        // Room for the held and counted words and the slice's end.
        const bool full =
            c->overflow || c->bw.byte_pos + 2 * int32_t(c->outstanding) + 8 > c->capacity;
        if (k.rollback == 2 && full && addr > first) {
          cabac_restore(&snap, c, pe->cabac_ctx);
          qp = qp_before;
          stop = addr;
          rolled++;
          break;
        }
        const int32_t raw_bits = 8 * (256 + 2 * pe->mb_width_c * pe->mb_height_c);
        if (k.rollback == 1 && mb.mb_shape == 0x80 &&
            cabac_bit_count(c) - bits_before > 128 + raw_bits) {
          cabac_restore(&snap, c, pe->cabac_ctx);
          qp = qp_before;
          prev_delta = 0;
          (void)prev_before;
          mb.mb_shape = 0x82;
          for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) f.at(0, mx * 16 + x, my * 16 + y) = pe->src_y[16 * y + x];
          for (int cc = 1; cc < 3; cc++)
            for (int y = 0; y < pe->mb_height_c; y++)
              for (int x = 0; x < pe->mb_width_c; x++)
                f.at(cc, mx * pe->mb_width_c + x, my * pe->mb_height_c + y) =
                    (cc == 1 ? pe->src_cb : pe->src_cr)[16 * y + x];
          if (addr > first) cabac_encode_end_of_slice(pe, 0);
          cabac_write_macroblock(pe, avce_cabac_mb_args{});
          rolled++;
        }
        with_ac += mb.mb_shape == 0x80 && (mb.cbp & 15);
        with_nxn += mb.mb_shape == 0x40 && (mb.cbp & 15);
        with_chroma_ac += mb.mb_shape == 0x80 && (mb.cbp >> 4) == 2;
        done_mb& d = done[size_t(addr)];
        d = {mb.mb_shape, mb.intra_chroma_mode, mb.cbp, {}, {}, {}, {}};
        const bool nxn = mb.mb_shape == 0x40 || mb.mb_shape == 0x41;
        for (int i = 0; i < 16; i++) d.modes[i] = nxn ? modes4[i] : 2;
        const avce_coeffs* co = tq_mb_coeffs(&mb);
        const bool is_pcm = mb.mb_shape == 0x82;
        for (int i = 0; i < 3; i++)
          d.dc[i] = is_pcm || (i == 0 ? co->dc_count[0] : (mb.cbp >> 4) && co->dc_count[i]);
        static const uint8_t raster_of[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
        for (int blk = 0; blk < 16; blk++)
          // An 8x8 block's levels are listed with its first 4x4 block.
          d.luma[raster_of[blk]] =
              is_pcm || ((mb.cbp & 15) && tq_count(co, mb.mb_shape == 0x41 ? blk & ~3 : blk));
        for (int pl = 0; pl < 2; pl++)
          for (int r = 0; r < pe->chroma_8x8_count; r++)
            for (int b = 0; b < 4; b++)
              d.chroma[pl][2 * (2 * r + (b >> 1)) + (b & 1)] =
                  is_pcm || ((mb.cbp >> 4) == 2 && tq_count(co, 16 + 8 * r + 4 * pl + b));
      }
      cabac_encode_end_of_slice(pe, 1);
      cabac_flush(c);
      ASSERT_FALSE(c->overflow);
      avce_test::append_nal(stream, 3, pe->is_idr ? 5 : 1,
                            std::vector<uint8_t>(buf.begin(), buf.begin() + c->bw.byte_pos));
      qp = k.qp;  // every slice starts from the slice QP
      next = stop;
    }
    // The picture's lines into the frame: every line, or every other one.
    for (int c = 0; c < 3; c++) {
      const int w = c ? f.cw : f.w, h = c ? f.ch : f.h;
      for (int y = 0; y < h; y++)
        std::memcpy(&frame.p[c][size_t((k.fields ? 2 * y + pic : y) * w)], &f.p[c][size_t(y * w)],
                    size_t(w));
    }
  }
  if (k.rollback) {
    EXPECT_GT(rolled, 0);
  }
  if (k.residual) {
    EXPECT_GT(with_ac, 0);
    EXPECT_GT(with_chroma_ac, 0);
    EXPECT_GT(with_nxn, 0);
    EXPECT_GT(with_mode_sent, 0);
  }
  if (k.t8x8) {
    EXPECT_GT(with_8x8, 0);
  }
  avce_deinit_picture_encoder(pe);
  avce_deinit_encoder(e);

  const fs::path dir = hdtk_test::mediaDir() / "avce_cabac";
  fs::create_directories(dir);
  const fs::path file = dir / (std::string(k.name) + ".264");
  hdtk_test::writeFileAtomic(file, stream);
  fs::path yuv = file;
  yuv.replace_extension(".out.yuv");
  const char* fmt = k.chroma_format == 2 ? "yuv422p" : "yuv420p";
  std::string out;
  ASSERT_EQ(
      0, hdtk_test::runCommand("ffmpeg -hide_banner -nostdin -y -v error -xerror "
                               "-err_detect +bitstream+buffer+explode -i " +
                                   hdtk_test::shellQuote(file.string()) + " -f rawvideo -pix_fmt " +
                                   fmt + " " + hdtk_test::shellQuote(yuv.string()) + " 2>&1",
                               &out))
      << out;
  std::vector<uint8_t> decoded = hdtk_test::readFile(yuv);
  fs::remove(yuv);
  std::vector<uint8_t> want = frame.p[0];
  want.insert(want.end(), frame.p[1].begin(), frame.p[1].end());
  want.insert(want.end(), frame.p[2].begin(), frame.p[2].end());
  ASSERT_EQ(want.size(), decoded.size());
  for (size_t i = 0; i < want.size(); i++)
    ASSERT_EQ(int(want[i]), int(decoded[i])) << "sample " << i;
}

const Case kCases[] = {
    {"i420_qp26_one_slice", 1, 26, 1, 1},
    {"i420_qp0_three_slices", 1, 0, 3, 2},
    {"i420_qp51_four_slices", 1, 51, 4, 3},
    {"i422_qp30_two_slices", 2, 30, 2, 4},
    {"i422_qp12_one_slice", 2, 12, 1, 5},
    {"i420_residual_qp26", 1, 26, 2, 6, true},
    {"i420_residual_qp0", 1, 0, 1, 7, true},
    {"i420_residual_qp45_three_slices", 1, 45, 3, 8, true},
    {"i422_residual_qp20", 2, 20, 2, 9, true},
    {"i422_residual_qp36", 2, 36, 1, 10, true},
    {"i420_fields_residual_qp28", 1, 28, 2, 11, true, true},
    {"i422_fields_residual_qp8", 2, 8, 1, 12, true, true},
    {"i420_fields_qp40", 1, 40, 3, 13, false, true},
    {"i420_qp0_noise_falls_back_to_pcm", 1, 0, 1, 14, true, false, 1},
    {"i422_qp0_noise_falls_back_to_pcm", 2, 0, 2, 15, true, false, 1},
    {"i420_small_buffer_new_slices", 1, 4, 1, 16, true, false, 2},
    {"i420_8x8_residual_qp24", 1, 24, 2, 17, true, false, 0, true},
    {"i422_8x8_residual_qp14", 2, 14, 1, 18, true, false, 0, true},
    {"i420_fields_8x8_residual_qp32", 1, 32, 2, 19, true, true, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Pictures, CabacDecode, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace

namespace {

// An MBAFF I frame of I_PCM pairs, each pair field or frame at random: the
// field decoding flag of every top macroblock with its contexts from the
// neighbouring pairs, the macroblock type contexts of pairs, and the PCM
// restarts, decoded by ffmpeg to the samples sent.
TEST(CabacDecodeMbaff, PcmPairsOfBothKinds) {
  for (int chroma_format : {1, 2}) {
    SCOPED_TRACE(chroma_format);
    avce_encoder_param prm = avce_test::base_record();
    prm.width = 96;
    prm.height = 96;
    prm.chroma_format_idc = chroma_format;
    if (chroma_format == 2) prm.profile_idc = 122;
    prm.interlace = 1;
    prm.field_coding = 0;
    prm.mbaff = 1;
    avce_encoder* e = avce_init_encoder(&prm);
    ASSERT_NE(nullptr, e);
    ASSERT_EQ(1, e->sps.mb_adaptive_frame_field_flag);
    avce_picture_encoder* pe = avce_init_picture_encoder(e);
    ASSERT_NE(nullptr, pe);
    avce_pps pps = *e->pps[0];
    pps.deblocking_filter_control_present_flag = 1;
    pe->pps = pps;
    pe->slice_type = 2;
    pe->is_idr = 1;
    pe->is_reference = 1;
    pe->mbaff = 1;
    pe->deblock_ctl[0] = 1;
    const int W = pe->width_mbs, pairs_h = pe->frame_height_mbs / 2, pairs = W * pairs_h;
    const int cw = pe->mb_width_c, ch = pe->mb_height_c;
    Planes frame{16 * W, 32 * pairs_h, W * cw, 2 * pairs_h * ch, {}};
    frame.p[0].assign(size_t(frame.w * frame.h), 0);
    frame.p[1].assign(size_t(frame.cw * frame.ch), 0);
    frame.p[2].assign(size_t(frame.cw * frame.ch), 0);
    std::vector<uint8_t> stream;
    avce_test::append_nal(stream, 3, 7, avce_test::sps_rbsp(e->sps));
    avce_test::append_nal(stream, 3, 8, avce_test::pps_rbsp(pps, e->sps));
    std::mt19937 rng(uint32_t(40 + chroma_format));
    std::vector<uint8_t> field(static_cast<size_t>(pairs));
    std::vector<uint8_t> buf(1 << 20);
    const int per_slice = (pairs + 1) / 2;
    for (int first = 0; first < pairs; first += per_slice) {
      avce_test::RbspWriter w;
      avce_test::write_slice_header(w, pe, first);
      while (!w.aligned()) w.u(1, 1);
      std::memcpy(buf.data(), w.bytes().data(), w.bytes().size());
      avce_cabac* c = &pe->slice_writer;
      cabac_attach(c, buf.data(), int32_t(buf.size()));
      c->bw.byte_pos = int32_t(w.bytes().size());
      cabac_init_contexts(pe, pps.pic_init_qp);
      cabac_init_engine(c);
      const int end = std::min(pairs, first + per_slice);
      for (int pair = first; pair < end; pair++) {
        const int px = pair % W, py = pair / W;
        const bool left = px > 0 && pair - 1 >= first, up = py > 0 && pair - W >= first;
        field[size_t(pair)] = uint8_t(rng() & 1);
        for (int bottom = 0; bottom < 2; bottom++) {
          avce_macroblock& mb = pe->mb;
          std::memset(&mb, 0, offsetof(avce_macroblock, coeffs));
          mb.mb_shape = 0x82;
          mb.field = field[size_t(pair)];
          mb.field_flag_coded = !bottom;
          mb.nb_field[0] = left && field[size_t(pair - 1)];
          mb.nb_field[1] = up && field[size_t(pair - W)];
          // A: the left pair's macroblock; B: the upper pair's, or for the
          // bottom macroblock of a frame pair its own top one.
          mb.nb_info[0] = left ? &pe->mb_info[0] : nullptr;
          mb.nb_info[1] = up || (bottom && !mb.field) ? &pe->mb_info[0] : nullptr;
          mb.nb_a_head[0] = mb.nb_b_head[0] = 0x82;
          for (int y = 0; y < 16; y++) {
            const int line = 32 * py + (mb.field ? 2 * y + bottom : 16 * bottom + y);
            for (int x = 0; x < 16; x++)
              frame.at(0, 16 * px + x, line) = pe->src_y[16 * y + x] = uint8_t(rng());
          }
          for (int cc = 1; cc < 3; cc++)
            for (int y = 0; y < ch; y++) {
              const int line = 2 * ch * py + (mb.field ? 2 * y + bottom : ch * bottom + y);
              for (int x = 0; x < cw; x++)
                frame.at(cc, cw * px + x, line) = (cc == 1 ? pe->src_cb : pe->src_cr)[16 * y + x] =
                    uint8_t(rng());
            }
          // In an MBAFF frame end_of_slice_flag follows bottom macroblocks
          // only: the top one of a pair is never the last of a slice.
          if (pair > first && !bottom) cabac_encode_end_of_slice(pe, 0);
          cabac_write_macroblock(pe, avce_cabac_mb_args{});
        }
      }
      cabac_encode_end_of_slice(pe, 1);
      cabac_flush(c);
      ASSERT_FALSE(c->overflow);
      avce_test::append_nal(stream, 3, 5,
                            std::vector<uint8_t>(buf.begin(), buf.begin() + c->bw.byte_pos));
    }
    avce_deinit_picture_encoder(pe);
    avce_deinit_encoder(e);

    const fs::path dir = hdtk_test::mediaDir() / "avce_cabac";
    fs::create_directories(dir);
    const fs::path file = dir / ("mbaff_pcm_" + std::to_string(chroma_format) + ".264");
    hdtk_test::writeFileAtomic(file, stream);
    fs::path yuv = file;
    yuv.replace_extension(".out.yuv");
    std::string out;
    ASSERT_EQ(0, hdtk_test::runCommand("ffmpeg -hide_banner -nostdin -y -v error -xerror "
                                       "-err_detect +bitstream+buffer+explode -i " +
                                           hdtk_test::shellQuote(file.string()) +
                                           " -f rawvideo -pix_fmt " +
                                           (chroma_format == 2 ? "yuv422p " : "yuv420p ") +
                                           hdtk_test::shellQuote(yuv.string()) + " 2>&1",
                                       &out))
        << out;
    std::vector<uint8_t> decoded = hdtk_test::readFile(yuv);
    fs::remove(yuv);
    std::vector<uint8_t> want = frame.p[0];
    want.insert(want.end(), frame.p[1].begin(), frame.p[1].end());
    want.insert(want.end(), frame.p[2].begin(), frame.p[2].end());
    ASSERT_EQ(want.size(), decoded.size());
    for (size_t i = 0; i < want.size(); i++)
      ASSERT_EQ(int(want[i]), int(decoded[i])) << "sample " << i;
  }
}

}  // namespace
