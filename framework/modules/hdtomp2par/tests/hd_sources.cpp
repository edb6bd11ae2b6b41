/*
 * Builds H.264 test streams in two cached steps: ffmpeg makes a plain file, then a patched copy
 * gets the camcorder's descriptors and, if asked, loses its access-unit delimiters.
 */
#include "hd_sources.h"

#include <vector>

#include "hdtk_test/media.h"
#include "hdtk_test/ts_patch.h"
#include "hdtk_test/ts_rewrite.h"

namespace hd_test {

namespace {

// The payload without a delimiter in front.
std::vector<uint8_t> WithoutLeadingDelimiter(const std::vector<uint8_t>& in) {
  // Length of the start code, 3 or 4 bytes, or 0 if the payload opens with none.
  const size_t code = in.size() >= 4 && in[0] == 0 && in[1] == 0 && in[2] == 1   ? 3
                      : in.size() >= 5 && in[0] == 0 && in[1] == 0 && in[2] == 0 ? 4
                                                                                 : 0;
  // NAL type 9 is the delimiter, a header and one more byte: 00 00 00 01 09 F0 loses 6 bytes.
  // Other payloads pass unchanged.
  if (code == 0 || in.size() < code + 2 || (in[code] & 0x1F) != 9) return in;
  return std::vector<uint8_t>(in.begin() + long(code) + 2, in.end());
}

}  // namespace

std::filesystem::path CamcorderStream(const std::string& name, const std::string& ffmpegArgs,
                                      uint8_t formatAndRate, bool lpcm, bool noDelimiters) {
  const std::filesystem::path plain = hdtk_test::ffmpegMedia("plain_" + name, ffmpegArgs);
  if (plain.empty()) return {};
  return hdtk_test::cachedFile(hdtk_test::mediaDir() / name, [&](const std::filesystem::path& tmp) {
    std::vector<uint8_t> ts = hdtk_test::readFile(plain);
    const uint32_t packet = plain.extension() == ".m2ts" ? 192 : 188;
    // 0x33 splits into format 3 and rate code 3, which is 576p at 25 pictures a second.
    const auto descriptor =
        hdtk_test::hdmvVideoDescriptor(formatAndRate >> 4, formatAndRate & 0x0F, 3);
    if (!hdtk_test::addEsDescriptor(ts, packet, 0x1B, descriptor)) return false;
    if (lpcm && !hdtk_test::addEsDescriptor(ts, packet, 0x80, hdtk_test::hdmvLpcmDescriptor()))
      return false;
    if (noDelimiters) {
      // The video PIDs ffmpeg's multiplexer assigns by default for .m2ts and for plain transport
      // streams.
      const uint16_t videoPid = packet == 192 ? 0x1011 : 0x100;
      ts = hdtk_test::rewritePesPayloads(ts, packet, videoPid, WithoutLeadingDelimiter);
    }
    hdtk_test::writeFileAtomic(tmp, ts);
    return true;
  });
}

}  // namespace hd_test
