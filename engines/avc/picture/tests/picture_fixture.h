/*
 * Supplies the picture tests with input frames and collects what the encoder publishes. The Source
 * hangs on the encoder's user pointer, from where source_input copies rows into the encoder's
 * planes, so it must outlive the Encoder. code_single then drives one picture encoder to the end
 * marker, and take copies each output into a Unit before the next picture replaces it. The stage
 * table is global, so PcmStage affects every encoder in the process while it lives.
 */
#pragma once
// Encoders fed from a list of planar frames, with the tests' I_PCM slice
// stage installed for the length of a test.
#include <cstring>
#include <vector>

#include "avce_api.h"
#include "picture/stages.h"
#include "support/pcm_slice_stage.h"
#include "tests/record.h"

namespace avce_picture_test {

struct Source {
  int32_t width = 64, height = 64;
  // Rows are packed without padding. Sizes are not checked on copying: a 64x64 4:2:0 frame needs
  // 4096 + 2 * 1024 = 6144 bytes.
  std::vector<std::vector<uint8_t>> frames;  // planar, width x height, chroma as the encoder's
};

inline int32_t source_input(avce_encoder* e, uint8_t* planes[3], int32_t index) {
  auto* s = static_cast<Source*>(e->user);
  // Returning 0 is how the encoder learns that the stream has ended.
  if (index >= int32_t(s->frames.size())) return 0;
  const uint8_t* f = s->frames[size_t(index)].data();
  for (int32_t y = 0; y < s->height; ++y)
    std::memcpy(planes[0] + y * e->luma_pitch, f + y * s->width, size_t(s->width));
  if (!e->chroma_format_idc) return 1;
  // The chroma planes at the encoder's chroma size (4:2:0 or 4:2:2).
  const uint8_t* c = f + s->width * s->height;
  const int32_t cw = e->chroma_width, ch = e->chroma_height;
  for (int p = 1; p < 3; ++p, c += cw * ch)
    for (int32_t y = 0; y < ch; ++y)
      std::memcpy(planes[p] + y * e->chroma_pitch, c + y * cw, size_t(cw));
  return 1;
}

// A synthetic source: every frame differs.
inline Source ramp_source(int32_t frames) {
  Source s;
  for (int32_t i = 0; i < frames; ++i) {
    std::vector<uint8_t> f(size_t(s.width * s.height * 3 / 2));
    // Values wrap at 256: the first byte is 13 in frame 1 and 260 - 256 = 4 in frame 20.
    for (size_t k = 0; k < f.size(); ++k) f[k] = uint8_t(k * 7 + size_t(i) * 13);
    s.frames.push_back(f);
  }
  return s;
}

inline avce_encoder_param source_record(const Source& s) {
  avce_encoder_param p = avce_test::base_record();
  p.width = s.width;
  p.height = s.height;
  p.cabac = 0;
  p.bit_rate = 2000000;
  p.level_idc = 30;
  p.input_picture = source_input;
  p.field_coding = -1;
  return p;
}

struct PcmStage {
  PcmStage() { avce_stages.code_slice = avce_test::pcm_slice_stage; }
  // Restores the whole table, so other stages a test has replaced are reset too.
  ~PcmStage() { avce_stages = avce_default_stages(); }
};

struct Encoder {
  avce_encoder* e = nullptr;
  Encoder(avce_encoder_param p, Source* s) {
    e = avce_init_encoder(&p);
    // The encoder writes its result into this local copy of the record, so it is saved here for
    // tests to print when e is null.
    result = p.result;
    if (e) e->user = s;
  }
  ~Encoder() { avce_deinit_encoder(e); }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
  int32_t result = 0;
};

// One published access unit.
struct Unit {
  std::vector<uint8_t> bytes;
  int64_t pts, dts;
  int32_t structure;
  int32_t offsets[4];
};

inline Unit take(const avce_encoder* e) {
  const avce_output_picture& o = e->output;
  Unit u{{o.bitstream, o.bitstream + o.size},
         o.presentation_time,
         o.decode_time,
         o.picture_structure,
         {o.sps_offset, o.pps_offset, o.sei_offset, o.slice_offset}};
  return u;
}

inline bool operator==(const Unit& a, const Unit& b) {
  return a.bytes == b.bytes && a.pts == b.pts && a.dts == b.dts && a.structure == b.structure &&
         std::memcmp(a.offsets, b.offsets, sizeof(a.offsets)) == 0;
}

// Codes the whole stream on this thread.
inline std::vector<Unit> code_single(avce_encoder* e) {
  std::vector<Unit> units;
  avce_picture_encoder* pe = avce_init_picture_encoder(e);
  if (!pe) return units;
  // The bound keeps a stream that never ends from hanging the test.
  for (int guard = 0; guard < 10000; ++guard) {
    avce_encode_picture(pe);
    if (e->output.size == 0) break;
    units.push_back(take(e));
  }
  avce_deinit_picture_encoder(pe);
  return units;
}

}  // namespace avce_picture_test
