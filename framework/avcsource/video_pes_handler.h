#pragma once
// What becomes of each completed video access unit of an H.264 source.
#include <cstdint>

#include "avcsource/avc_es_buffer.h"

// The sequential handler: checks the unit, pairs the fields of a field
// picture, applies the start rules and queues the unit for the decoder.
// Ownership passes. 1, -8 (malformed), -7 (cut at the end), -29 (a second
// field not later than its first).
int32_t HandleVideoPesAvc(AvcEsBuffer* unit, bool last);
// The tail scan's handler: checks the unit and keeps its PTS as the last
// video stamp when it is the largest; the unit is released.
int32_t ParseVideoPesHeaderTs(AvcEsBuffer* unit, bool last);
// The handler of the reader's mode.
int32_t HandleVideoUnitAvc(AvcEsBuffer* unit, bool last);

// The steps the sequential and the GOP reader share.
// The PES and delimiter checks, the picture type in *type. 1 or the code.
int32_t CheckAvcVideoUnit(AvcEsBuffer* unit, bool last, uint32_t* type);
void RaiseAvcLastStamp(int64_t pts);
// The camera items of the unit into its PictureInfo, when wanted.
void ReadAvcCameraWords(AvcEsBuffer* unit);
bool StartsWithNonIdrSlice(const AvcEsBuffer* unit);
bool AvcSourceInterlaced();
// A unit holding the first field of a picture whose second field follows.
bool IsAvcFirstFieldOnly(const AvcEsBuffer* unit);
// The first unit's SPS, for the field test.
void LearnAvcSps(const AvcEsBuffer* unit);
// Appends the payload of second to first; second is released. 1 or -2.
int32_t AppendAvcField(AvcEsBuffer* first, AvcEsBuffer* second);
int64_t AvcReaderPosition();
