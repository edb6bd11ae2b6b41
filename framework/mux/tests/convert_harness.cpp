/*
 * Calls conversion entry points in loaded modules and measures the resulting files by running
 * ffprobe and ffmpeg as child processes and parsing what they print. Each conversion looks up its
 * module in a shared cache, resolves a typed export, and passes HostFunction with a Host that
 * points at the ConvertOutcome being filled. The result code, progress counts and message text
 * therefore come back together. The measuring functions build on two of their own: Ffprobe for
 * stream facts and DecodeS16 for samples, which AudioSnrDb combines to line up two recordings.
 * Missing exports are recorded as test failures, while several of the measurements answer with a
 * fallback figure when the tools print nothing usable.
 */
#include "convert_harness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <vector>

#include "common/host_callback.h"
#include "hdtk_test/media.h"
#include "plat/module.h"

namespace convert_test {

namespace {

using ExtFn = int32_t (*)(const void*, const char*, int32_t, int32_t, int32_t, int32_t, int32_t,
                          int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                          int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                          const char*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                          int32_t, int32_t, int32_t, HostCallback, void*);
using PlainFn = int32_t (*)(const void*, const char*, int32_t, int32_t, int32_t, int32_t, int32_t,
                            int32_t, int32_t, int32_t, int32_t, const char*, int32_t, int32_t,
                            int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                            HostCallback, void*);

using HdToMp2Fn = int32_t (*)(const void*, const char*, int32_t, int32_t, int32_t, int32_t, int32_t,
                              HostCallback, void*);

// Context handed through the module back to HostFunction. It borrows the outcome, so both must
// outlive the export call; a negative cancelAt means that progress is never refused.
struct Host {
  ConvertOutcome* outcome;
  int32_t cancelAt;
};

// Records what the module reports and answers 1 to go on or 0 to refuse. Kinds other than the two
// handled here are accepted with 1 and leave no trace in the outcome.
int32_t HostFunction(int32_t kind, void* value, void* info, void* context) {
  auto* h = static_cast<Host*>(context);
  if (kind == kHostProgress) {
    ++h->outcome->progressCalls;
    // Either pointer may be null; the figure from an earlier call then stays, so value and total
    // can stem from different calls.
    if (value != nullptr) h->outcome->progressValue = *static_cast<const uint32_t*>(value);
    if (info != nullptr) h->outcome->progressTotal = *static_cast<const uint32_t*>(info);
    // The count already includes this call, so cancelAt 2 lets calls one and two pass and refuses
    // the third, and cancelAt 0 refuses the first. Later calls are refused as well.
    if (h->cancelAt >= 0 && h->outcome->progressCalls > h->cancelAt) return 0;
  } else if (kind == kHostText && info == nullptr && value != nullptr) {
    // Messages are joined without a separator, so tests should search this string for a part
    // instead of expecting one message per line.
    h->outcome->texts += static_cast<const char*>(value);
  }
  return 1;
}

// The function-local static is built on first use, which keeps it independent of the order in
// which other files' statics are initialised.
std::map<std::string, plat::Module>& Modules() {
  static std::map<std::string, plat::Module> modules;
  return modules;
}

plat::Module& TheModule(const std::string& name = "Mp2ToMp2Par.dll") {
  // Loaded once per name and kept for the program's life.
  auto& modules = Modules();
  auto it = modules.find(name);
  // try_emplace builds the Module inside the map from the name, so no copy or move is needed. Map
  // nodes stay put, so references handed out earlier survive later insertions.
  if (it == modules.end()) it = modules.try_emplace(name, name).first;
  return it->second;
}

}  // namespace

// Erasing destroys the cached Module, so references from TheModule and entry pointers taken from
// it must not be used afterwards. A name that was not loaded is ignored.
void UnloadModule(const std::string& name) { Modules().erase(name); }

// Creates the directory but not the file. For process 1234 and name "a.mpg" the result is
// converted/1234_a.mpg; the same name asked for twice in one process gives the same path.
std::filesystem::path OutputPath(const std::string& name) {
  auto dir = hdtk_test::mediaDir() / "converted";
  std::filesystem::create_directories(dir);
  // A name of this process: test programs run side by side.
  return dir / (std::to_string(::getpid()) + "_" + name);
}

// Arguments go by position, and the word numbers in ConvertArgs count them from zero: source is
// word 0, sourceFormat 14, stillPath 22, runsFactor 31. Adding or moving one means changing ExtFn,
// this call and those comments together.
ConvertOutcome ConvertExt(const std::filesystem::path& source, const std::filesystem::path& output,
                          const ConvertArgs& a) {
  ConvertOutcome outcome;
  plat::Module& module = TheModule(a.module);
  auto ext = module.entry<ExtFn>(a.extEntry);
  // ADD_FAILURE marks the test failed but does not stop it, so the caller goes on with a default
  // outcome whose result is 0.
  if (ext == nullptr) {
    ADD_FAILURE() << a.extEntry << ": " << module.error();
    return outcome;
  }
  Host host{&outcome, a.cancelAtProgress};
  // Named strings keep the c_str pointers valid until the export returns; temporaries made in an
  // earlier statement would leave them dangling.
  const std::string in = source.string(), out = output.string();
  // No output path: the probe-only call.
  outcome.result = ext(in.c_str(), out.empty() ? nullptr : out.c_str(), a.optionWord,
                       a.outputPreset, a.audioMode, 0, 0, a.videoBitRate, a.audioKbps, 0, 0, 0, -1,
                       -1, a.sourceFormat, a.sourceField, a.targetFormat, a.targetField,
                       a.resizeMode, 0, 0, 0, a.stillPath.empty() ? nullptr : a.stillPath.c_str(),
                       a.stillFlags, a.muxFactor, a.pmtPid, a.pcrPid, a.videoPid, a.audioPid,
                       a.decodeWorkers, a.encodeWorkers, a.runsFactor, HostFunction, &host);
  return outcome;
}

// Uses the default module and passes zeros for the words between the preset and the callback, with
// a null still path. Unlike ConvertExt, an empty output is passed on as an empty string, not as
// null.
ConvertOutcome ConvertPlain(const std::filesystem::path& source,
                            const std::filesystem::path& output, int32_t outputPreset) {
  ConvertOutcome outcome;
  auto plain = TheModule().entry<PlainFn>("Mp2ToMp2");
  if (plain == nullptr) {
    ADD_FAILURE() << "Mp2ToMp2: " << TheModule().error();
    return outcome;
  }
  Host host{&outcome, -1};
  const std::string in = source.string(), out = output.string();
  outcome.result = plain(in.c_str(), out.c_str(), outputPreset, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, 0,
                         0, 0, 0, 0, 0, 0, 0, 0, HostFunction, &host);
  return outcome;
}

// The module name has no default here, since the export is looked up in whichever module the
// caller names. Progress is never refused, as cancelAt is -1.
ConvertOutcome ConvertHdToMp2(const std::filesystem::path& source,
                              const std::filesystem::path& output, const char* moduleName,
                              int32_t videoBitRate) {
  ConvertOutcome outcome;
  plat::Module& module = TheModule(moduleName);
  auto entry = module.entry<HdToMp2Fn>("HdToMp2");
  if (entry == nullptr) {
    ADD_FAILURE() << "HdToMp2: " << module.error();
    return outcome;
  }
  Host host{&outcome, -1};
  const std::string in = source.string(), out = output.string();
  outcome.result = entry(in.c_str(), out.c_str(), 0, videoBitRate, 0, 0, 0, HostFunction, &host);
  return outcome;
}

// Each stream arrives as one line of key=value fields split by '|', for example
// index=0|codec_name=mpeg2video|width=352. Keys are matched by name, so their order does not
// matter.
std::vector<StreamView> Ffprobe(const std::filesystem::path& path) {
  std::string text;
  hdtk_test::runCommand(
      "ffprobe -v error -count_packets -show_entries "
      "stream=index,codec_name,codec_type,width,height,nb_read_packets,duration,start_time,id,"
      "sample_rate -of compact=p=0:nk=0 " +
          hdtk_test::shellQuote(path.string()),
      &text);
  std::vector<StreamView> streams;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Side data and program sections come on lines of their own.
    if (line.find("codec_type=") == std::string::npos) continue;
    StreamView v;
    // The index detects repeats: with streams 0 and 1 stored, another line with index=0 has 0 < 2
    // and is dropped. This relies on first listings arriving in ascending order from 0.
    int index = -1;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '|')) {
      const size_t eq = field.find('=');
      if (eq == std::string::npos) continue;
      const std::string k = field.substr(0, eq), val = field.substr(eq + 1);
      // Converts through double to the field's own type. "0x1e0" is read as hexadecimal and gives
      // 480, while "N/A" makes stod throw, and the swallowed exception leaves the default in
      // place.
      auto num = [&](auto& to) {
        try {
          const double d =
              val.rfind("0x", 0) == 0 ? double(std::stol(val, nullptr, 16)) : std::stod(val);
          to = static_cast<std::decay_t<decltype(to)>>(d);
        } catch (...) {
        }
      };
      if (k == "index") num(index);
      if (k == "codec_name") v.codec = val;
      if (k == "codec_type") v.codecType = val;
      if (k == "width") num(v.width);
      if (k == "height") num(v.height);
      if (k == "nb_read_packets") num(v.frames);
      if (k == "duration") num(v.duration);
      if (k == "start_time") num(v.startTime);
      if (k == "id") num(v.id);
      if (k == "sample_rate") num(v.sampleRate);
    }
    // A transport stream lists its streams again under its program.
    if (index >= 0 && index < int(streams.size())) continue;
    streams.push_back(v);
  }
  return streams;
}

// Works in two passes, first finding the one line that may be dropped, then rebuilding the text
// without it. An empty result means nothing else was reported.
std::string KeepDecodeReports(const std::string& text, int height) {
  // Our video ends with the sequence_end_code the standard requires; ffmpeg's
  // bitstream check reads those 32 bits after the last slice of the last
  // picture as leftover slice bits ("end mismatch left=32..39 0 at 0 R",
  // R the row after the picture's last macroblock row, then a concealment
  // warning). ffmpeg's own streams carry no end code, so they never show it.
  // Exactly that report, once and as the last one, is the end code; any
  // other report is kept.
  const int rows[3] = {(height + 15) / 16, 2 * ((height + 31) / 32), (height + 31) / 32};
  std::vector<std::string> lines;
  {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
  }
  // One past the last line stands for "not found", a value no index in the loops below can equal.
  size_t endCode = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    const size_t at = l.find("end mismatch left=");
    if (at == std::string::npos) continue;
    int left = -1, bits = -1, x = -1, y = -1;
    // All four numbers must parse: "left=34 0 at 0 30" gives left 34, bits 0, x 0, y 30. A line in
    // another shape is kept as a real report.
    if (std::sscanf(l.c_str() + at, "end mismatch left=%d %x at %d %d", &left, &bits, &x, &y) != 4)
      continue;
    // The row depends on how the picture is coded: 480 lines give 30, 30 and 15, 1080 lines give
    // 68, 68 and 34, and 720 lines give 45, 46 and 23.
    const bool lastRow = y == rows[0] || y == rows[1] || y == rows[2];
    // Only the last report of the output may be the end code, followed at
    // most by the concealment warning.
    const bool last = i + 1 == lines.size() ||
                      (i + 2 == lines.size() &&
                       lines[i + 1].find("Warning MVs not available") != std::string::npos);
    // The range 32 to 39 covers the 32-bit code plus up to seven further bits.
    if (left >= 32 && left <= 39 && bits == 0 && x == 0 && lastRow && last) endCode = i;
  }
  std::string kept;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == endCode) continue;
    // The concealment warning is dropped only directly behind the accepted report; elsewhere it
    // counts as an error.
    if (endCode < lines.size() && i == endCode + 1 &&
        lines[i].find("Warning MVs not available") != std::string::npos)
      continue;
    kept += lines[i] + "\n";
  }
  return kept;
}

// ffmpeg prints its reports on stderr, hence the 2>&1 that brings them into the captured text. The
// height is probed only when the filter needs it.
std::string StrictDecodeErrors(const std::filesystem::path& path, bool allowEndCodeReport) {
  std::string text;
  hdtk_test::runCommand("ffmpeg -v error -err_detect +crccheck+bitstream+buffer -i " +
                            hdtk_test::shellQuote(path.string()) + " -f null - 2>&1",
                        &text);
  if (!allowEndCodeReport) return text;
  std::string height;
  hdtk_test::runCommand(
      "ffprobe -v error -select_streams v:0 -show_entries stream=height "
      "-of csv=p=0 " +
          hdtk_test::shellQuote(path.string()),
      &height);
  // atoi stops at the first non-digit, so a height listed again on a second line does no harm.
  const int h = std::atoi(height.c_str());
  return KeepDecodeReports(text, h);
}

namespace {

// Positive when audio starts after video. A missing kind counts as starting at 0, and with several
// streams of one kind the last one decides.
double StartOffset(const std::vector<StreamView>& streams) {
  double audio = 0, video = 0;
  for (const StreamView& s : streams) {
    if (s.codecType == "audio") audio = s.startTime;
    if (s.codecType == "video") video = s.startTime;
  }
  return audio - video;
}

}  // namespace

// Tries each lag in a small window and returns the best ratio. The floor of -100 stands for no
// usable comparison: nothing decoded, a silent source, or an output under 9600 samples, which the
// trimming and the minimum overlap rule out.
double AudioSnrDb(const std::filesystem::path& output, const std::filesystem::path& source) {
  const std::string mono48k = "-map 0:a:0 -ac 1 -ar 48000";
  const std::vector<int16_t> out = DecodeS16(output, mono48k);
  const std::vector<int16_t> src = DecodeS16(source, mono48k);
  if (out.empty() || src.empty()) return -100.0;
  // Output sample i shows the same instant as source sample i + lag, less
  // the delay of the output's MPEG audio coder, which no stamp carries: 481
  // samples at the output's rate.
  const std::vector<StreamView> outStreams = Ffprobe(output);
  int outRate = 48000;
  for (const StreamView& s : outStreams)
    if (s.codecType == "audio" && s.sampleRate > 0) {
      outRate = s.sampleRate;
      break;
    }
  // With equal start offsets and a 48 kHz output the expected lag is -481. At 44.1 kHz the same
  // coder delay lasts longer and gives about -524 of these 48 kHz samples.
  const long expected = std::lround(
      (StartOffset(outStreams) - StartOffset(Ffprobe(source)) - 481.0 / outRate) * 48000);
  double best = -100.0;
  for (long lag = expected - 48; lag <= expected + 48; ++lag) {
    double sig = 0, noise = 0;
    long n = 0;
    // Leave out the first and last 50 ms: the coders' edges.
    for (long i = 2400; i + 2400 < long(out.size()); ++i) {
      const long j = i + lag;
      // A lag can point outside the source; such samples are left out instead of being counted as
      // noise.
      if (j < 0 || j >= long(src.size())) continue;
      sig += double(src[size_t(j)]) * src[size_t(j)];
      const double e = double(out[size_t(i)]) - src[size_t(j)];
      noise += e * e;
      ++n;
    }
    // At least 4800 compared samples, 0.1 s, are required so that a tiny overlap cannot win by
    // chance.
    if (n < 4800 || sig <= 0) continue;
    // A signal of 1000 with an error of 10 gives 40 dB. An exact match has no noise to divide by
    // and is given 100.
    best = std::max(best, noise > 0 ? 10 * std::log10(sig / noise) : 100.0);
  }
  return best;
}

// Takes the smallest start and the largest end instead of the first and last lines, since packets
// need not be listed in presentation order. Packets 1.000,0.024 and 1.024,0.024 span 0.048 s.
double PacketSpan(const std::filesystem::path& path, const std::string& selector) {
  std::string text;
  hdtk_test::runCommand("ffprobe -v error -select_streams " + selector +
                            " -show_entries packet=pts_time,duration_time -of csv=p=0 " +
                            hdtk_test::shellQuote(path.string()),
                        &text);
  std::istringstream lines(text);
  std::string line;
  bool any = false;
  double first = 0, end = 0;
  while (std::getline(lines, line)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    try {
      // Both numbers are parsed before either bound moves, so a packet with an unreadable stamp or
      // duration is skipped whole.
      const double pts = std::stod(line.substr(0, comma));
      const double duration = std::stod(line.substr(comma + 1));
      if (!any || pts < first) first = pts;
      if (!any || pts + duration > end) end = pts + duration;
      any = true;
    } catch (...) {
    }
  }
  return any ? end - first : 0;
}

std::vector<int16_t> DecodeS16(const std::filesystem::path& path, const std::string& outputArgs) {
  std::string bytes;
  hdtk_test::runCommand("ffmpeg -v error -nostdin -i " + hdtk_test::shellQuote(path.string()) +
                            " " + outputArgs + " -f s16le -",
                        &bytes);
  // An odd trailing byte is dropped by the division. The little-endian bytes are copied unchanged,
  // which needs a little-endian host.
  std::vector<int16_t> samples(bytes.size() / 2);
  memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

int64_t VideoBytes(const std::filesystem::path& path) {
  std::string text;
  hdtk_test::runCommand(
      "ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 " +
          hdtk_test::shellQuote(path.string()),
      &text);
  int64_t bytes = 0;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty()) bytes += std::stoll(line);
  return bytes;
}

// The output is input 0 and the source input 1. A chain of "scale=352:288" gives the graph
// [1:v]scale=352:288[ref];[0:v][ref]psnr. The log level must stay at info, because the psnr filter
// prints its summary there.
double VideoPsnr(const std::filesystem::path& output, const std::filesystem::path& source,
                 const std::string& sourceChain) {
  std::string text;
  const std::string graph =
      sourceChain.empty() ? "[0:v][1:v]psnr" : "[1:v]" + sourceChain + "[ref];[0:v][ref]psnr";
  hdtk_test::runCommand("ffmpeg -v info -nostats -i " + hdtk_test::shellQuote(output.string()) +
                            " -i " + hdtk_test::shellQuote(source.string()) + " -lavfi '" + graph +
                            "' -f null - 2>&1",
                        &text);
  const size_t at = text.find("average:");
  if (at == std::string::npos) return 0;
  // Skips the eight characters of "average:". Identical pictures print inf, which stod reads as
  // infinity; 0 is returned when there is no summary.
  return std::stod(text.substr(at + 8));
}

std::string FieldOrder(const std::filesystem::path& path) {
  std::string text;
  hdtk_test::runCommand(
      "ffprobe -v error -select_streams v:0 -show_entries stream=field_order "
      "-of default=nw=1:nk=1 " +
          hdtk_test::shellQuote(path.string()),
      &text);
  // A transport stream lists its stream under each program as well.
  text = text.substr(0, text.find('\n'));
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// In yuv420p output the luma plane comes first, so the first byte of the 2x2 crop is its top left
// luma sample. The answer is 0 to 255, or -1 when od printed no number.
int FirstPictureLuma(const std::filesystem::path& path, int x, int y) {
  std::string text;
  hdtk_test::runCommand("ffmpeg -v error -i " + hdtk_test::shellQuote(path.string()) +
                            " -frames:v 1 -vf 'crop=2:2:" + std::to_string(x) + ":" +
                            std::to_string(y) +
                            "' -f rawvideo -pix_fmt yuv420p - | od -An -tu1 -N1",
                        &text);
  try {
    return std::stoi(text);
  } catch (...) {
    return -1;
  }
}

}  // namespace convert_test
