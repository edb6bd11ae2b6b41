// Converts each MPEG-2 program, transport or elementary stream named on the
// command line into an MPEG-2 transport stream (or program stream with -p)
// beside it, through the converter module loaded by its file name, as the
// front ends do. Prints progress, the module's texts and each result.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat/module.h"

namespace {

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
  plat::Module module;
  if (!module.load("Mp2ToMp2Par.dll")) {
    std::fprintf(stderr, "%s\n", module.error().c_str());
    return 1;
  }
  auto entry = module.entry<Mp2ToMp2ExtFn>("Mp2ToMp2Ext");
  if (!entry) {
    std::fprintf(stderr, "%s\n", module.error().c_str());
    return 1;
  }
  int failures = 0;
  for (int i = first; i < argc; ++i) {
    const std::string source = argv[i];
    const std::string output = OutputName(source, programStream);
    std::fprintf(stderr, "[ %s -> %s ]\n", source.c_str(), output.c_str());
    // Software module (option bit 0), the MPEG-1 Layer II stereo audio mode,
    // everything else automatic, sequential workers.
    const int32_t result = entry(source.c_str(), output.c_str(), 1, programStream ? 1 : 2, 1, 0, 0,
                                 videoBitRate, 0, 0, 0, 0, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, nullptr,
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, Status, nullptr);
    std::fprintf(stderr, "\n%s (%d)\n", ResultText(result), result);
    if (result != 1) ++failures;
    if (result == -1) break;
  }
  return failures == 0 ? 0 : 1;
}
