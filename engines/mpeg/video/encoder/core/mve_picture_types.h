#pragma once
// What the picture coder and the prediction choice share: the picture being
// coded with its planes and references, and the decision of a macroblock.
#include <vector>

#include "mve_state.h"
#include "plat/prefetch.h"

namespace mve {

constexpr int kIntra = 0x01, kPattern = 0x02, kBwd = 0x04, kFwd = 0x08, kQuant = 0x10;

struct ReconRows;

struct Pic {
  State* st = nullptr;
  Slot* s = nullptr;
  int type = 0;
  const Planes* fwd;
  const Planes* bwd;
  int fwd_number = -1, bwd_number = -1;  // the references' picture numbers
  Planes* recon = nullptr;
  Planes* pred = nullptr;
  bool reconstruct = false;
  int fpfd = 1;
  int qst = 0;
  int ivf = 0;
  int alt = 0;
  int fcode[2][2] = {};
  int lp = 0, cp = 0;
  int W = 0, H = 0;
  bool frame = true;  // frame picture (else a field picture)
  int parity = 0;     // field pictures: 0 top, 1 bottom
  int mb_rows = 0;
  // The forward transform gives zero coefficients for a zero block, so a
  // block predicted exactly needs no transform to be known uncoded.
  bool zero_dct_zero = false;
  mpv_planes src{}, predp{}, recp{};
  // Candidate references per direction and the field_select of each.
  int nref[2] = {0, 0};
  mpv_planes ref[2][2] = {};
  int ref_sel[2][2] = {};
  // A reference still being reconstructed, whose rows the search waits for.
  ReconRows* rows = nullptr;
};

// The prediction decision of one macroblock.
struct Decision {
  int flags = 0;  // kIntra, kFwd, kBwd (kFwd with a zero vector = "no MC")
  int mv[2][2] = {};
  int ri[2] = {};  // chosen reference candidate per direction
  // Frame pictures: motion type 2 frame, 1 field; with field motion a
  // vector (vertical in field lines) and a field select per field.
  int mtype = 2;
  int fmv[2][2][2] = {};  // [direction][field][x, y]
  int fsel[2][2] = {};    // [direction][field]
  // Field pictures: 16x8 prediction, a vector for each half (fmv) from the
  // reference candidate fsel (an index into the picture's references).
  bool split = false;
  // Dual prime (P pictures next to their reference): the base vector in
  // mv[0] (field lines) and the differential vector.
  bool dual = false;
  int dmv[2] = {};
};

// The picture loops read a macroblock's rows of each plane long after they
// last touched them, 16 or more rows each at a picture's pitch: more row
// streams than the hardware follows. Called at every fourth macroblock (x a
// multiple of 64), this asks for the luma and chroma rows of planes pl for
// the four macroblocks after the next.
inline void prefetch_mb_rows(const Pic& p, const mpv_planes& pl, int x, int y) {
  if ((x & 63) || x + 64 >= p.W) return;
  x += 64;
  const int cf = p.st->chroma_format;
  plat::prefetch_rows(pl.y + y * p.lp + x, p.lp, 16, 64);
  // 4:2:0 apart, with constant row counts, so that its rows are unrolled.
  if (cf == 1) {
    const int at = (y >> 1) * p.cp + (x >> 1);
    plat::prefetch_rows(pl.cb + at, p.cp, 8, 32);
    plat::prefetch_rows(pl.cr + at, p.cp, 8, 32);
    return;
  }
  const int cx = cf == 3 ? x : x >> 1, cbytes = cf == 3 ? 64 : 32;
  plat::prefetch_rows(pl.cb + y * p.cp + cx, p.cp, 16, cbytes);
  plat::prefetch_rows(pl.cr + y * p.cp + cx, p.cp, 16, cbytes);
}

// A picture (or field) set up for coding with its prediction choice.
struct PicturePlan {
  Pic p;
  std::vector<Decision> dec;
  GroupPic* gp = nullptr;
  int field = 0;
};

// The opposite-parity vector of dual prime.
inline void dual_prime_vector(int mvx, int mvy, int m, int e, const int* dmv, int* ox, int* oy) {
  *ox = ((mvx * m + (mvx > 0)) >> 1) + dmv[0];
  *oy = ((mvy * m + (mvy > 0)) >> 1) + e + dmv[1];
}

// The prediction choice of every macroblock of a predicted picture (motion
// search, mode choice, f_codes); writes the predictions into p.predp.
void decide_picture(Pic& p, std::vector<Decision>& dec);

// The picture's geometry and references, then its prediction choice (intra
// for I pictures); apart, so that the choice can be made on another thread.
void set_up_picture(State* st, const PictureRefs& refs, PicturePlan* plan);
void decide_plan(PicturePlan* plan);
// Codes a decided picture into the output; returns its bits. With rows, its
// reconstruction is handed over row by row to the prediction thread.
int64_t code_picture(State* st, PicturePlan* plan, OutRecord* rec, ReconRows* rows = nullptr);

}  // namespace mve
