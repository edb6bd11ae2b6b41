#pragma once
// Failures unwind to the entry point: code anywhere below an entry calls
// aac_raise, and the entry turns the raised code into its result. A C++
// exception stands in for a jump, so the frames in between unwind properly;
// nothing between the raise and the entry owns memory, since everything in
// flight hangs off the object being built or used.
#include <cstdint>

#include "aac/aaccodec.h"

namespace aac {

struct AacRaised {
  aac_error_code code;
};

}  // namespace aac

[[noreturn]] void aac_raise(aac_error_code code);

// A caller's callback answered `answer`: a negative answer ends the call
// with that code.
inline void aac_check_callback(int32_t answer) {
  if (answer < 0) aac_raise(answer);
}

// Runs `body` as an entry point: 0 when it returns, the raised code when
// something below it raises. No exception leaves this function, so entries
// nest (a callback may call another entry) and threads unwind separately.
template <class Body>
aac_error_code aac_run_entry(Body&& body) noexcept {
  try {
    body();
    return AAC_OK;
  } catch (const aac::AacRaised& raised) {
    return raised.code;
  }
}
