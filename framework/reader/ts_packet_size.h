#pragma once
// Telling a transport stream, and its packet size, by the head of the file.
#include <cstdint>

// How many bytes of the file's head the test wants.
constexpr uint32_t kTsPacketSizeProbeBytes = 960;

// 188 when five packets in a row start with the sync byte from the first
// byte on, 192 when they do behind a 4-byte prefix, 0 otherwise and when
// fewer than kTsPacketSizeProbeBytes bytes could be read.
uint32_t TsPacketSizeOf(const uint8_t* head, uint32_t length);
