#pragma once
// Streams of the encoder checked by ffmpeg and ffprobe: inputs made by
// ffmpeg's synthetic sources, the error-checking decode, the stream facts
// ffprobe reports and ffmpeg's decode beside ours.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "enc_util.h"
#include "hdtk_test/media.h"
#include "stream_parse.h"
#include "stream_util.h"

namespace mvetest {

// Raw planar pictures from ffmpeg (cached in the build folder).
inline Source ffmpeg_source(const std::string& name, int w, int h, int cf, const std::string& rate,
                            int frames, const std::string& pattern = "testsrc2") {
  const std::string pix = cf == 2 ? "yuv422p" : "yuv420p";
  std::filesystem::path path = hdtk_test::ffmpegMedia(
      name, "-f lavfi -i " + pattern + "=size=" + std::to_string(w) + "x" + std::to_string(h) +
                ":rate=" + rate + " -frames:v " + std::to_string(frames) + " -pix_fmt " + pix +
                " -f rawvideo");
  auto data = std::make_shared<std::vector<uint8_t>>(hdtk_test::readFile(path));
  const size_t cw = size_t(w + 1) / 2, ch = cf == 1 ? size_t(h + 1) / 2 : size_t(h);
  const size_t luma = size_t(w) * size_t(h), frame = luma + 2 * cw * ch;
  Source src;
  src.width = w;
  src.height = h;
  src.chroma_format = cf;
  src.next = [=](int n, Picture* p) {
    if (size_t(n + 1) * frame > data->size()) return false;
    const uint8_t* f = data->data() + size_t(n) * frame;
    p->y.assign(f, f + luma);
    p->cb.assign(f + luma, f + luma + cw * ch);
    p->cr.assign(f + luma + cw * ch, f + frame);
    return true;
  };
  return src;
}

inline std::string out_dir() {
  std::filesystem::path d = hdtk_test::mediaDir() / "mve";
  std::filesystem::create_directories(d);
  return d.string();
}

inline std::string write_stream(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = out_dir() + "/" + name + "." + std::to_string(getpid()) + ".m2v";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// ffmpeg's strict decode. ffmpeg's bitstream check counts a final
// sequence_end_code as bits left over in the last slice (it reports its own
// streams the same way), so the check reads the stream without those four
// bytes; that the code is there is checked separately.
inline std::string ffmpeg_errors(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> cut = bytes;
  if (cut.size() > 4 && cut[cut.size() - 1] == 0xB7 && cut[cut.size() - 2] == 1)
    cut.resize(cut.size() - 4);
  const std::string path = write_stream(name + ".cut", cut);
  std::string out;
  hdtk_test::runCommand("ffmpeg -nostdin -v error -err_detect +crccheck+bitstream+buffer -i " +
                            hdtk_test::shellQuote(path) + " -f null - 2>&1",
                        &out);
  std::filesystem::remove(path);
  return out;
}

// ffmpeg's strict decode of a stream with field pictures. ffmpeg reads the
// two fields of a frame as one unit and its bitstream check then counts the
// whole second field as bits left over after the first field's last slice.
// Every such report is matched against the second field's size (plus the
// alignment bits of the first field's end); anything else is returned.
inline std::string ffmpeg_field_errors(const std::string& name, const std::vector<uint8_t>& bytes,
                                       const std::vector<size_t>& second_field_bytes) {
  std::string out = ffmpeg_errors(name, bytes), rest;
  std::istringstream in(out);
  size_t next = 0;
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("end mismatch left=");
    if (at != std::string::npos && next < second_field_bytes.size()) {
      const long left = std::stol(line.substr(at + 18));
      const long diff = left - long(8 * second_field_bytes[next]);
      if (diff >= 0 && diff <= 7) {
        ++next;
        continue;
      }
      // A second field that is not the next one in order: look ahead.
      bool matched = false;
      for (size_t k = next; k < second_field_bytes.size() && !matched; ++k) {
        const long d = left - long(8 * second_field_bytes[k]);
        if (d >= 0 && d <= 7) next = k + 1, matched = true;
      }
      if (matched) continue;
    }
    rest += line + "\n";
  }
  return rest;
}

// The strict decode; streams with field pictures through the field-pair
// matching above.
inline std::string strict_errors(const std::string& name, const std::vector<uint8_t>& stream) {
  ParsedStream ps = parse_stream(stream);
  std::vector<size_t> second;
  for (size_t i = 0; i + 1 < ps.pictures.size(); ++i)
    if (ps.pictures[i].structure != 3 && ps.pictures[i + 1].structure != 3) {
      const ParsedPicture& f = ps.pictures[i + 1];
      size_t bytes = f.bytes;
      if (i + 2 == ps.pictures.size() && ps.ends_with_sequence_end) bytes -= 4;  // cut off
      second.push_back(bytes);
      ++i;
    }
  if (second.empty()) return ffmpeg_errors(name, stream);
  return ffmpeg_field_errors(name, stream, second);
}

inline std::map<std::string, std::string> ffprobe_stream(const std::string& path) {
  std::string out;
  hdtk_test::runCommand("ffprobe -v error -show_streams " + hdtk_test::shellQuote(path), &out);
  std::map<std::string, std::string> kv;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos && !kv.count(line.substr(0, eq)))
      kv[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return kv;
}

inline std::vector<std::string> ffprobe_frames(const std::string& path, const std::string& key) {
  std::string out;
  hdtk_test::runCommand("ffprobe -v error -show_frames -show_entries frame=" + key + " " +
                            hdtk_test::shellQuote(path),
                        &out);
  std::vector<std::string> v;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + "=", 0) == 0) v.push_back(line.substr(key.size() + 1));
  return v;
}

// ffmpeg's decode of the stream, as packed planes per picture.
inline std::vector<uint8_t> ffmpeg_decode(const std::string& path, int cf) {
  const std::string raw = path + ".yuv";
  hdtk_test::runCommand("ffmpeg -nostdin -v error -y -i " + hdtk_test::shellQuote(path) +
                        " -fps_mode passthrough -f rawvideo -pix_fmt " +
                        (cf == 2 ? "yuv422p " : "yuv420p ") + hdtk_test::shellQuote(raw));
  std::vector<uint8_t> v = hdtk_test::readFile(raw);
  std::filesystem::remove(raw);
  return v;
}

}  // namespace mvetest
