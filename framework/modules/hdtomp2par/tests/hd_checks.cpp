/*
 * Runs ffprobe and ffmpeg on a conversion's output and turns their text into values that tests can
 * compare. ProbeVideo reads key=value lines, and PicturePsnr reads a statistics file that it has
 * ffmpeg write beside the output and then deletes.
 */
#include "hd_checks.h"

#include <fstream>
#include <sstream>

#include "hdtk_test/media.h"

namespace hd_test {

VideoView ProbeVideo(const std::filesystem::path& path) {
  std::string text;
  hdtk_test::runCommand(
      "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
      "stream=codec_name,width,height,field_order,nb_read_frames "
      "-of default=nw=1 " +
          hdtk_test::shellQuote(path.string()),
      &text);
  VideoView v;
  std::istringstream lines(text);
  std::string line;
  // Lines may come in any order, and a key that is absent leaves its field empty or 0.
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "codec_name") v.codec = value;
    if (key == "field_order") v.fieldOrder = value;
    if (key == "width") v.width = std::stoi(value);
    if (key == "height") v.height = std::stoi(value);
    // "N/A" is skipped because stoll would throw on it.
    if (key == "nb_read_frames" && value != "N/A") v.frames = std::stoll(value);
  }
  return v;
}

std::vector<double> PicturePsnr(const std::filesystem::path& out,
                                const std::filesystem::path& src) {
  const auto stats = out.string() + ".psnr.txt";
  // setpts=N/TB puts picture N at second N in both inputs, so equal numbers meet.
  hdtk_test::runCommand("ffmpeg -v error -nostats -i " + hdtk_test::shellQuote(out.string()) +
                        " -i " + hdtk_test::shellQuote(src.string()) +
                        " -lavfi '[0:v]setpts=N/TB[a];[1:v]setpts=N/TB[b];[a][b]psnr=stats_file=" +
                        stats + "' -f null - 2>&1");
  std::vector<double> values;
  std::ifstream in(stats);
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find("psnr_avg:");
    if (at == std::string::npos) continue;
    // Skips the 9 characters of "psnr_avg:" and stops at the next space: "psnr_avg:41.25 " gives
    // "41.25".
    const std::string v = line.substr(at + 9, line.find(' ', at) - at - 9);
    // Identical pictures report "inf"; 99 keeps the values finite.
    values.push_back(v == "inf" ? 99.0 : std::stod(v));
  }
  std::filesystem::remove(stats);
  return values;
}

}  // namespace hd_test
