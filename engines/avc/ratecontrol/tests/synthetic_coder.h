#pragma once
// A stand-in for the slice loop that drives rate control as the real one
// will: checkpoints, a QP per macroblock, and bits spent by a chosen law of
// QP and the picture's complexity (c x K^e x 2^(-QP/6), with seeded noise),
// written out as that many arbitrary bytes. Sources are generated frame by
// frame: textured scenes that move, with cuts, or black or flat pictures.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

struct avce_encoder;
struct avce_picture_encoder;

namespace avce_rc_test {

enum class Content { textured, black, flat };

// One coding pass of one picture as the stage saw it.
struct PassRecord {
  int32_t coding_count;
  int32_t pass;
  int32_t slice_type;
  int64_t bits;
  int64_t qp_sum;
  int32_t qp_min, qp_max;
  int32_t intra_model_learned;  // the model's code-0 flag while the pass ran
  int32_t reset;
  int64_t target, max, min;  // the picture's limits
  int32_t complexity;
};

struct Synthetic {
  // Source.
  int32_t width = 320, height = 240;
  int32_t frames = 60;
  Content content = Content::textured;
  std::vector<int32_t> cuts;  // frame indices that start a new scene
  int32_t grain = 0;          // textured: amplitude of noise new in every frame
  // Coder: bits per macroblock = c[slice type] x K^e x 2^(-QP/6) x (1 +- noise).
  double c[3] = {8.0, 4.0, 30.0};  // P, B, I
  double exponent = 0.7;
  double noise = 0.2;
  int32_t slices = 2;
  // Scripted sizes instead of the law, when set: bits of the whole picture
  // for (picture encoder, pass); spread evenly over the macroblocks.
  int64_t (*script)(const avce_picture_encoder* pe, int32_t pass) = nullptr;

  std::array<int32_t, 11> rate_block{};  // the rate-control block of the record

  std::mutex m;
  std::vector<PassRecord> log;
  std::map<const avce_picture_encoder*, PassRecord> open;  // passes between slices
};

int32_t synthetic_input(avce_encoder* e, uint8_t* planes[3], int32_t index);
int32_t synthetic_slice(avce_picture_encoder* pe, int32_t first_mb);

// The passes, sorted by coding count and pass.
std::vector<PassRecord> sorted_log(Synthetic* s);

}  // namespace avce_rc_test
