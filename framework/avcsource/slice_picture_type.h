#pragma once
// What the slices of an access unit say about its picture when no usable
// delimiter does: the picture type a delimiter would carry, and where
// pictures start (a slice at macroblock 0).
#include <cstdint>
#include <vector>

struct NalRef {
  const uint8_t* nal = nullptr;  // the NAL header byte
  uint32_t size = 0;
};

// A coded slice of a primary picture (NAL type 1 or 5).
bool IsAvcSlice(uint8_t header);

// first_mb_in_slice and slice_type of a slice NAL; false when its first
// bytes cannot be read.
bool ReadSliceHead(const uint8_t* nal, uint32_t size, uint32_t* firstMb, uint32_t* sliceType);

// slice_type (0-9) of a slice NAL, or -1 when it cannot be read.
int32_t AvcSliceType(const uint8_t* nal, uint32_t size);

// The delimiter's picture type of the slices among nals: 0 I, 1 P, 2 B.
// An IDR slice or a slice type that holds for the whole picture (5-9)
// decides at once; else only I slices give 0, I and P slices 1, anything
// else 2.
uint32_t PictureTypeOfSlices(const std::vector<NalRef>& nals);

// The slices that start a picture (first_mb_in_slice 0) among nals.
uint32_t CountPictureStarts(const std::vector<NalRef>& nals);
