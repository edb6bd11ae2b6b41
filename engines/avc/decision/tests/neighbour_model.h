#pragma once
// A test-side picture of macroblock records and 4x4 maps, with the
// standard's derivation of neighbouring locations written from its
// address rules and its MBAFF table, independent of the engine's caches.
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "avce_encoder.h"
#include "picture/picture_encoder.h"

namespace avce_test {

struct NbBlock {
  int addr = -1;  // -1: not available
  int xw = 0, yw = 0;
};

class NeighbourModel {
 public:
  // width x height macroblocks (height even for MBAFF).
  NeighbourModel(int width, int height, bool mbaff, int chroma_format, std::mt19937& rng);

  // Random records, maps and slices; cip and cabac set the picture's flags.
  void randomise(bool cabac, bool cip, bool data_partitioning);
  // Sets up the engine's picture encoder for macroblock address `addr`.
  void prepare(int addr);

  // The macroblock and sample holding (xn, yn) next to the current one.
  NbBlock locate(int xn, int yn, bool chroma) const;
  int map_index(const NbBlock& n, bool chroma) const;  // its 4x4 block in the maps
  // Motion of list `list` at a neighbouring block after the frame/field
  // conversion; intra or unavailable: -1 and (0, 0).
  void motion(const NbBlock& n, int list, int* ref, int* mvx, int* mvy) const;
  bool mb_available(int addr) const;

  avce_picture_encoder* pe() { return pe_.get(); }
  std::vector<avce_mb_info> mbs;
  int8_t* ref[2];
  int16_t (*mv[2])[2];
  int16_t (*mvd[2])[2];
  uint8_t* nnz[3];
  int stride;
  int cur = 0;
  // 0 a frame, 1 a top field, 2 a bottom field picture (not with MBAFF):
  // every neighbour of a field picture lies in the same field, so the
  // derivation is the frame's.
  int structure = 0;
  int w, h;
  bool mbaff;
  int cf;
  int wc, hc;

 private:
  int mb_col(int addr) const;
  int mb_row(int addr) const;  // map row of the macroblock
  bool field_of(int addr) const { return mbaff && mbs[addr].field; }
  std::mt19937& rng_;
  std::unique_ptr<avce_picture_encoder> pe_;
  std::unique_ptr<avce_encoder> enc_;
  std::vector<int8_t> ref_store_;
  std::vector<int16_t> mv_store_;
  std::vector<uint8_t> nnz_store_;
};

}  // namespace avce_test
