#pragma once
// What the registration descriptor in front of an H.264 stream's PMT entry
// states: an AVCHD recorder's "HDMV" (or "HDPR") descriptor, or the "AVC1"
// block the MP4/MOV reader writes in the same form.
#include <cstdint>

struct AvcVideoDescriptor {
  bool hdmv = false;  // "HDMV" or "HDPR"
  bool mp4 = false;   // "AVC1"
  // The stated rate; 0 over 0 when the descriptor states none the job
  // takes (then the job runs at 30000/1001).
  int32_t rateNum = 0;
  int32_t rateDen = 0;
  int32_t progressive = 0;  // video format 3, 5 or 6
  int32_t aspectX = 16;
  int32_t aspectY = 9;
  // "AVC1" only, from the block's tail.
  int32_t displayHeight = 0;
  int32_t multiSlice = 0;
  int32_t dividedRegion = 0;
  int32_t previousFile = 0;
};

// Reads store (a length byte, then that many bytes of descriptors). Every
// field read lies inside the stored bytes: a descriptor too short for its
// tail fields states only what it holds. interlaced: the decoded stream is
// interlaced (rate codes 6 and 7 then count as 3 and 4). False, with the
// defaults, when the block carries no descriptor of the two kinds or no
// rate code the job takes.
bool ReadAvcVideoDescriptor(const uint8_t* store, bool interlaced, AvcVideoDescriptor* out);
