#pragma once
// Module-wide words through which the threads of one job meet: the job
// state, the cancel flag, the completion flags and the host hook. The job
// result word itself is the one of probecommon (SetJobError, GetJobResult).
// Each word has one writer at a time; readers only poll.
#include <atomic>
#include <cstdint>

#include "common/host_callback.h"

enum JobStateValue : int32_t {
  kJobStarting = 0,
  kJobRunning = 1,
  kJobStoppedByError = 2,
  kJobCancelled = 3,
  kJobFinished = 4,
};

extern std::atomic<int32_t> gJobState;
extern std::atomic<int32_t> gCancelFlag;
extern std::atomic<int32_t> gDecodersDone;
extern std::atomic<int32_t> gReaderEnded;
extern std::atomic<int32_t> gInputEnded;
extern std::atomic<int32_t> gProbeDone;
// Set by the reader's stop routine; honoured by ByteQueuePutWaiting.
extern std::atomic<int32_t> gReaderStopRequest;

// True while the job's threads should keep running their loops.
inline bool JobKeepsRunning() {
  return gJobState.load(std::memory_order_relaxed) <= kJobRunning &&
         gCancelFlag.load(std::memory_order_relaxed) == 0;
}

// The hook every stage sends its texts through. It changes only on the
// driver's thread while no worker thread of the job exists.
struct HostHook {
  HostCallback function = nullptr;
  void* context = nullptr;
};
extern HostHook gHostHook;
// The host's own function and context, kept for the whole job.
extern HostHook gHostCallback;

// Sends a text through the hook when it has a function; the answer is ignored.
void SendHostText(const char* text);
// printf-style form, formatted into a local buffer.
void SendHostTextF(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Setters of this module's own result codes: each records its code through
// SetJobError (first failure wins) and returns it.
int32_t SetErrorInvalidParameter();  // -10
int32_t SetErrorImageInit();         // -12
int32_t SetErrorImageLoad();         // -13
int32_t SetErrorDllLoad();           // -15
int32_t SetErrorAc3Decode();         // -19
int32_t SetErrorMpegAudioDecode();   // -21
int32_t SetErrorAc3Encode();         // -23
int32_t SetErrorMpegEncode();        // -24
int32_t SetErrorMpegAudioEncode();   // -25
int32_t SetErrorMux();               // -30
int32_t SetErrorDemux();             // -29
int32_t SetErrorGopTooLong();        // -32
int32_t SetErrorLpcmDecode();        // -33
int32_t SetErrorAacDecode();         // -39
int32_t SetErrorInternal();          // -99

// Puts every job-wide word back to its start value (the result word too).
void ResetJobWords();
