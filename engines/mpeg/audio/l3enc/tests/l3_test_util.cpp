/*
 * Feeds PCM to the encoder and examines what comes out. encode points a thread-local source at the
 * caller's samples, and the callback that params installs pulls from it while the encoder is
 * stepped to its end. The bytes can then be walked frame by frame by parse, or turned back into
 * PCM by ffmpeg_decode through temporary files. aligned_snr finds the delay between that PCM and
 * the input before it measures the noise.
 */
#include "l3_test_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "hdtk_test/media.h"

namespace l3_test {

namespace {

struct Source {
  const std::vector<int16_t>* pcm = nullptr;
  int channels = 2;
  // Counts sample frames, not single values, so it is multiplied by channels wherever it indexes
  // pcm.
  size_t pos = 0;
};
// One source per thread: encodings on several threads never share it.
thread_local Source* t_source = nullptr;

// Copies at most one encoder frame of interleaved samples and returns the number of sample frames.
// The last call with data may return a short count, and calls after it return 0.
int32_t pull(mae_instance* e, int16_t* buf) {
  Source* s = t_source;
  const size_t frames = s->pcm->size() / s->channels;
  size_t n = frames - s->pos;
  if (n > static_cast<size_t>(e->samples_per_frame)) n = e->samples_per_frame;
  std::memcpy(buf, s->pcm->data() + s->pos * s->channels, n * s->channels * sizeof(int16_t));
  s->pos += n;
  return static_cast<int32_t>(n);
}

class BitReader {
 public:
  BitReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  uint32_t get(int bits) {
    uint32_t v = 0;
    for (int i = 0; i < bits; ++i, ++pos_) {
      const size_t byte = pos_ >> 3;
      // Bits come out most significant first, and past the end they read as zero, so a frame cut
      // short never reads outside the buffer. At position 12 this takes byte 1 shifted right by 3,
      // the ID bit of the header.
      const int bit = byte < n_ ? (p_[byte] >> (7 - (pos_ & 7))) & 1 : 0;
      v = v << 1 | static_cast<uint32_t>(bit);
    }
    return v;
  }
  size_t pos() const { return pos_; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
};

const int kKbps[2][15] = {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                          {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
const int kRates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};

}  // namespace

mae_params params(int rate, int kbps, int mode, bool crc) {
  mae_params p{};
  p.layer = 3;
  p.sample_rate = rate;
  p.bit_rate = kbps * 1000;
  p.mode = static_cast<uint32_t>(mode);
  p.error_protection = crc;
  p.pcm_source = pull;
  return p;
}

Stream encode(const mae_params& p, const std::vector<int16_t>& pcm) {
  Source s;
  s.pcm = &pcm;
  s.channels = p.mode == 3 ? 1 : 2;
  t_source = &s;
  Stream out;
  mae_instance* e = mae_initialize(&p);
  EXPECT_NE(e, nullptr);
  if (!e) return out;
  // The bound keeps an encoder that never finishes from hanging the test; done then stays false,
  // which callers can assert on.
  for (int guard = 0; guard < 200000; ++guard) {
    mae_encode(e);
    if (e->head.flags & mae_done) {
      EXPECT_EQ(e->head.length, 0);
      out.done = true;
      break;
    }
    // Steps that hand over nothing are recorded as well, as zeros.
    out.step_lengths.push_back(e->head.length);
    if (e->head.length > 0)
      out.bytes.insert(out.bytes.end(), e->head.data, e->head.data + e->head.length);
  }
  mae_deinitialize(e);
  t_source = nullptr;
  return out;
}

std::vector<Frame> parse(const std::vector<uint8_t>& b, bool* ok) {
  std::vector<Frame> frames;
  size_t pos = 0;
  *ok = true;
  while (pos < b.size()) {
    // Needs a whole 4-byte header, eleven set sync bits and the layer bits 01, which mean layer
    // III.
    if (b.size() - pos < 4 || b[pos] != 0xFF || (b[pos + 1] & 0xE0) != 0xE0 ||
        ((b[pos + 1] >> 1) & 3) != 1) {
      *ok = false;
      break;
    }
    BitReader r(b.data() + pos, b.size() - pos);
    Frame f;
    f.offset = pos;
    r.get(12);
    const int id = static_cast<int>(r.get(1));
    r.get(2);
    f.protection = r.get(1) == 0;
    f.bitrate_index = static_cast<int>(r.get(4));
    const int ri = static_cast<int>(r.get(2));
    f.padding = static_cast<int>(r.get(1));
    r.get(1);
    f.mode = static_cast<int>(r.get(2));
    r.get(6);
    // These index values give no frame length to step by, and rate index 3 would also run past the
    // three columns of kRates.
    if (ri == 3 || f.bitrate_index == 0 || f.bitrate_index == 15) {
      *ok = false;
      break;
    }
    f.rate = kRates[id][ri];
    const long kbps = kKbps[id][f.bitrate_index];
    // The division drops the fraction, which padding makes up for over time: 128 kbit/s at 44100
    // Hz gives 144000 * 128 / 44100 = 417 bytes, or 418 with padding.
    f.size = static_cast<int>((id ? 144000L : 72000L) * kbps / f.rate) + f.padding;
    f.channels = f.mode == 3 ? 1 : 2;
    f.granules = id ? 2 : 1;
    if (f.protection) r.get(16);
    f.main_data_begin = static_cast<int>(r.get(id ? 9 : 8));
    // Skips the private bits, whose number depends on version and channels and brings the side
    // information to whole bytes. MPEG-1 stereo has 9 + 3 + 8 + 4 * 59 = 256 bits, 32 bytes.
    r.get(id ? (f.channels == 1 ? 5 : 3) : (f.channels == 1 ? 1 : 2));
    if (id)
      for (int ch = 0; ch < f.channels; ++ch) f.scfsi[ch] = static_cast<int>(r.get(4));
    for (int gr = 0; gr < f.granules; ++gr)
      for (int ch = 0; ch < f.channels; ++ch) {
        GranuleSide& g = f.gr[gr][ch];
        g.part2_3_length = static_cast<int>(r.get(12));
        g.big_values = static_cast<int>(r.get(9));
        g.global_gain = static_cast<int>(r.get(8));
        g.scalefac_compress = static_cast<int>(r.get(id ? 4 : 9));
        g.window_switching_flag = static_cast<int>(r.get(1));
        if (g.window_switching_flag) {
          g.block_type = static_cast<int>(r.get(2));
          // Both branches consume 22 bits, here 2 + 20, so the fields that follow stay in step.
          // Without window switching block_type keeps its initial 0.
          r.get(1 + 10 + 9);
        } else {
          r.get(15 + 7);
        }
        r.get(id ? 3 : 2);
      }
    f.side_bytes = static_cast<int>(r.pos() / 8);
    frames.push_back(f);
    pos += static_cast<size_t>(f.size);
  }
  // A last frame whose computed size runs past the data is still returned, but clears ok.
  if (pos > b.size()) *ok = false;
  return frames;
}

std::vector<int16_t> ffmpeg_pcm(const std::string& name, const std::string& source, int rate,
                                int channels) {
  const std::filesystem::path path = hdtk_test::ffmpegMedia(
      name, "-f lavfi -i \"" + source + "\" -ar " + std::to_string(rate) + " -ac " +
                std::to_string(channels) + " -f s16le -acodec pcm_s16le");
  // A failed generation gives an empty vector, so callers have to check for that before using the
  // samples.
  std::vector<uint8_t> raw = path.empty() ? std::vector<uint8_t>{} : hdtk_test::readFile(path);
  std::vector<int16_t> pcm(raw.size() / 2);
  std::memcpy(pcm.data(), raw.data(), pcm.size() * 2);
  return pcm;
}

std::vector<int16_t> ffmpeg_decode(const std::vector<uint8_t>& stream, const std::string& name,
                                   int channels, std::string* errors) {
  const std::filesystem::path dir = hdtk_test::mediaDir() / "l3enc";
  std::filesystem::create_directories(dir);
  // The process ID keeps test processes that run at the same time off each other's files; within
  // one process the caller's name must differ.
  const std::string base = (dir / name).string() + "." + std::to_string(::getpid());
  const std::string mp3 = base + ".mp3", raw = base + ".s16", err = base + ".err";
  {
    // The inner scope closes the file, and so flushes it, before ffmpeg opens it.
    std::ofstream f(mp3, std::ios::binary);
    f.write(reinterpret_cast<const char*>(stream.data()),
            static_cast<std::streamsize>(stream.size()));
  }
  const std::string cmd = "ffmpeg -nostdin -v error -err_detect +crccheck -y -f mp3 -i " +
                          hdtk_test::shellQuote(mp3) + " -f s16le -ac " + std::to_string(channels) +
                          " " + hdtk_test::shellQuote(raw) + " 2>" + hdtk_test::shellQuote(err);
  const int rc = hdtk_test::runCommand(cmd);
  std::vector<uint8_t> e = hdtk_test::readFile(err);
  *errors = std::string(e.begin(), e.end());
  // A failing exit status is added to the text, so an empty string means both no message and
  // success.
  if (rc != 0) *errors += " (exit " + std::to_string(rc) + ")";
  std::vector<uint8_t> b = hdtk_test::readFile(raw);
  std::vector<int16_t> pcm(b.size() / 2);
  std::memcpy(pcm.data(), b.data(), pcm.size() * 2);
  std::filesystem::remove(mp3);
  std::filesystem::remove(raw);
  std::filesystem::remove(err);
  return pcm;
}

double aligned_snr(const std::vector<int16_t>& ref, const std::vector<int16_t>& coded, int channels,
                   int max_delay, int margin, int* delay_out) {
  const long n = static_cast<long>(ref.size() / channels);
  const long m = static_cast<long>(coded.size() / channels);
  auto snr_over = [&](int delay, long from, long to) {
    double sig = 0, noise = 0;
    long compared = 0;
    // Stops where coded ends, so missing output shortens the comparison and does not count as
    // noise; callers that care about length must check it themselves.
    for (long i = std::max<long>(from, 0); i < to && i + delay < m; ++i, ++compared)
      for (int c = 0; c < channels; ++c) {
        const double s = ref[i * channels + c], e = coded[(i + delay) * channels + c] - s;
        sig += s * s;
        noise += e * e;
      }
    // Nothing compared, or nothing to compare against, proves nothing.
    if (compared == 0 || sig == 0) return -1e9;
    // An exact match has no finite ratio and is reported as 200 dB.
    return noise > 0 ? 10 * std::log10(sig / noise) : 200.0;
  };
  // The delay from a stretch in the middle, the SNR over everything between
  // the margins.
  const long mid = n / 2, span = std::min<long>(4096, n / 4);
  int best_delay = 0;
  double best = -1e9;
  for (int d = 0; d <= max_delay; ++d) {
    const double s = snr_over(d, mid - span / 2, mid + span / 2);
    // The strict comparison keeps the smallest delay on a tie, and delay 0 if the stretch is
    // silent.
    if (s > best) best = s, best_delay = d;
  }
  if (delay_out) *delay_out = best_delay;
  return snr_over(best_delay, margin, n - margin);
}

}  // namespace l3_test
