#pragma once
// The still-picture services that load and save the formats this library
// does not read itself. The library starts them through this interface; a
// process-local count makes only the first start and the last stop reach the
// backend (nothing outside the process shares its state).
#include <cstdint>
#include <cstdlib>

namespace img {

// A picture the backend decoded: BGRA rows top to bottom without gaps,
// allocated with malloc (an image may take the buffer over).
struct StillPicture {
  StillPicture() = default;
  StillPicture(const StillPicture&) = delete;
  StillPicture& operator=(const StillPicture&) = delete;
  ~StillPicture() { std::free(pixels); }
  uint8_t* release() {
    uint8_t* p = pixels;
    pixels = nullptr;
    return p;
  }
  int32_t width = 0;
  int32_t height = 0;
  uint8_t* pixels = nullptr;
  bool oneBit = false;  // the file held a one-bit picture
};

// Four-character file types, most significant byte first.
constexpr uint32_t fourCc(const char (&t)[5]) {
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 |
         uint32_t(uint8_t(t[2])) << 8 | uint32_t(uint8_t(t[3]));
}

class StillBackend {
 public:
  virtual ~StillBackend() = default;
  // Loads and initialises the services; false when they cannot run.
  virtual bool start() = 0;
  virtual void stop() = 0;
  // True when the still-image exporter is present (checked after a start).
  virtual bool canExport() = 0;
  // Decodes a file, its format taken from its content. With roundToFour the
  // picture is scaled to its sides rounded up to multiples of 4 (when they
  // are not already). False for formats the services do not offer.
  virtual bool load(const char* path, bool roundToFour, StillPicture& out) {
    (void)path, (void)roundToFour, (void)out;
    return false;
  }
  // Writes a BGRA picture as the file type; false for a type the services
  // cannot write. An earlier file is replaced only by a complete one.
  virtual bool save(const char* path, uint32_t fileType, const uint8_t* bgra, int32_t width,
                    int32_t height) {
    (void)path, (void)fileType, (void)bgra, (void)width, (void)height;
    return false;
  }
};

// The backend used from now on (null: the built-in one, Qt's image I/O). The caller keeps
// ownership; it must not be switched while started.
void setStillBackend(StillBackend* backend);

// Counted start and stop of the current backend.
bool startStillBackend();
void stopStillBackend();
bool stillBackendCanExport();
bool stillBackendStarted();
// The backend's load and save while it is started; false otherwise.
bool stillBackendLoad(const char* path, bool roundToFour, StillPicture& out);
bool stillBackendSave(const char* path, uint32_t fileType, const uint8_t* bgra, int32_t width,
                      int32_t height);

}  // namespace img
