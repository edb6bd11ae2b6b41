// Loads StreamProbe.so for one call and unloads it afterwards, as callers do:
// the library's job error word starts from 0 at every load.
#pragma once

#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <string>

#include "streamprobe/stream_probe.h"

struct ProbeResult {
  int32_t rc = 0;
  StreamProbeInfo info{};
};

inline ProbeResult ProbeOnce(const void* source, const char* symbol = "GetStreamProbeEx",
                             uint32_t size = sizeof(StreamProbeInfo)) {
  ProbeResult out;
  std::string path = std::string(HDTK_BINARY_DIR) + "/bin/StreamProbe.so";
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    out.rc = -15;
    return out;
  }
  auto fn = reinterpret_cast<GetStreamProbeExFn>(dlsym(lib, symbol));
  if (fn) out.rc = fn(static_cast<const SourceFileGroup*>(source), &out.info, size);
  dlclose(lib);
  if (!fn) out.rc = -15;
  return out;
}

inline ProbeResult ProbePath(const std::string& path) { return ProbeOnce(path.c_str()); }
