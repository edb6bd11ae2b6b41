/*
 * Builds synthetic video, runs the encoder over it and compares ffmpeg's output with the pictures
 * the encoder reconstructed. A source is made first, level_param turns a case and that source into
 * a parameter record, level_encode codes it, and level_decode_mismatch checks the bytes. The
 * global `shown` links the last two steps, so a stream must be checked before another one is
 * coded. The rest supplies noise input, fixed lambdas and a probe that counts oversized macroblock
 * writes.
 */
#include "decision/tests/level_streams.h"

#include <cmath>
#include <cstring>

#include "decision/coder_state.h"
#include "decision/tests/ffmpeg_decode.h"
#include "hdtk_test/media.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"
#include "picture/tests/threaded_coding.h"
#include "support/shown_pictures.h"
#include "support/test_event.h"

namespace avce_test {

using avce_picture_test::Source;

Source moving_source(int frames, int32_t width, int32_t height, int chroma) {
  Source s;
  s.width = width;
  s.height = height;
  const int32_t cw = width / 2, ch = chroma == 2 ? height : height / 2;
  for (int i = 0; i < frames; ++i) {
    // The second half shows another scene.
    const int scene = i < frames / 2 ? 0 : 1;
    const int m = 3 * i;
    auto value = [&](int32_t x, int32_t y, int c) {
      const int32_t u = x + m + 7 * scene, v = y + (m >> 1);
      // Stays within 96 to 175: the checker adds 0 or 48 and the masked gradient 0 to 31, so the
      // cast to a byte never wraps.
      int32_t t = 96 + 48 * ((u / 8 + v / 8 + scene) % 2) + ((u * 5 + v * 3 + c * 40) & 31);
      // The factor stays below 1, so the band only darkens: with 8 frames it runs from 4/16 in the
      // first to 11/16 in the last.
      if (y < 16) t = (t * (4 + i)) / (8 + frames);  // a band fading in
      return uint8_t(t);
    };
    std::vector<uint8_t> f(size_t(width * height + 2 * cw * ch));
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) f[size_t(y * width + x)] = value(x, y, 0);
    for (int c = 1; c < 3; ++c)
      for (int32_t y = 0; y < ch; ++y)
        for (int32_t x = 0; x < cw; ++x)
          f[size_t(width * height + (c - 1) * cw * ch + y * cw + x)] = value(2 * x, y, c);
    s.frames.push_back(std::move(f));
  }
  return s;
}

avce_encoder_param level_param(const LevelCase& c, Source* src, avce_preset* preset) {
  avce_encoder_param p = avce_picture_test::source_record(*src);
  p.bit_rate = c.bit_rate;
  p.max_num_ref_frames = c.refs;
  p.anchor_distance = c.anchor;
  p.gop_length = 12;
  avce_test::set_coding_tools(&p,
                              {c.cabac, c.interlace, c.field_coding, c.mbaff, c.chroma, c.t8x8});
  p.weighted_pred = c.weighted;
  p.weighted_bipred_idc = c.weighted;
  p.direct_spatial_mv_pred = c.spatial;
  if (c.slice_sizes[0] > 0) {
    p.slice_count = 3;
    p.slice_sizes = c.slice_sizes;
  }
  p.constrained_intra_pred = c.constrained_intra;
  // The words a plain preset number gives, but for the reference limits.
  *preset = avce_preset{};
  preset->level = c.level;
  const int32_t words6_8[3] = {0, 1, 1};
  std::memcpy(preset->word1_4, c.ref_limits, sizeof(c.ref_limits));
  // Fills just the first three entries; the others keep the zero from the reset above.
  std::memcpy(preset->word6_24, words6_8, sizeof(words6_8));
  preset->recon_picture = reinterpret_cast<void*>(&collect);
  // The record holds only the address, so `preset` must outlive the encoder.
  p.preset = reinterpret_cast<intptr_t>(preset);
  return p;
}

LevelStream level_encode(const avce_encoder_param& p, Source* src, int workers) {
  LevelStream s;
  avce_encoder_param q = p;
  if (workers > 1) q.events = test_events();
  // Pictures left from an earlier run would otherwise be counted against this stream.
  shown.clear();
  avce_picture_test::Encoder enc(q, src);
  s.result = enc.result;
  if (!enc.e) return s;
  s.width = enc.e->width;
  s.height = enc.e->height;
  std::vector<avce_picture_test::Unit> units;
  if (workers > 1) {
    avce_picture_test::Watchdog dog(60);
    units = avce_picture_test::code_threaded(enc.e, workers);
  } else {
    units = avce_picture_test::code_single(enc.e);
  }
  for (const auto& u : units) s.bytes.insert(s.bytes.end(), u.bytes.begin(), u.bytes.end());
  s.ok = !units.empty();
  return s;
}

std::string level_decode_mismatch(const LevelStream& s, int chroma,
                                  const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  hdtk_test::writeFileAtomic(file, s.bytes);
  std::string log;
  const std::vector<uint8_t> decoded = ffmpeg_decode(file, chroma, &log);
  if (decoded.empty()) return "ffmpeg: " + log;
  if (shown.empty()) return "no picture shown";
  const size_t n = shown[0].size();
  if (decoded.size() != shown.size() * n)
    return "decoded " + std::to_string(decoded.size()) + " bytes for " +
           std::to_string(shown.size()) + " pictures of " + std::to_string(n);
  for (size_t i = 0; i < shown.size(); ++i)
    if (!std::equal(shown[i].begin(), shown[i].end(), decoded.begin() + long(i * n))) {
      size_t at = 0;
      while (shown[i][at] == decoded[i * n + at]) ++at;
      // The row is counted in luma widths over the whole picture: at 64x64, a chroma byte reads as
      // row 64 or later.
      return "picture " + std::to_string(i) + " differs first at byte " + std::to_string(at) +
             " (row " + std::to_string(at / size_t(s.width)) + ")";
    }
  return "";
}

int32_t noise_frames(avce_encoder* e, uint8_t* planes[3], int32_t index) {
  if (index >= 4) return 0;
  // The xorshift below would stay at zero from a zero state; an odd constant times 1 to 4 is never
  // zero.
  uint32_t h = 0x9E3779B9u * uint32_t(index + 1);
  auto next = [&] {
    h ^= h << 13, h ^= h >> 17, h ^= h << 5;
    return uint8_t(h >> 24);
  };
  for (int32_t y = 0; y < e->height; ++y)
    for (int32_t x = 0; x < e->width; ++x) planes[0][y * e->luma_pitch + x] = next();
  for (int c = 1; c < 3; ++c)
    for (int32_t y = 0; y < e->chroma_height; ++y)
      for (int32_t x = 0; x < e->chroma_width; ++x) planes[c][y * e->chroma_pitch + x] = next();
  return 1;
}

int32_t qp0_stage(avce_picture_encoder* pe, int32_t) {
  const double k = pe->slice_type == 0 ? 2.0 : pe->slice_type == 1 ? 0.7 : 2.6;
  // With a bit depth offset of 0 the exponential is 1, so lambda_mode is k itself.
  pe->rc.lambda_mode = k * std::exp(pe->qp_bd_offset_y / 7.0);
  pe->rc.lambda_motion = std::sqrt(pe->rc.lambda_mode);
  return 0;
}

RollbackWatch::Tally RollbackWatch::tally;

namespace {

void watch_write(avce_picture_encoder* pe, int32_t after) {
  RollbackWatch::Tally& t = RollbackWatch::tally;
  if (!after) {
    t.p0 = md_bit_position(pe);
    return;
  }
  // With raw_mb_bits at 3072 the limit is 3200: a write of 3201 bits is over, one of 3200 is not.
  const bool over = md_bit_position(pe) - t.p0 > 128 + pe->raw_mb_bits;
  if (pe->mb.mb_shape == avce_shape_pcm) {
    ++t.pcm;
    t.unmended += over;
    t.pending = -1;
    return;
  }
  // Another write that is not I_PCM came while one over the limit was still waiting, so that one
  // was never replaced.
  t.unmended += t.pending >= 0;
  t.over += over;
  t.pending = over ? pe->mb_addr : -1;
}

void watch_nothing(avce_picture_encoder*, int32_t) {}

}  // namespace

RollbackWatch::RollbackWatch() {
  tally = Tally{};
  // The probe and its tally are global, so only one watch can be active at a time.
  mb_write_probe = watch_write;
}

RollbackWatch::~RollbackWatch() { mb_write_probe = watch_nothing; }

}  // namespace avce_test
