// Loads CamProbe.so for one probe and unloads it afterwards, as callers do:
// the library's job error word starts from 0 at every load.
#pragma once

#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <string>

#include "camprobe/cam_probe.h"

struct CamResult {
  int32_t rc = 0;
  std::array<int32_t, 5> out{};  // the five values CamProbe hands back
};

// Calls CamProbe calls times within one load; the values of the last call.
inline CamResult ProbeClip(const std::string& path, int calls = 1) {
  CamResult r;
  std::string lib = std::string(HDTK_BINARY_DIR) + "/bin/CamProbe.so";
  void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return {-15, {}};
  auto fn = reinterpret_cast<CamProbeFn>(dlsym(h, "CamProbe"));
  if (!fn) {
    dlclose(h);
    return {-15, {}};
  }
  for (int i = 0; i < calls; ++i) {
    r.out.fill(-1);
    r.rc = fn(reinterpret_cast<const SourceFileGroup*>(path.c_str()), nullptr, &r.out[0], &r.out[1],
              &r.out[2], &r.out[3], &r.out[4]);
  }
  dlclose(h);
  return r;
}
