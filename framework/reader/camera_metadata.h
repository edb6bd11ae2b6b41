#pragma once
// Camcorder metadata (time code, user word, recording date and time) from
// DVPK packs in adaptation fields or from a metadata stream of its own, and
// its attachment to pictures.
#include <cstdint>

#include "common/es_unit.h"
#include "probecommon/segmented_file.h"

void ReadDvpkPacks(const uint8_t* data, uint32_t length);
int32_t StartTsPidReader(const SourceFileGroup* source, uint32_t pid, uint32_t streamType);
void StopTsPidReader();
int32_t TsPidReaderStep();
void TsPidReaderThread();
int32_t HandleCameraPackPes(EsUnit* unit, bool last);
// Each non-null output is set to -1, then filled from the current pack.
void GetPictureTimecode(EsUnit* unit, int64_t* timeCode, int64_t* user, int64_t* date,
                        int64_t* time);
// The time code of pack word, moved on by frames of frames counted in
// pictures of the given rate (the BCD form kept).
int64_t AdvanceTimecode(int64_t packWord, int32_t pictures, uint32_t frameRateNum,
                        uint32_t frameRateDen);
