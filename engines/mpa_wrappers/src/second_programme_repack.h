#pragma once
// The second stereo programme of a four-channel Layer II frame, written as
// a plain stereo Layer II frame that an ordinary decoder takes.
#include <cstdint>

// The re-packed frame's length in bytes, written into buffer (room bytes);
// 0 when the frame is not a base pair with a second stereo programme.
int32_t RepackSecondProgramme(const uint8_t* frame, uint32_t length, uint8_t* buffer,
                              uint32_t room);
