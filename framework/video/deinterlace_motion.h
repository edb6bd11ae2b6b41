#pragma once
// Motion between two YUYV pictures of one size, for the deinterlacer: a
// coarse pass over blocks, then a fine pass per field parity inside and
// around the moving blocks, and the block test of 16-bit alpha planes.
#include <cstdint>
#include <vector>

struct MotionAnalysis {
  int32_t width = 0;
  int32_t height = 0;
  uint32_t pitch = 0;
  // One byte a sample, 1 where the sample moves.
  std::vector<uint8_t> motion;
  // (width + 7) / 8 bytes a line: 255 for eight samples of a moving block.
  std::vector<uint8_t> coarse;
  // Block classes and the spread block map; classes of the fine pass.
  std::vector<uint8_t> scratch;
  // Alpha blocks, in the coarse map's form.
  std::vector<uint8_t> alphaMap;

  // False when memory fails.
  bool Allocate(int32_t width, int32_t height, uint32_t pitch, bool alpha);
  uint32_t CoarseStride() const { return uint32_t(width + 7) / 8; }
};

// Run the splits of the analyses on threads (the default) or all on the
// calling thread; the results are the same.
void SetMotionThreads(bool threads);
bool MotionThreads();

// a and b point at their first picture line.
void AnalyseCoarseMotion(MotionAnalysis& m, const uint8_t* a, const uint8_t* b);
// The fine pass of both parities into m.motion, after the coarse pass.
void RefineMotion(MotionAnalysis& m, const uint8_t* a, const uint8_t* b);
// Both passes.
void AnalyseMotion(MotionAnalysis& m, const uint8_t* a, const uint8_t* b);
// a and b: alpha planes of pitch m.pitch at their first line.
void DetectAlphaMotion(MotionAnalysis& m, const uint8_t* a, const uint8_t* b);

// One spreading pass over n entries at stride step: a run of entries whose
// class reaches the threshold continues over class-1 entries and marks the
// next reach entries beyond it.
void SpreadRun(const uint8_t* cls, uint8_t* marked, int32_t n, int32_t step, int32_t reach);
