#pragma once
// Walking the messages of an SEI payload (emulation prevention removed).
#include <cstddef>
#include <cstdint>
#include <functional>

// Calls visit(type, payload, size) for each message while more than 2 bytes
// remain and the message fits; a message whose size runs past the payload
// ends the walk, and so does visit answering false.
void WalkSeiMessages(const uint8_t* rbsp, size_t length,
                     const std::function<bool(uint32_t, const uint8_t*, size_t)>& visit);
