#pragma once
// A look into the macroblock decisions, for the tests: for every macroblock
// the coder writes, the codings it compared by their bits, the one it kept,
// the bits it counted for that one and the bits it then wrote.
namespace mve {

struct MbProbe {
  int picture_type = 0;  // 1 I, 2 P, 3 B
  bool frame = true;     // frame picture
  bool dct_choice = false;
  int mb = 0;  // macroblock index in the picture
  // Codings compared by their costs, in the order tried (none when neither
  // the mode nor the DCT type is chosen by counting bits).
  int candidates = 0;
  bool cand_intra[4] = {};
  bool cand_field_dct[4] = {};
  int cand_cost[4] = {};
  bool intra = false, field_dct = false;
  int cbp = 0;
  int counted = 0;  // bits counted for the kept coding, address increment left out
  int written = 0;  // bits written for it after the address increment
};

// Null unless a test sets it; called on the coder's thread.
using MbProbeFn = void (*)(const MbProbe&, void* ctx);
extern MbProbeFn mb_probe;
extern void* mb_probe_ctx;

}  // namespace mve
