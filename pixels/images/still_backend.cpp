// Counted start and stop of the still-picture backend.
#include "still_backend.h"

#include <mutex>

namespace img {
namespace {

class UnavailableBackend final : public StillBackend {
 public:
  bool start() override { return false; }
  void stop() override {}
  bool canExport() override { return false; }
};

UnavailableBackend unavailable;
StillBackend* current = &unavailable;
std::mutex backendLock;
int startCount = 0;  // under backendLock

}  // namespace

void setStillBackend(StillBackend* backend) {
  std::lock_guard<std::mutex> guard(backendLock);
  current = backend ? backend : &unavailable;
}

bool startStillBackend() {
  std::lock_guard<std::mutex> guard(backendLock);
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

}  // namespace img
