#pragma once
// A reference picture reconstructed row by row while the coder still codes
// it, so that the prediction choice of the next picture, which searches
// that reference, need not wait for the whole picture: the coder hands
// each row over as its slice is coded, the prediction thread reconstructs
// the rows handed over and searches each row of its own picture once the
// rows its vectors can reach are done. The last row is held back until the
// coder keeps its try (the rate control may code the picture again), so no
// search can finish on a try that is dropped: a dropped try ends the choice
// early and it starts again on the next try. The choice reads the same
// samples whatever the threads' timing, so the output is the same as when
// the picture is decided after its whole reconstruction.
#include <atomic>
#include <memory>

#include "mve_picture_types.h"

namespace mve {

struct MbRecon;

struct ReconRows {
  State* st = nullptr;
  // The picture that reads the rows and its plan.
  const PictureRefs* next = nullptr;
  PicturePlan* next_plan = nullptr;
  // The coded picture's reconstruction: its planes, and the codes the
  // coder keeps for each macroblock (set before the first row is handed
  // over; they stay where they are while the picture codes).
  const Planes* planes = nullptr;
  const Pic* pic = nullptr;
  const MbRecon* mbs = nullptr;
  const uint8_t* lists = nullptr;
  int rows = 0;
  std::atomic<int> coded{0};    // rows handed over in the try being coded
  std::atomic<int> claimed{0};  // rows taken to be reconstructed
  std::atomic<int> done{0};     // rows reconstructed (the first done rows)
  std::atomic<bool> kept{false};
  std::atomic<bool> dropped{false};
  sys_handle coded_event = nullptr;               // the reconstructing thread sleeps on it
  sys_handle done_event = nullptr;                // the coder sleeps on it: every row done
  std::unique_ptr<std::atomic<bool>[]> row_done;  // each row reconstructed
  int row_capacity = 0;

  ReconRows();
  ~ReconRows();
  ReconRows(const ReconRows&) = delete;
  ReconRows& operator=(const ReconRows&) = delete;

  // Reconstructs the rows handed over that nobody has taken until at
  // least n are done, sleeping while the rows it needs are not handed over
  // or are reconstructed by the coder (the prediction thread, one thread at
  // a time). False when the try was dropped first.
  bool reconstructed(int n);
  // The coder's side: row count rows of the try handed over; the try kept
  // (its last row may then be taken); every row done, the coder
  // reconstructing those nobody has taken instead of waiting for them.
  void hand_over(int count);
  void keep();
  void wait_done();
  void clear();

 private:
  // Takes rows [from, to) when nobody has taken them since `from` was read,
  // reconstructs them and counts them done; false when they were taken.
  bool reconstruct_rows(int from, int to);
};

// The prediction thread decides rows->next_plan, waiting for the rows it
// reads; false when there is no thread. The restart drops the try being
// handed over: the choice ends early and starts again for the next try.
bool ahead_ask_after_rows(ReconRows* rows);
void ahead_restart_rows(ReconRows* rows);

// Rows of a reference a search of macroblock row my reaches with vertical
// vectors up to range_y samples (interpolation and a line of margin below
// the block counted).
inline int rows_reached(int my, int range_y) { return (16 * my + 17 + range_y) / 16 + 1; }

// Tests: the choice made after the whole reconstruction instead, and a
// delay called before each row is handed over (coder) or taken.
extern bool recon_rows_off;
extern void (*recon_rows_delay)(int row, bool coder);

}  // namespace mve
