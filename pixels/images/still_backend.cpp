// Counted start and stop of the still-picture backend.
#include "still_backend.h"

#include <mutex>

#include "qt_still_backend.h"

namespace img {
namespace {

// A function-local static stands behind this call, so the backend exists whatever order the files'
// globals are initialized in.
StillBackend* current = &qtStillBackend();
std::mutex backendLock;
int startCount = 0;  // under backendLock

}  // namespace

// Neither start() nor stop() is called here and the count is kept, so swap backends only while the
// count is 0.
void setStillBackend(StillBackend* backend) {
  std::lock_guard<std::mutex> guard(backendLock);
  current = backend ? backend : &qtStillBackend();
}

bool startStillBackend() {
  std::lock_guard<std::mutex> guard(backendLock);
  // Only the first start reaches the backend. A failed one leaves the count at 0, and the next
  // call tries again.
  if (startCount == 0 && !current->start()) return false;
  ++startCount;
  return true;
}

void stopStillBackend() {
  std::lock_guard<std::mutex> guard(backendLock);
  if (startCount == 0) return;
  if (--startCount == 0) current->stop();
}

bool stillBackendCanExport() {
  std::lock_guard<std::mutex> guard(backendLock);
  return startCount > 0 && current->canExport();
}

bool stillBackendStarted() {
  std::lock_guard<std::mutex> guard(backendLock);
  return startCount > 0;
}

// The lock is held for the whole load, so no stop can come in the middle. It is not recursive: a
// backend must not call these functions from its own methods.
bool stillBackendLoad(const char* path, bool roundToFour, StillPicture& out) {
  std::lock_guard<std::mutex> guard(backendLock);
  return startCount > 0 && path && current->load(path, roundToFour, out);
}

bool stillBackendSave(const char* path, uint32_t fileType, const uint8_t* bgra, int32_t width,
                      int32_t height) {
  std::lock_guard<std::mutex> guard(backendLock);
  return startCount > 0 && path && bgra && current->save(path, fileType, bgra, width, height);
}

}  // namespace img
