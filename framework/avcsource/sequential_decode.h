#pragma once
// The sequential H.264 decode thread of a job: the access units of the
// unit queue through one decoder (with slice threads when set) into the
// output rings.

// Runs until the units end or the job stops; sets the decoders-done word.
// Without an SPS or a PPS before the slices it records -8.
void AvcSequentialDecodeThread();
