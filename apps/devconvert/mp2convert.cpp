// Converts each MPEG-2 or AVCHD/H.264 source named on the command line
// (program, transport or elementary streams; TS, M2TS, MTS, MP4 and MOV
// clips) into an MPEG-2 transport stream (or program stream with -p) beside
// it, through the converter module for its video kind, loaded by its file
// name as the front ends do. Prints progress, the module's texts and each
// result.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "camprobe/cam_probe.h"
#include "plat/module.h"
#include "streamprobe/stream_probe.h"

namespace {

// A worker word above 255 asks the module to size its workers for the
// machine.
constexpr int32_t kAutomaticWorkerWord = 256;

using HostCallback = int32_t (*)(int32_t kind, void* value, void* info, void* context);
using Mp2ToMp2ExtFn = int32_t (*)(const void*, const char*, int32_t, int32_t, int32_t, int32_t,
                                  int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                  int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                  int32_t, int32_t, const char*, int32_t, int32_t, int32_t, int32_t,
                                  int32_t, int32_t, int32_t, int32_t, int32_t, HostCallback, void*);

int32_t Status(int32_t kind, void* value, void* info, void*) {
  if (kind == 0 && value && info) {
    const uint32_t done = *static_cast<uint32_t*>(value);
    const uint32_t total = *static_cast<uint32_t*>(info);
    if (total) std::fprintf(stderr, "\r%u%%", (done * 100u + total / 2) / total);
  } else if (kind == 1 && value && (!info || *static_cast<int32_t*>(info) == 0)) {
    std::fputs(static_cast<const char*>(value), stderr);
  }
  return 1;
}

const char* ResultText(int32_t code) {
  switch (code) {
    case 1:
      return "done";
    case -1:
      return "Canceled";
    case -2:
      return "Memory allocation error";
    case -3:
      return "Unable to open input file";
    case -4:
      return "Unable to create output file";
    case -5:
      return "file seek error";
    case -6:
      return "Disk full or write error";
    case -7:
      return "Unexpected end of input file";
    case -8:
      return "Unsupported or bad stream";
    case -15:
      return "DLL load error";
    default:
      return "conversion failed";
  }
}

// Which module takes a source: the stream probe's video kind, or for an
// MP4/MOV clip, which the stream probe does not read, the camera probe's.
enum class SourceVideo { kMpeg, kAvc, kUnknown };

SourceVideo ProbeSourceVideo(const std::string& source) {
  const auto* group = reinterpret_cast<const SourceFileGroup*>(source.c_str());
  {
    plat::Module probe;
    auto get = probe.load("StreamProbe.dll") ? probe.entry<GetStreamProbeExFn>("GetStreamProbeEx")
                                             : nullptr;
    StreamProbeInfo info{};
    if (get != nullptr && get(group, &info, sizeof info) == 1) {
      if (info.video_kind == 1 || info.video_kind == 2) return SourceVideo::kMpeg;
      if (info.video_kind == 4) return SourceVideo::kAvc;
    }
  }
  plat::Module cam;
  auto camProbe = cam.load("CamProbe.dll") ? cam.entry<CamProbeFn>("CamProbe") : nullptr;
  int32_t width = 0, height = 0, sizeClass = 0, format = 0, extra = 0;
  if (camProbe != nullptr &&
      camProbe(group, nullptr, &width, &height, &sizeClass, &format, &extra) == 1 &&
      ((format & 0xF) == 11 || (format & 0xF) == 12)) {
    return SourceVideo::kAvc;
  }
  return SourceVideo::kUnknown;
}

std::string OutputName(const std::string& source, bool programStream) {
  const size_t slash = source.rfind('/');
  const size_t dot = source.rfind('.');
  const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                               ? source.substr(0, dot)
                               : source;
  return stem + ".converted" + (programStream ? ".m2p" : ".m2t");
}

}  // namespace

int main(int argc, char** argv) {
  bool programStream = false;
  // At most 100,000: the rate follows the source's; above: bit/s as given.
  int32_t videoBitRate = 20000;
  int first = 1;
  for (; first < argc && argv[first][0] == '-'; ++first) {
    if (std::strcmp(argv[first], "-p") == 0) {
      programStream = true;
    } else if (std::strcmp(argv[first], "-b") == 0 && first + 1 < argc) {
      videoBitRate = static_cast<int32_t>(std::strtol(argv[++first], nullptr, 10));
    } else {
      break;
    }
  }
  if (first >= argc) {
    std::fprintf(stderr, "Usage: %s [-p] [-b bit/s] <File 1>[File 2 [...File n]]\n", argv[0]);
    return 2;
  }
  // Each module is loaded once, when the first source of its kind comes.
  plat::Module mpegModule;
  plat::Module avcModule;
  Mp2ToMp2ExtFn mpegEntry = nullptr;
  Mp2ToMp2ExtFn avcEntry = nullptr;
  auto entryFor = [&](SourceVideo video) -> Mp2ToMp2ExtFn {
    const bool avc = video == SourceVideo::kAvc;
    plat::Module& module = avc ? avcModule : mpegModule;
    Mp2ToMp2ExtFn& entry = avc ? avcEntry : mpegEntry;
    if (entry == nullptr && module.load(avc ? "HdToMp2Par.dll" : "Mp2ToMp2Par.dll"))
      entry = module.entry<Mp2ToMp2ExtFn>(avc ? "HdToMp2Ext" : "Mp2ToMp2Ext");
    if (entry == nullptr) std::fprintf(stderr, "%s\n", module.error().c_str());
    return entry;
  };
  int failures = 0;
  for (int i = first; i < argc; ++i) {
    const std::string source = argv[i];
    const std::string output = OutputName(source, programStream);
    std::fprintf(stderr, "[ %s -> %s ]\n", source.c_str(), output.c_str());
    // Software module (option bit 0), the MPEG-1 Layer II stereo audio mode,
    // everything else automatic; H.264 sources with workers sized for the
    // machine, MPEG-2 sources with sequential workers.
    // A source neither probe knows goes to the MPEG-2 module, which reports
    // what it makes of it.
    const SourceVideo video = ProbeSourceVideo(source);
    const Mp2ToMp2ExtFn entry = entryFor(video);
    if (entry == nullptr) return 1;
    const int32_t workers = video == SourceVideo::kAvc ? kAutomaticWorkerWord : 0;
    const int32_t result = entry(source.c_str(), output.c_str(), 1, programStream ? 1 : 2, 1, 0, 0,
                                 videoBitRate, 0, 0, 0, 0, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, nullptr,
                                 0, 0, 0, 0, 0, 0, workers, workers, workers, Status, nullptr);
    std::fprintf(stderr, "\n%s (%d)\n", ResultText(result), result);
    if (result != 1) ++failures;
    if (result == -1) break;
  }
  return failures == 0 ? 0 : 1;
}
