#pragma once
// H.264 helpers for tests: cutting an Annex B stream into access units at
// its delimiters and inserting the camcorder's MDPM SEI into units.
#include <cstdint>
#include <functional>
#include <vector>

namespace hdtk_test {

// The units of an Annex B stream, each beginning with its delimiter (NAL
// 9); bytes before the first delimiter stay with the first unit.
std::vector<std::vector<uint8_t>> splitAccessUnits(const std::vector<uint8_t>& stream);

// The camera words of one unit: time code, user word, and the recording
// date and time as the camcorder writes them (BCD), each entry optional.
struct MdpmEntries {
  bool hasTimeCode = false;
  uint8_t timeCode[4] = {};
  bool hasUserWord = false;
  uint8_t userWord[4] = {};
  bool hasDateTime = false;
  uint8_t date[4] = {};  // time zone, century, year in century, month
  uint8_t time[4] = {};  // day, hours, minutes, seconds
};

// The unit with an MDPM user-data SEI NAL unit placed behind its
// delimiter (or first, without one).
std::vector<uint8_t> insertMdpmSei(const std::vector<uint8_t>& unit, const MdpmEntries& entries);
// Every unit of a stream so treated; entries(i) gives the words of unit i.
std::vector<uint8_t> insertMdpmSeiIntoStream(const std::vector<uint8_t>& stream,
                                             const std::function<MdpmEntries(size_t)>& entries);

}  // namespace hdtk_test
