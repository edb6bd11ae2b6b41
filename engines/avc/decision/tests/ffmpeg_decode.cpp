/*
 * Runs ffmpeg on the stream, reads the raw file it wrote and then deletes that file, returning
 * nothing when ffmpeg fails or says anything.
 */
#include "decision/tests/ffmpeg_decode.h"

#include "hdtk_test/media.h"

namespace avce_test {

std::vector<uint8_t> ffmpeg_decode(const std::filesystem::path& file, int chroma_format,
                                   std::string* log) {
  std::filesystem::path raw = file;
  raw.replace_extension(".yuv");
  raw = hdtk_test::processTemporary(raw);
  const std::string cmd = "ffmpeg -hide_banner -nostdin -v error -xerror -threads 1 -i " +
                          hdtk_test::shellQuote(file.string()) + " -f rawvideo -pix_fmt " +
                          (chroma_format == 2 ? "yuv422p" : "yuv420p") + " -y " +
                          hdtk_test::shellQuote(raw.string()) + " 2>&1";
  // Stderr is folded into the captured output, so a message counts as failure even when the exit
  // code is zero.
  if (hdtk_test::runCommand(cmd, log) != 0 || !log->empty()) return {};
  std::vector<uint8_t> bytes = hdtk_test::readFile(raw);
  std::filesystem::remove(raw);
  return bytes;
}

}  // namespace avce_test
