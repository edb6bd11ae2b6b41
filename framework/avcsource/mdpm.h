#pragma once
// The camcorder's recording data in the MDPM user-data SEI of an access
// unit: time code, user word, recording date and time.
#include <cstddef>
#include <cstdint>

#include "avcsource/avc_es_buffer.h"

// Each output may be null; the others are set to -1 (absent) first and
// then filled with the 32-bit words the unit carries. The date and time
// words are built only when both their entries are present, both are asked
// for and their BCD digits form a valid date (month 1-12, day 1-31).
void ReadMdpm(const AvcEsBuffer* unit, int64_t* timeCode, int64_t* userWord, int64_t* date,
              int64_t* time);
void ReadMdpmBytes(const uint8_t* data, size_t length, int64_t* timeCode, int64_t* userWord,
                   int64_t* date, int64_t* time);

// 0 (Sunday) to 6 for a date in decimal; -1 for a month outside 1-12.
int32_t DayOfWeek(int32_t year, int32_t month, int32_t day);
