// The H.264 unit parsers on arbitrary bytes: NAL scan, SPS and pic_timing,
// the scan type and the MDPM camera words.
#include <cstddef>
#include <cstdint>

#include "avcsource/avc_sps.h"
#include "avcsource/mdpm.h"
#include "avcsource/nal_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  AvcEsBuffer unit;
  unit.data = const_cast<uint8_t*>(data);
  unit.used = unit.capacity = unit.payloadLength = uint32_t(size);
  for (int32_t at = 0; (at = FindNextNalUnit(&unit, at)) >= 0;) {
  }
  HasSpsThenPps(&unit);
  ParseSpsAndSei(&unit);
  GetPicTimingScanType();
  int64_t timeCode, userWord, date, time;
  ReadMdpm(&unit, &timeCode, &userWord, &date, &time);
  ReadMdpm(&unit, nullptr, &userWord, nullptr, &time);
  unit.data = nullptr;
  return 0;
}
