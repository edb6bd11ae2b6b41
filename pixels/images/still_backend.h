#pragma once
// The still-picture services that load and save the formats this library
// does not read itself. The library starts them through this interface; a
// process-local count makes only the first start and the last stop reach the
// backend (nothing outside the process shares its state).

namespace img {

class StillBackend {
 public:
  virtual ~StillBackend() = default;
  // Loads and initialises the services; false when they cannot run.
  virtual bool start() = 0;
  virtual void stop() = 0;
  // True when the still-image exporter is present (checked after a start).
  virtual bool canExport() = 0;
};

// The backend used from now on (null: the built-in one, which reports that
// the services are not usable). The caller keeps ownership; it must not be
// switched while started.
void setStillBackend(StillBackend* backend);

// Counted start and stop of the current backend.
bool startStillBackend();
void stopStillBackend();
bool stillBackendCanExport();

}  // namespace img
