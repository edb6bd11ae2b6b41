#pragma once
// Streams coded by the engine's own stages (pre-search, rate control, the
// decision of a preset level, slice loop) for the tests of the fast
// decision paths: a configuration as a case, a synthetic source, coding on
// one thread or on workers under the four events, and ffmpeg's decoding
// checked against the reconstructed pictures.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "picture/tests/picture_fixture.h"

struct avce_picture_encoder;

namespace avce_test {

struct LevelCase {
  const char* name = "";
  int level = 0;
  int cabac = 0;
  int interlace = 0;     // 0 progressive, 1 top field first, 2 bottom field first
  int field_coding = 0;  // with interlace: 1 field pictures, 0 frames
  int mbaff = 0;         // with frames: 1 every pair a field pair, -1 decided per pair
  int chroma = 1;        // 1 4:2:0, 2 4:2:2
  int t8x8 = 0;          // the transform_8x8 parameter
  int anchor = 3;        // M
  int refs = 2;
  int weighted = 0;  // explicit weights in P and B pictures
  int spatial = 1;   // direct_spatial_mv_pred
  // Four slices when set: the first three of these many macroblocks.
  int32_t slice_sizes[3] = {0, 0, 0};
  int constrained_intra = 0;
  int frames = 8;
  // A rate the rate control can meet at 64x64 without I_PCM fill.
  int32_t bit_rate = 250000;
  // Preset words 1 to 3: at most this many list-0 references in P, list-0
  // and list-1 in B pictures (0: the picture parameters' counts).
  int32_t ref_limits[3] = {1, 1, 1};
};

struct LevelStream {
  std::vector<uint8_t> bytes;
  int32_t width = 0, height = 0;
  int32_t result = 0;  // of the encoder's creation
  bool ok = false;     // created and coded
};

// `frames` pictures of a texture panning a few samples a picture, with a
// cut halfway and a fading band, in the chroma format (I420 or I422
// planes in Source::frames).
avce_picture_test::Source moving_source(int frames, int32_t width, int32_t height, int chroma);

// The parameter record of a case for `src`, its preset record (the level's
// own words, the reconstructed pictures into `shown`) in `preset`; the
// case must outlive the encoder (it holds the slice sizes).
avce_encoder_param level_param(const LevelCase& c, avce_picture_test::Source* src,
                               avce_preset* preset);
// Codes the whole source; `shown` receives the reconstructed pictures.
// workers > 1 runs the bodies on that many threads.
LevelStream level_encode(const avce_encoder_param& p, avce_picture_test::Source* src, int workers);
// Writes the stream to `file` and decodes it with ffmpeg: empty when every
// decoded picture equals the one shown, else what differed.
std::string level_decode_mismatch(const LevelStream& s, int chroma,
                                  const std::filesystem::path& file);

// Four pictures of noise, for the input_picture of a parameter record.
int32_t noise_frames(avce_encoder* e, uint8_t* planes[3], int32_t index);
// A rate-control stage that gives every macroblock QP 0 with its lambdas.
int32_t qp0_stage(avce_picture_encoder* pe, int32_t mb);

// Watches the macroblock writes while it lives: a write of more than 128 +
// RawMbBits bits must be followed at once by the same macroblock's I_PCM.
struct RollbackWatch {
  struct Tally {
    int32_t p0 = 0;
    int32_t over = 0;      // writes over the limit
    int32_t pcm = 0;       // I_PCM writes
    int32_t unmended = 0;  // over the limit and not re-sent as I_PCM, or an I_PCM over it
    int32_t pending = -1;  // the address last written over the limit
  };
  static Tally tally;
  RollbackWatch();
  ~RollbackWatch();
  bool all_mended() const { return tally.unmended == 0 && tally.pending == -1; }
};

}  // namespace avce_test
