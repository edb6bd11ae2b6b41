// Linked (with the linker's --wrap) into fuzz targets that run the job's
// reader threads: the reader, its audio reader and the probe wait for one
// another by polling flags in 100 ms sleeps, which would hold such a target
// to a few inputs a second. Here each sleep lasts a microsecond for every
// millisecond asked; the waits still poll the same flags, so what they wait
// for, and in which order things happen, does not change.
#include <time.h>

#include <cstdint>

extern "C" void __wrap__ZN4plat7sleepMsEj(uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000000), static_cast<long>(ms % 1000000) * 1000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}
