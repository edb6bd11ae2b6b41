#include "hd_sources.h"

#include <vector>

#include "hdtk_test/media.h"
#include "hdtk_test/ts_patch.h"

namespace hd_test {

std::filesystem::path CamcorderStream(const std::string& name, const std::string& ffmpegArgs,
                                      uint8_t formatAndRate, bool lpcm) {
  const std::filesystem::path plain = hdtk_test::ffmpegMedia("plain_" + name, ffmpegArgs);
  if (plain.empty()) return {};
  return hdtk_test::cachedFile(hdtk_test::mediaDir() / name, [&](const std::filesystem::path& tmp) {
    std::vector<uint8_t> ts = hdtk_test::readFile(plain);
    const uint32_t packet = plain.extension() == ".m2ts" ? 192 : 188;
    const auto descriptor =
        hdtk_test::hdmvVideoDescriptor(formatAndRate >> 4, formatAndRate & 0x0F, 3);
    if (!hdtk_test::addEsDescriptor(ts, packet, 0x1B, descriptor)) return false;
    if (lpcm && !hdtk_test::addEsDescriptor(ts, packet, 0x80, hdtk_test::hdmvLpcmDescriptor()))
      return false;
    hdtk_test::writeFileAtomic(tmp, ts);
    return true;
  });
}

}  // namespace hd_test
