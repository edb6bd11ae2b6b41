/*
 * Turns a length-prefixed sample into one PES packet. BuildMp4VideoUnit first splits the sample
 * into offset and size pairs, then settles the picture type and whether parameter sets go in, then
 * adds up the exact output size, and only then grows the buffer and writes. The pairs refer to the
 * sample's own bytes, so the sample has to stay in place until the copy is done.
 */
#include "avcsource/mp4_video_unit.h"

#include <cstring>
#include <new>

#include "avcsource/slice_picture_type.h"
#include "probecommon/es_buffer.h"
#include "probecommon/job_error.h"

namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

uint32_t ReadLength(const uint8_t* p, uint32_t lengthSize) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < lengthSize; ++i) v = v << 8 | p[i];
  return v;
}

// A delimiter of type 1 whose first deciding slice is an I picture's.
bool DelimiterNeedsTypeI(const uint8_t* sample, const std::vector<Mp4Nal>& nals) {
  for (const Mp4Nal& n : nals) {
    const uint8_t* nal = sample + n.offset;
    if (!IsAvcSlice(nal[0])) continue;
    if ((nal[0] & 0x1F) == 5) return true;
    // Slice types other than 5, 6 and 7 leave the question open and the next slice is tried; when
    // none decides, the delimiter keeps its type 1.
    const int32_t t = AvcSliceType(nal, n.size);
    if (t == 7) return true;
    if (t == 5 || t == 6) return false;
  }
  return false;
}

}  // namespace

int32_t SplitMp4Sample(const uint8_t* sample, uint32_t size, uint32_t lengthSize,
                       std::vector<Mp4Nal>* nals) {
  nals->clear();
  if (lengthSize != 1 && lengthSize != 2 && lengthSize != 4) return -8;
  uint32_t at = 0;
  // at never exceeds size, so the subtractions below cannot wrap, whereas at + length could. With
  // size 10 and 4-byte prefixes, a first length of 3 gives the unit {4, 3} and moves at to 7; the
  // 3 bytes left cannot hold a prefix, hence -8.
  while (at < size) {
    if (size - at < lengthSize) return -8;
    const uint32_t length = ReadLength(sample + at, lengthSize);
    at += lengthSize;
    if (length > size - at) return -8;
    // An empty unit carries nothing to pass on.
    if (length > 0) nals->push_back({at, length});
    at += length;
  }
  return 1;
}

std::vector<NalRef> Mp4NalRefs(const uint8_t* sample, const std::vector<Mp4Nal>& nals) {
  std::vector<NalRef> refs;
  refs.reserve(nals.size());
  for (const Mp4Nal& n : nals) refs.push_back({sample + n.offset, n.size});
  return refs;
}

uint32_t Mp4FirstPictureSlices(const uint8_t* sample, const std::vector<Mp4Nal>& nals) {
  uint32_t slices = 0;
  for (const Mp4Nal& n : nals) {
    const uint8_t* nal = sample + n.offset;
    if (!IsAvcSlice(nal[0])) continue;
    uint32_t firstMb = 0, type = 0;
    const bool read = ReadSliceHead(nal, n.size, &firstMb, &type);
    // Only a later slice at macroblock 0 ends the count: slices starting at 0, 40, 0, 40 give 2. A
    // slice whose head cannot be read is still counted.
    if (slices > 0 && read && firstMb == 0) break;  // the second field
    ++slices;
  }
  return slices;
}

int32_t BuildMp4VideoUnit(const uint8_t* sample, uint32_t size, const Mp4AvcConfig& avc,
                          const Mp4UnitStamps& stamps, AvcEsBuffer* unit, Mp4UnitResult* result) {
  *result = Mp4UnitResult{};
  std::vector<Mp4Nal> nals;
  try {
    if (SplitMp4Sample(sample, size, avc.lengthSizeMinusOne + 1u, &nals) != 1) return -8;
  } catch (const std::bad_alloc&) {
    return SetErrorNoMemory();
  }
  bool sps = false, pps = false;
  for (const Mp4Nal& n : nals) {
    const int t = sample[n.offset] & 0x1F;
    sps = sps || t == 7;
    pps = pps || t == 8;
    result->mvcSlice = result->mvcSlice || t == 20;
  }
  const bool delimited = !nals.empty() && (sample[nals[0].offset] & 0x1F) == 9;
  uint32_t type = 0;
  if (delimited) {
    type = nals[0].size >= 2 ? sample[nals[0].offset + 1] >> 5 : 0;
    if (type == 1 && DelimiterNeedsTypeI(sample, nals)) type = 0;
  } else {
    try {
      type = PictureTypeOfSlices(Mp4NalRefs(sample, nals));
    } catch (const std::bad_alloc&) {
      return SetErrorNoMemory();
    }
  }
  result->pictureType = type;
  // One missing kind brings in all the clip's sets of both kinds, so a set the sample already
  // holds is then written twice.
  const bool addSets = type == 0 && (!sps || !pps);

  // Nine fixed bytes plus five for each time stamp.
  const uint32_t header = stamps.ptsOnly ? 14 : 19;
  // This sum must match the writes below byte for byte, since put checks no bounds. An inserted
  // delimiter takes 6 bytes, a start code and two more. With ptsOnly, no delimiter, no added sets
  // and one slice of 100 bytes it is 14 + 6 + 104 = 124.
  uint64_t total = header + (delimited ? 0 : 6);
  if (addSets) {
    for (const auto& s : avc.sps) total += 4 + s.size();
    for (const auto& p : avc.pps) total += 4 + p.size();
  }
  for (const Mp4Nal& n : nals) total += 4 + uint64_t(n.size);
  if (total > UINT32_MAX / 2) return -8;
  if (GrowEsUnit(unit, uint32_t(total), uint32_t(total)) != 1) return GetJobResult();

  uint8_t* o = unit->data;
  const uint8_t pes[9] = {0,
                          0,
                          1,
                          0xE0,
                          0,
                          0,
                          0x80,
                          uint8_t(stamps.ptsOnly ? 0x80 : 0xC0),
                          uint8_t(stamps.ptsOnly ? 5 : 10)};
  memcpy(o, pes, 9);
  // The upper four bits tell the stamps apart: 2 for a PTS alone, 3 for a PTS that a DTS follows,
  // 1 for the DTS.
  o[9] = stamps.ptsOnly ? 0x20 : 0x30;
  WritePesTimestamp(o + 9, stamps.pts);
  if (!stamps.ptsOnly) {
    o[14] = 0x10;
    WritePesTimestamp(o + 14, stamps.dts);
  }
  o += header;
  auto put = [&o](const uint8_t* bytes, size_t n) {
    memcpy(o, kStartCode, 4);
    memcpy(o + 4, bytes, n);
    o += 4 + n;
  };
  size_t first = 0;
  if (delimited) {
    // Taken before put moves o, so that the copied type can be changed in place, leaving the
    // sample untouched. Type 0 turns 0x30 into 0x10, as the low five bits stay.
    uint8_t* delimiter = o + 4;
    put(sample + nals[0].offset, nals[0].size);
    if (nals[0].size >= 2) delimiter[1] = uint8_t((delimiter[1] & 0x1F) | type << 5);
    first = 1;
  } else {
    // primary_pic_type and the stop bit that ends the delimiter.
    const uint8_t aud[2] = {0x09, uint8_t(type << 5 | 0x10)};
    put(aud, 2);
  }
  if (addSets) {
    for (const auto& s : avc.sps) put(s.data(), s.size());
    for (const auto& p : avc.pps) put(p.data(), p.size());
  }
  for (size_t i = first; i < nals.size(); ++i) put(sample + nals[i].offset, nals[i].size);
  unit->used = uint32_t(o - unit->data);
  return 1;
}
