// aaccodec.so: runs the library's start-up when the image is loaded. A
// constructor cannot refuse the load, so it records its answer and the
// exported attach function hands it to the platform's loader, which unloads
// the module when the answer is 0.
#include "frame/cpu_level.h"
#include "frame/startup.h"
#include "plat/cpu.h"

namespace {

int g_attached = 0;

__attribute__((constructor)) void aacLoad() {
  // The tables follow the platform's level so that HDTK_CPU_LEVEL can run
  // the whole library on its plain members.
  g_attached = aac_library_attach(aac_detected_cpu_level(), plat::cpuLevel());
}

__attribute__((destructor)) void aacUnload() { aac_library_detach(); }

}  // namespace

// plat::kModuleAttachEntry: 0 makes the loader unload the module again.
extern "C" __attribute__((visibility("default"))) int hdtk_module_attach() { return g_attached; }
