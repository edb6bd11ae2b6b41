/*
 * Owns one loaded still in gBackground and lends it out as a bare pointer. A load drops the old
 * picture first, so an early return or a failure leaves null, and only a needed, readable still
 * reaches the image services. A pointer from JobBackground dies at the next load or free, and
 * nothing here locks, so neither may overlap a reader.
 */
#include "video/background_picture.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "imagefiles.h"
#include "settings/settings_completion.h"
#include "video/still_picture.h"

namespace {

uint8_t* gBackground = nullptr;

// The host's paths are limited to 260 bytes with the terminator; a longer
// full path cannot be handed on and counts as one that cannot be opened.
constexpr size_t kMaxFullPath = 260;

bool ResolveStillPath(const char* path, std::string& full) {
  char buffer[PATH_MAX];
  if (realpath(path, buffer) == nullptr) return false;
  full = buffer;
  // The + 1 counts the terminator: 259 bytes pass, 260 are refused.
  if (full.size() + 1 > kMaxFullPath) return false;
  std::FILE* f = std::fopen(full.c_str(), "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

}  // namespace

int32_t LoadJobBackground(const BackgroundRequest& request) {
  FreeJobBackground();
  if (request.stillPath == nullptr || request.formats == nullptr ||
      !mp2::NeedsBackgroundPicture(request.sourceFormat, request.targetFormat)) {
    return 1;
  }
  std::string full;
  if (!ResolveStillPath(request.stillPath, full)) return -3;
  if (IMG_Initialize() == 0) return -12;
  const int32_t tf = request.targetFormat;
  gBackground =
      LoadStillImage(full.c_str(), request.formats->width(tf), request.formats->height(tf),
                     mp2::FormatAspectClass(tf) == 3, (request.stillFlags & 1) != 0,
                     (request.stillFlags & 2) != 0, nullptr);
  IMG_Terminate();
  return gBackground != nullptr ? 1 : -13;
}

void FreeJobBackground() {
  // free accepts null, so a repeated call does nothing.
  std::free(gBackground);
  gBackground = nullptr;
}

const uint8_t* JobBackground() { return gBackground; }
