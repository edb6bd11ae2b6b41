#pragma once
// Calls the converter module the way a front end does for the stream
// information only (no output path) and keeps what reached the host.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/source_stream_info.h"

namespace probe_test {

struct ProbeOutcome {
  int32_t result = 0;
  int32_t recordsSeen = 0;
  SourceStreamInfo record{};
  std::string texts;
};

// Runs Mp2ToMp2Ext with a null output path. hostAspect, when given,
// is written into the record's aspect pair during the call.
ProbeOutcome ProbeThroughModule(const std::filesystem::path& source, int32_t audioMode = 1,
                                const int32_t* hostAspect = nullptr);

// ffprobe's view of the first stream of a type ("video" or "audio"):
// key=value pairs of -show_streams with packets counted.
std::map<std::string, std::string> FfprobeStream(const std::filesystem::path& source,
                                                 const std::string& type);

}  // namespace probe_test
