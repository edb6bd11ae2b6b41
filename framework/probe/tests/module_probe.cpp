/*
 * Runs the converter module on a source for its stream information and gathers what the host would
 * receive, with ffprobe's values beside it for comparison. ProbeThroughModule passes Host as the
 * callback and a HostState as its context; Host then writes texts and record into the outcome
 * while the call runs. FfprobeStream is separate and turns ffprobe's output into a map.
 */
#include "module_probe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "common/host_callback.h"
#include "hdtk_test/media.h"
#include "plat/module.h"

namespace probe_test {

namespace {

using Mp2ToMp2ExtFn = int32_t (*)(const void*, const char*, int32_t, int32_t, int32_t, int32_t,
                                  int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                  int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                  int32_t, int32_t, const char*, int32_t, int32_t, int32_t, int32_t,
                                  int32_t, int32_t, int32_t, int32_t, int32_t, HostCallback, void*);

// Borrows both pointers for one call; a null aspect leaves the record's pair as it came.
struct HostState {
  ProbeOutcome* outcome;
  const int32_t* aspect;
};

int32_t Host(int32_t kind, void* value, void* info, void* context) {
  auto* host = static_cast<HostState*>(context);
  // Both kinds of message arrive as kHostText: a null info means value is a text, an info of 1
  // means it is the record.
  if (kind == kHostText && info == nullptr && value != nullptr) {
    host->outcome->texts += static_cast<const char*>(value);
  } else if (kind == kHostText && info != nullptr && *static_cast<int32_t*>(info) == 1) {
    auto* record = static_cast<SourceStreamInfo*>(value);
    if (host->aspect != nullptr) {
      record->aspectX = host->aspect[0];
      record->aspectY = host->aspect[1];
    }
    // Copied after the aspect pair is written, so the outcome shows the host's values; the
    // sender's record is a local that ends with its call.
    host->outcome->record = *record;
    ++host->outcome->recordsSeen;
  }
  return 1;
}

plat::Module& TheModule() {
  // Loaded on first use and shared by later calls, so the module's globals carry over from job to
  // job within one test process.
  static plat::Module module("Mp2ToMp2Par.dll");
  return module;
}

}  // namespace

ProbeOutcome ProbeThroughModule(const std::filesystem::path& source, int32_t audioMode,
                                const int32_t* hostAspect) {
  ProbeOutcome outcome;
  auto ext = TheModule().entry<Mp2ToMp2ExtFn>("Mp2ToMp2Ext");
  if (ext == nullptr) {
    ADD_FAILURE() << "Mp2ToMp2Ext: " << TheModule().error();
    return outcome;
  }
  HostState host{&outcome, hostAspect};
  std::string path = source.string();
  outcome.result = ext(path.c_str(), nullptr, 0, 0, audioMode, 0, 0, 0, 0, 0, 0, 0, -1, -1, 0, 0, 0,
                       0, 0, 0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, Host, &host);
  return outcome;
}

std::map<std::string, std::string> FfprobeStream(const std::filesystem::path& source,
                                                 const std::string& type) {
  std::string text;
  hdtk_test::runCommand("ffprobe -v error -count_packets -select_streams " +
                            std::string(type == "video" ? "v:0" : "a:0") +
                            " -show_streams -of default=nw=1 " +
                            hdtk_test::shellQuote(source.string()),
                        &text);
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    // Splits at the first '=' and keeps the first value of a repeated key; lines without '=' are
    // skipped.
    if (eq != std::string::npos && !out.count(line.substr(0, eq))) {
      out[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return out;
}

}  // namespace probe_test
