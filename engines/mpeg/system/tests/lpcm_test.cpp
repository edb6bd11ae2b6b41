// LPCM writer and reader: header bytes, packing, round trips of every
// defined form, PTS, time checks and the bounds of their buffers.
#include "system/lpcm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// A per_call of 0 asks write_all to fill in the writer's full capacity, so a test sets it only
// when it needs a particular delivery size.
struct Feed {
  std::vector<int32_t> samples;  // interleaved, value in the top bits for 20/24
  size_t pos = 0;                // sample times delivered
  int channels = 1, bits = 16;
  int per_call = 0;  // sample times per delivery
};
// The source callback receives just the instance and a buffer, so the feed in use reaches it
// through this pointer, which write_all sets before encoding.
thread_local Feed* g_feed;

int32_t source(pae_instance*, void* buf) {
  Feed& f = *g_feed;
  const size_t total = f.samples.size() / f.channels;
  // The last delivery may be short, and once the samples run out the count is 0, which makes the
  // writer set mxe_done.
  const size_t n = std::min<size_t>(f.per_call, total - f.pos);
  for (size_t i = 0; i < n * f.channels; ++i) {
    const int32_t v = f.samples[f.pos * f.channels + i];
    if (f.bits == 16)
      static_cast<int16_t*>(buf)[i] = static_cast<int16_t>(v);
    else
      static_cast<int32_t*>(buf)[i] = v;
  }
  f.pos += n;
  return static_cast<int32_t>(n);
}

pae_params writer_params(int rate, int ch, int bits) {
  pae_params p{};
  p.sampling_rate = rate;
  p.channels = ch;
  p.bits = bits;
  p.source = source;
  return p;
}

struct Written {
  std::vector<uint8_t> bytes;
  std::vector<int64_t> pts;
  uint8_t header[3];
};

// Drives the writer until it reports the end, collecting one PTS per delivery that produced bytes.
// The feed must outlive the call, as g_feed points at it throughout.
Written write_all(const pae_params& p, Feed& f) {
  g_feed = &f;
  Written out;
  pae_instance* w = pae_initialize(&p);
  EXPECT_NE(w, nullptr);
  if (!w) return out;
  std::memcpy(out.header, w->header, 3);
  if (f.per_call == 0) f.per_call = static_cast<int>(w->source_capacity);
  // The bound keeps a writer that fails to end from hanging the test.
  for (int guard = 0; guard < 100000; ++guard) {
    pae_encode(w);
    if (w->head.flags & mxe_done) break;
    out.pts.push_back(w->pts);
    // The bytes are copied out at once because the next pae_encode packs into the same output
    // buffer.
    out.bytes.insert(out.bytes.end(), w->head.data, w->head.data + w->head.length);
  }
  EXPECT_EQ(w->head.length, 0);
  pae_deinitialize(w);
  return out;
}

struct Read {
  std::vector<int32_t> samples;
  std::vector<int64_t> times;
  int frames = 0;
};
thread_local Read* g_read;

// Pushes the stream in pieces of chunk bytes with no input callback, so the reader suspends
// whenever a piece runs out, even in the middle of a sample.
Read read_all(const uint8_t header[3], const std::vector<uint8_t>& bytes, size_t chunk) {
  Read out;
  g_read = &out;
  pad_params p{};
  // The lambda has to be free of captures to convert to a plain function pointer, hence the result
  // is reached through g_read.
  p.pcm_out = [](pad_instance* r, void* buf) {
    Read& o = *g_read;
    ++o.frames;
    o.times.push_back(r->frame_time);
    const size_t n = r->samples_per_frame * r->channels;
    for (size_t i = 0; i < n; ++i)
      o.samples.push_back(r->bits == 16 ? static_cast<int16_t*>(buf)[i]
                                        : static_cast<int32_t*>(buf)[i]);
  };
  pad_instance* r = pad_initialize(&p);
  std::memcpy(r->header, header, 3);
  for (size_t pos = 0; pos < bytes.size(); pos += chunk) {
    r->head.data = bytes.data() + pos;
    r->head.length = static_cast<int32_t>(std::min(chunk, bytes.size() - pos));
    const int32_t taken = pad_decode(r);
    // The returned count must agree with how far the reader moved the head's data pointer.
    EXPECT_EQ(taken, r->head.data - (bytes.data() + pos));
  }
  // An empty delivery is how the feeder signals the end: have_byte sets eof_seen, pad_main returns
  // and pad_decode raises io_end.
  r->head.data = nullptr;
  r->head.length = 0;
  pad_decode(r);
  EXPECT_TRUE(r->head.flags & io_end);
  pad_deinitialize(r);
  return out;
}

TEST(Lpcm, RoundTripsEveryDefinedForm) {
  // The fixed seed makes the same samples on each run, so a failure can be repeated.
  std::mt19937 rng(5);
  for (int rate : {44100, 48000, 96000})
    for (int bits : {16, 20, 24})
      for (int ch = 1; ch <= (bits == 16 ? 8 : 2); ++ch) {
        const int frame = rate == 96000 ? 160 : 80;
        Feed f;
        f.channels = ch;
        f.bits = bits;
        for (int i = 0; i < frame * 7 * ch; ++i) {
          uint32_t v = rng();
          // The bits that the packed form does not carry are cleared first; otherwise the samples
          // read back could not equal the ones fed in.
          f.samples.push_back(
              bits == 16 ? static_cast<int16_t>(v)
                         : static_cast<int32_t>(v & (bits == 20 ? 0xFFFFF000u : 0xFFFFFF00u)));
        }
        Written w = write_all(writer_params(rate, ch, bits), f);
        // Stereo 20-bit at 48000 Hz, for example, has 80 * 7 * 2 = 1120 samples, which pack into
        // 2800 bytes.
        ASSERT_EQ(w.bytes.size(), f.samples.size() * bits / 8) << rate << " " << bits << " " << ch;
        // Byte by byte once per rate and form; the step then suspends inside
        // every sample.
        const size_t smallest = ch == 1 ? 1 : 97;
        for (size_t chunk : {smallest, size_t{333}, w.bytes.size()}) {
          Read r = read_all(w.header, w.bytes, chunk);
          EXPECT_EQ(r.frames, 7);
          EXPECT_EQ(r.samples, f.samples) << rate << " " << bits << " " << ch << " chunk " << chunk;
        }
      }
}

TEST(Lpcm, WriterHeaderAndRefusals) {
  pae_params p = writer_params(44100, 1, 20);
  p.emphasis = 1;
  p.dynamic_range = 0x80;
  pae_instance* w = pae_initialize(&p);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->header[0], 0x80);
  EXPECT_EQ(w->header[1], 0x60);
  EXPECT_EQ(w->header[2], 0x80);
  EXPECT_EQ(w->samples_per_frame, 80u);
  pae_deinitialize(w);
  // Each entry breaks one rule: too many channels for 20 or 24 bits, nine or no channels, an
  // unlisted rate, and an unlisted sample size.
  const pae_params bad[] = {writer_params(44100, 3, 20), writer_params(48000, 4, 24),
                            writer_params(48000, 9, 16), writer_params(48000, 0, 16),
                            writer_params(32000, 2, 16), writer_params(48000, 2, 18)};
  for (const pae_params& b : bad)
    EXPECT_EQ(pae_initialize(&b), nullptr) << b.channels << " " << b.bits;
}

TEST(Lpcm, OddDeliveryPacksWholePairsAndAdvancesThePts) {
  Feed f;
  f.channels = 2;
  // These are 21 stereo sample times, delivered as three lots of 7. Each lot loses its odd last
  // time and packs 6, so the second PTS is 6 * 27000000 / 48000 = 3375.
  f.samples.assign(7 * 2 * 3, 100);
  f.per_call = 7;
  Written w = write_all(writer_params(48000, 2, 16), f);
  ASSERT_GE(w.pts.size(), 2u);
  EXPECT_EQ(w.bytes.size() / w.pts.size(), 3u * 2 * 2 * 2);  // three pairs of stereo 16-bit
  EXPECT_EQ(w.pts[0], 0);
  EXPECT_EQ(w.pts[1], (6 * 27000000LL + 24000) / 48000);
}

TEST(Lpcm, SourceClaimingMoreThanItsBufferIsCut) {
  pae_params p = writer_params(96000, 8, 16);
  // The claim is far beyond the capacity and nothing is written to the buffer, so only the
  // writer's own limit decides the output length.
  p.source = [](pae_instance*, void*) -> int32_t { return 100000; };
  pae_instance* w = pae_initialize(&p);
  ASSERT_NE(w, nullptr);
  pae_encode(w);
  EXPECT_LE(w->head.length, pae_output_bytes);
  EXPECT_EQ(w->head.length, static_cast<int32_t>(w->source_capacity * 8 * 2));
  pae_deinitialize(w);
}

TEST(Lpcm, ReaderFrameSizesFromTheHeader) {
  struct Case {
    // The sizes follow from the header byte: 0x11 is 16 bits, 96000 Hz and stereo, so 160 * 2 * 2
    // = 640 bytes, and 0x81 is 24 bits at 48000 Hz, so 80 * 2 * 3 = 480.
    uint8_t b1;
    int frame_bytes;
  } cases[] = {{0x11, 640}, {0x81, 480}, {0x17, 160 * 8 * 2}, {0x07, 80 * 8 * 2}, {0x20, 160}};
  for (const Case& c : cases) {
    const uint8_t header[3] = {0, c.b1, 0};
    std::vector<uint8_t> bytes(c.frame_bytes * 3, 0x55);
    Read r = read_all(header, bytes, 100);
    EXPECT_EQ(r.frames, 3) << std::hex << int(c.b1);
  }
  // 20 bits with five channels is not unpacked, and nothing overruns.
  const uint8_t wide[3] = {0, 0x54, 0};
  // Each such frame takes 160 * 5 * 20 / 8 = 2000 bytes, so the 4000 bytes are exactly two frames
  // that are passed over without reaching the callback.
  Read r = read_all(wide, std::vector<uint8_t>(4000, 1), 64);
  EXPECT_EQ(r.frames, 0);
}

TEST(Lpcm, StampTakenAndCheckedAgainstTheFrameTime) {
  // Static storage lets the lambda use the vector without a capture, and the clear below keeps a
  // repeated run from seeing old entries.
  static std::vector<int64_t> times;
  times.clear();
  pad_params p{};
  p.pcm_out = [](pad_instance* r, void*) { times.push_back(r->frame_time); };
  pad_instance* r = pad_initialize(&p);
  r->header[1] = 0x01;  // 16 bits, 48 kHz, stereo: 320-byte frames
  std::vector<uint8_t> bytes(320 * 4, 0);
  r->pts = 27000000;
  r->head.flags |= io_time_given | io_check_limits;
  r->head.data = bytes.data();
  r->head.length = static_cast<int32_t>(bytes.size());
  EXPECT_EQ(pad_decode(r), static_cast<int32_t>(bytes.size()));
  EXPECT_TRUE(r->head.flags & io_time_valid);
  ASSERT_EQ(times.size(), 4u);
  EXPECT_EQ(times[0], 27000000);
  EXPECT_EQ(times[1], (48000LL + 80) * 27000000 / 48000);
  // The stamp of one second sets the count to 48000, and four frames of 80 sample times follow.
  EXPECT_EQ(r->sample_count, 48000u + 320);
  pad_deinitialize(r);
}

TEST(Lpcm, AccessUnitOffsetSkipsToTheFirstUnit) {
  static int frames;
  frames = 0;
  pad_params p{};
  p.pcm_out = [](pad_instance*, void* buf) {
    ++frames;
    EXPECT_EQ(static_cast<int16_t*>(buf)[0], 0x0102);
  };
  pad_instance* r = pad_initialize(&p);
  r->header[1] = 0x00;  // 16 bits, 48 kHz, mono: 160-byte frames
  // The filler differs from the frame's bytes, so a skip that is off by one would show up as a
  // wrong first sample.
  std::vector<uint8_t> bytes(10, 0xEE);
  for (int i = 0; i < 80; ++i) bytes.insert(bytes.end(), {0x01, 0x02});
  r->au_offset = 10;
  r->head.data = bytes.data();
  r->head.length = static_cast<int32_t>(bytes.size());
  pad_decode(r);
  EXPECT_EQ(frames, 1);
  pad_deinitialize(r);
}

}  // namespace
