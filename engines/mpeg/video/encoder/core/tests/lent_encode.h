#pragma once
// Encoding with threads lent to the encoder, as the thread-timing tests
// run it.
#include <cstdint>
#include <thread>
#include <vector>

#include "enc_util.h"
#include "support/sys.h"

namespace mvetest {

// One processor starts no threads; the coder, its worker and the
// prediction thread share two besides those lent.
inline RunResult encode_lent(const mve_params& p, Source& src, int lent_threads) {
  sys_set_processor_count_for_test(lent_threads + 2);
  int32_t released = 0;
  std::vector<std::thread> lent;
  for (int i = 0; i < lent_threads; ++i)
    lent.emplace_back([&released] { mve_lend_thread(&released); });
  RunResult run = encode(p, src);
  mve_release_threads(&released);
  for (std::thread& t : lent) t.join();
  sys_set_processor_count_for_test(0);
  return run;
}

}  // namespace mvetest
