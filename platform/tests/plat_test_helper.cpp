// Child program of the platform tests. The first argument says what to do:
//   exit N                 end with exit code N
//   sleep MS               sleep, then end with 0
//   argcheck TEXT          0 when TEXT arrived exactly as kShellText
//   hold NAME [PIDFILE]    own the named mutex and sleep until killed; with
//                          PIDFILE also start a sleeping child first and
//                          write its process id there
//   exists NAME            open the named mutex: 1 when it already existed, else 0
//   map NAME SIZE TEXT     open the named mapping: when it existed, check that it
//                          starts with TEXT, write kReply and end with 1; when it
//                          is new, check that it is zero and end with 0
//   map-crash NAME SIZE    open the mapping, fill it, and die by SIGKILL
//   event-wait NAME MS     open the named event (an auto-reset one when new) and
//                          wait: 0 when it was set, 1 on time-out
//   event-set NAME         open the named event and set it
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "helper_protocol.h"
#include "plat/clock.h"
#include "plat/named_event.h"
#include "plat/named_mapping.h"
#include "plat/named_mutex.h"
#include "plat/process.h"

namespace {

[[noreturn]] void sleepForever() {
  for (;;) plat::sleepMs(1000);
}

int holdMutex(const char* name, const char* pidFile, const char* self) {
  static plat::NamedMutex m;
  if (!m.open(name) || m.lock() != plat::LockResult::Acquired) return 3;
  if (pidFile) {
    static plat::Process child;
    if (!child.start(self, {"sleep", "60000"})) return 4;
    FILE* f = std::fopen(pidFile, "w");
    if (!f) return 5;
    std::fprintf(f, "%d\n", static_cast<int>(child.id()));
    std::fclose(f);
  }
  sleepForever();
}

int openMapping(const char* name, size_t size, const char* text) {
  plat::NamedMapping map;
  if (!map.open(name, size)) return 2;
  auto* bytes = static_cast<unsigned char*>(map.data());
  if (map.alreadyExisted()) {
    if (std::memcmp(bytes, text, std::strlen(text)) != 0) return 10;
    std::memcpy(bytes + kReplyOffset, kReply, sizeof kReply);
    return 1;
  }
  for (size_t i = 0; i < size; ++i)
    if (bytes[i] != 0) return 11;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  std::string what = argv[1];
  if (what == "exit" && argc == 3) return std::atoi(argv[2]);
  if (what == "sleep" && argc == 3) {
    plat::sleepMs(static_cast<uint32_t>(std::atoi(argv[2])));
    return 0;
  }
  if (what == "argcheck" && argc == 3) return std::strcmp(argv[2], kShellText) == 0 ? 0 : 1;
  if (what == "hold" && (argc == 3 || argc == 4))
    return holdMutex(argv[2], argc == 4 ? argv[3] : nullptr, argv[0]);
  if (what == "exists" && argc == 3) {
    plat::NamedMutex m;
    if (!m.open(argv[2])) return 2;
    return m.alreadyExisted() ? 1 : 0;
  }
  if (what == "map" && argc == 5)
    return openMapping(argv[2], std::strtoul(argv[3], nullptr, 10), argv[4]);
  if (what == "map-crash" && argc == 4) {
    static plat::NamedMapping map;
    size_t size = std::strtoul(argv[3], nullptr, 10);
    if (!map.open(argv[2], size)) return 2;
    std::memset(map.data(), 0xAB, size);
    raise(SIGKILL);
  }
  if (what == "event-wait" && argc == 4) {
    plat::NamedEvent e;
    if (!e.open(argv[2])) return 2;
    return e.wait(static_cast<uint32_t>(std::atoi(argv[3]))) == plat::WaitResult::Signaled ? 0 : 1;
  }
  if (what == "event-set" && argc == 3) {
    plat::NamedEvent e;
    if (!e.open(argv[2])) return 2;
    e.set();
    return 0;
  }
  return 100;
}
