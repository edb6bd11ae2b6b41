#pragma once
// H.264 transport streams made by ffmpeg, with the "HDMV" video
// registration a camcorder writes in front of its PMT entry (its rate and
// scan are what the source's report goes by).
#include <cstdint>
#include <filesystem>
#include <string>

namespace hd_test {

// test_media/<name> made once from ffmpegArgs (everything but the output),
// then given the registration: video format (4 1080i, 5 720p, 6 1080p,
// 3 576p) in the high nibble of formatAndRate, MPEG-2 frame_rate_code in
// the low one; lpcm: its LPCM entry (48 kHz stereo 16-bit) gets the
// recorder's registration too; noDelimiters: the access-unit delimiters
// ffmpeg's multiplexer puts in front of every picture are taken out again.
// Empty when ffmpeg or the patch failed.
std::filesystem::path CamcorderStream(const std::string& name, const std::string& ffmpegArgs,
                                      uint8_t formatAndRate, bool lpcm = false,
                                      bool noDelimiters = false);

}  // namespace hd_test
