/*
 * Drives the decoder for the tests and produces ffmpeg's output to compare with. An ADTS stream is
 * cut into frames, whose payloads are fed one by one to a fresh decoder; its callbacks reach the
 * result through the decoder's user pointer and append the samples plane by plane. The reference
 * path has ffmpeg decode the same file to raw floats, which stay interleaved.
 */
#include "decode_driver.h"

#include <cstring>

#include "hdtk_test/media.h"

// Stops at the first position that does not hold a complete frame instead of searching for the
// next sync word, so trailing garbage or a cut-off last frame is dropped.
std::vector<AdtsFrame> splitAdts(const std::vector<uint8_t>& b) {
  std::vector<AdtsFrame> out;
  size_t pos = 0;
  while (pos + 7 <= b.size()) {
    // The mask leaves out the MPEG version bit and the protection bit, so second bytes such as
    // 0xF1 and 0xF9 both pass, while the two layer bits must be zero.
    if (b[pos] != 0xFF || (b[pos + 1] & 0xF6) != 0xF0) break;
    AdtsFrame f;
    f.protectionAbsent = b[pos + 1] & 1;
    f.profile = b[pos + 2] >> 6;
    f.samplingIndex = (b[pos + 2] >> 2) & 15;
    f.channelConfig = ((b[pos + 2] & 1) << 2) | (b[pos + 3] >> 6);
    // A 13-bit length spread over three bytes, header included. Low bits 0, then 0x2E and 0x60,
    // give 46 * 8 + 3 = 371.
    const size_t length = ((b[pos + 3] & 3u) << 11) | (b[pos + 4] << 3) | (b[pos + 5] >> 5);
    const size_t headerLength = f.protectionAbsent ? 7 : 9;
    // A length shorter than the header is refused too; this also guarantees that pos moves
    // forward.
    if (length < headerLength || pos + length > b.size()) break;
    f.header.assign(b.begin() + pos, b.begin() + pos + headerLength);
    f.payload.assign(b.begin() + pos + headerLength, b.begin() + pos + length);
    out.push_back(std::move(f));
    pos += length;
  }
  return out;
}

namespace {

struct Collector {
  DecodeRun* run;
  std::vector<AacElementList>* lists;
};

int32_t keepList(aac_dec* d, const AacElementList* list) {
  static_cast<Collector*>(d->user)->lists->push_back(*list);
  return 0;
}

int32_t collect(aac_dec* d, void** slot) {
  auto* run = static_cast<Collector*>(d->user)->run;
  // The slot packs a status into the low bits of the frame address, so both parts have to be
  // masked apart before use.
  const auto word = reinterpret_cast<uintptr_t>(*slot);
  const int32_t status = static_cast<int32_t>(word & AAC_BLOCK_STATUS_MASK);
  run->statuses.push_back(status);
  // Other statuses are recorded but add no samples, so statuses can be longer than the frame
  // count.
  if (status != AAC_BLOCK_DECODED) return 0;
  const auto* frame = reinterpret_cast<const float*>(word & ~AAC_BLOCK_STATUS_MASK);
  for (int32_t c = 0; c < run->channels; ++c)
    run->planes[c].insert(run->planes[c].end(), frame + 1024 * c, frame + 1024 * (c + 1));
  ++run->frames;
  return 0;
}

int32_t channelsOfCode(int32_t code) {
  // The code is not always the channel count: 7 means eight channels, 8 means three, 9 means four
  // and 10 means two.
  static const int32_t k[11] = {0, 1, 2, 3, 4, 5, 6, 8, 3, 4, 2};
  return code >= 1 && code <= 10 ? k[code] : 0;
}

}  // namespace

DecodeRun decodeBlocks(const aac_dec_config& config,
                       const std::vector<std::vector<uint8_t>>& blocks, const float* gains,
                       int32_t concealment, std::vector<AacElementList>* lists) {
  DecodeRun run;
  aac_dec_config cfg = config;
  aac_dec* d = nullptr;
  run.createCode = aac_dec_create(&d, &cfg);
  if (run.createCode) return run;
  run.code = d->channel_config;
  run.channels = channelsOfCode(run.code);
  run.planes.resize(run.channels);
  aac_frame_alloc* alloc = nullptr;
  aac_frame_alloc_create(&alloc, run.channels);
  // Lives on this stack frame and must outlast every decode call, because d->user points at it.
  Collector c{&run, lists};
  if (lists) d->block = keepList;
  d->user = &c;
  for (int i = 0; i < 8; ++i) d->gains[i] = gains ? gains[i] : 1.0f;
  d->frame_alloc = alloc;
  d->output = collect;
  d->concealment = concealment;
  for (const auto& b : blocks) {
    d->input = b.data();
    d->input_length = static_cast<int32_t>(b.size());
    d->consumed = 0;
    const aac_error_code rc = aac_dec_decode(d);
    // Keeps the first error only; later blocks are still decoded.
    if (rc && !run.firstFailure) run.firstFailure = rc;
  }
  // A call with no input flushes the stream and may still deliver output, so its result is checked
  // like the others.
  d->input = nullptr;
  d->input_length = 0;
  const aac_error_code rc = aac_dec_decode(d);
  if (rc && !run.firstFailure) run.firstFailure = rc;
  aac_dec_destroy(d);
  alloc->ops->destroy(alloc);
  return run;
}

std::vector<float> ffmpegDecodeFloat(const std::filesystem::path& file, int32_t* channels) {
  const auto raw = file.string() + ".f32";
  const auto probe =
      "ffprobe -v error -select_streams a:0 -show_entries stream=channels -of csv=p=0 " +
      hdtk_test::shellQuote(file.string());
  std::string out;
  hdtk_test::runCommand(probe, &out);
  *channels = std::atoi(out.c_str());
  // The decoded floats are kept beside the source file. The callback reports success only when
  // ffmpeg exits with 0.
  hdtk_test::cachedFile(raw, [&](const std::filesystem::path& tmp) {
    return hdtk_test::runCommand("ffmpeg -hide_banner -nostdin -loglevel error -y -i " +
                                 hdtk_test::shellQuote(file.string()) +
                                 " -f f32le -c:a pcm_f32le " +
                                 hdtk_test::shellQuote(tmp.string())) == 0;
  });
  const auto bytes = hdtk_test::readFile(raw);
  std::vector<float> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  return samples;
}
