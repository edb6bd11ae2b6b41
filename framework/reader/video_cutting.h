#pragma once
// Cuts the video elementary stream into one unit per coded picture (field
// pairs together), parses each unit's picture and applies the start rules
// before the units go to the sequential decoder's queue.
#include <cstdint>

#include "common/es_unit.h"

// Offset behind the next 00 00 01 at or after offset in the unit's
// payload, or -1.
int32_t FindStartCode(const EsUnit* unit, int32_t offset);

// Parses a unit's PES header and picture (see the handlers). 1 when the
// unit holds a picture; 0 when a last unit was given up (released); -8.
// checkSlices: a last unit must reach the stored slice count.
int32_t ParsePictureUnit(EsUnit* unit, bool last, bool checkSlices);

// Highest slice start code behind the picture header, 0 when none.
uint32_t HighestSliceCode(const EsUnit* unit);

int32_t SplitVideoEs(uint32_t firstOffset, uint32_t endOffset);
int32_t HandleVideoPesSeq(EsUnit* unit, bool last);
int32_t HandleVideoPesProbe(EsUnit* unit, bool last);
// Sends a unit to the handler of the reader's mode.
int32_t HandleVideoUnit(EsUnit* unit, bool last);
int32_t InsertSequenceHeader(EsUnit* unit);

int32_t CreateSeqVideoQueue();
void FreeSeqVideoQueue();

// frame_rate_code to a rate; false for codes outside 1..8.
bool FrameRateFromCode(uint32_t code, uint32_t* num, uint32_t* den);
