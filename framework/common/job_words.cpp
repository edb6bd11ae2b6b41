/*
 * Defines the words shared by a job's threads, the text path to the host and the error setters.
 * Texts go through gHostHook, not gHostCallback, and each setter hands its code to SetJobError and
 * returns what that gives back.
 */
#include "common/job_words.h"

#include <cstdarg>
#include <cstdio>

#include "probecommon/job_error.h"

std::atomic<int32_t> gJobState{0};
std::atomic<int32_t> gCancelFlag{0};
std::atomic<int32_t> gDecodersDone{0};
std::atomic<int32_t> gReaderEnded{0};
std::atomic<int32_t> gInputEnded{0};
std::atomic<int32_t> gProbeDone{0};
std::atomic<int32_t> gReaderStopRequest{0};
HostHook gHostHook;
HostHook gHostCallback;

void SendHostText(const char* text) {
  // Function and context are taken together in a local copy, so the call uses the pair that was
  // tested.
  HostHook hook = gHostHook;
  if (hook.function != nullptr) {
    hook.function(kHostText, const_cast<char*>(text), nullptr, hook.context);
  }
}

void SendHostTextF(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  // Text beyond 1023 characters is cut off, and the result stays NUL-terminated.
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  SendHostText(text);
}

int32_t SetErrorInvalidParameter() { return SetJobError(-10); }
int32_t SetErrorImageInit() { return SetJobError(-12); }
int32_t SetErrorImageLoad() { return SetJobError(-13); }
int32_t SetErrorDllLoad() { return SetJobError(-15); }
int32_t SetErrorAc3Decode() { return SetJobError(-19); }
int32_t SetErrorMpegAudioDecode() { return SetJobError(-21); }
int32_t SetErrorAc3Encode() { return SetJobError(-23); }
int32_t SetErrorMpegEncode() { return SetJobError(-24); }
int32_t SetErrorMpegAudioEncode() { return SetJobError(-25); }
int32_t SetErrorMux() { return SetJobError(-30); }
int32_t SetErrorDemux() { return SetJobError(-29); }
int32_t SetErrorGopTooLong() { return SetJobError(-32); }
int32_t SetErrorLpcmDecode() { return SetJobError(-33); }
int32_t SetErrorAacDecode() { return SetJobError(-39); }
int32_t SetErrorInternal() { return SetJobError(-99); }

// The words are reset one by one, not as a unit, so a thread polling meanwhile could see a
// mixture. Both host hooks keep their values.
void ResetJobWords() {
  ClearJobError();
  gJobState = kJobStarting;
  gCancelFlag = 0;
  gDecodersDone = 0;
  gReaderEnded = 0;
  gInputEnded = 0;
  gProbeDone = 0;
  gReaderStopRequest = 0;
}
