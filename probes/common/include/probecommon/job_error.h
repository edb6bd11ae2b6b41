#pragma once

#include <cstdint>

// Every entry point and probe reports one ResultCode: 1 success, -1 cancelled,
// negative values name the failure. Inside one library image a single job
// error word keeps the first failure of the running job, so that the code that
// reaches the caller names the cause of a failure cascade, not a consequence.
//
// The word lives in the static library that is linked into each deliverable;
// with hidden visibility every shared library gets a word of its own.
using ResultCode = int32_t;

// Stores code when no failure is recorded yet; always returns code itself.
ResultCode SetJobError(ResultCode code);

ResultCode SetErrorNoMemory();      // -2 an allocation failed
ResultCode SetErrorOpenInput();     // -3 an input cannot be opened, or a group is empty
ResultCode SetErrorCreateOutput();  // -4 an output cannot be created
ResultCode SetErrorSeek();          // -5 a seek failed
ResultCode SetErrorWrite();         // -6 fewer bytes were written than asked
ResultCode SetErrorEndOfInput();    // -7 the input ended inside a structure
ResultCode SetErrorBadStream();     // -8 not a stream the reader understands

// The recorded failure, or 1 when nothing was recorded.
ResultCode GetJobResult();

// Forgets the recorded failure; callers do this when a job starts.
void ClearJobError();

// Puts code into the word whatever it holds, in one store (0 clears it). Only
// for the few places that must override the first failure: a cancelled job
// reports -1, and a job that is run again starts clean.
void StoreJobError(ResultCode code);
