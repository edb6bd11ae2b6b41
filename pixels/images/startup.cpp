// IMG_Initialize and IMG_Terminate: the library's own start count over the
// counted start of the still-picture backend.
#include "debug_trace.h"
#include "imagefiles.h"
#include "startup_messages.h"
#include "still_backend.h"

namespace {

// Non-zero once IMG_Initialize has started the backend. Callers start and
// stop the library from one thread, so the count needs no lock.
int32_t startCount = 0;

// The library is unloaded (or the process ends) while still started.
__attribute__((destructor)) void stopAtUnload() {
  if (startCount != 0) IMG_Terminate();
}

}  // namespace

int32_t IMG_Initialize(void) {
  if (startCount != 0) return 1;
  if (!img::startStillBackend()) {
    img::reportStartupFailure(img::StartupMessage::initializationFailed);
    return 0;
  }
  startCount = 1;
  if (!img::stillBackendCanExport()) {
    img::reportStartupFailure(img::StartupMessage::exporterMissing);
    IMG_Terminate();
    return 0;
  }
  return 1;
}

void IMG_Terminate(void) {
  img::debugTrace("IMG_Terminate: start\n");
  // A stop without a start (after a failed IMG_Initialize) must not drive
  // the count below 0: a negative count would make the next IMG_Initialize
  // report services that were never started.
  if (startCount > 0) {
    img::debugTrace("IMG_Terminate: g_nQTInitialized--;\n");
    if (--startCount == 0) {
      img::debugTrace("IMG_Terminate: ExitMovies();\n");
      img::debugTrace("IMG_Terminate: TerminateQTML();\n");
      img::stopStillBackend();
    }
  }
  img::debugTrace("IMG_Terminate: end\n");
}
