#pragma once
// Groups of coded pictures handed to one decoder each. The probe run uses
// the same handler to take the stream's parameters from its first group.
#include <atomic>
#include <cstdint>

#include "common/byte_queue.h"
#include "common/es_unit.h"
#include "plat/event.h"
#include "plat/system.h"

constexpr uint32_t kFrameSlotUnits = 94;

struct FrameSlot {
  // Cleared by the decoder that finished the slot, read by the reader.
  std::atomic<uint32_t> busy{0};
  plat::Event freeEvent{true, true};
  uint32_t pictureCount = 0;
  uint32_t leadingDrop = 0;
  uint32_t trailingDrop = 0;
  uint32_t outputCount = 0;
  uint32_t handedOn = 0;       // WaitFrameMemory has passed it on
  ByteQueue* units = nullptr;  // up to 94 EsUnit pointers
  uint8_t displayCounts[kFrameSlotUnits] = {};
};

struct FrameSlotRing {
  FrameSlot* slots = nullptr;
  uint32_t count = 0;
  uint32_t currentIndex = 0;
  ByteQueue* filledSlots = nullptr;
  uint64_t reserve = 0;  // physical memory a filled slot must leave
  // The address-space limits of the memory wait: the room a slot needs,
  // and the mapped size below which a slot never waits.
  uint64_t availableVirtualLimit = 0;
  uint64_t usedVirtualLimit = 0;
  uint32_t minGopPictures = 0;
  EsUnit* window[3] = {};  // older, middle, newest
  int32_t windowTypes[3] = {-1, -1, -1};
};

extern FrameSlotRing gSlots;

// The machine's memory as the slots see it; tests put their own here.
using FrameSlotMemoryFn = plat::MemoryStatus (*)();
extern FrameSlotMemoryFn gFrameSlotMemory;

int32_t CreateFrameSlots();
void FreeGopReader();
FrameSlot* CurrentFrameSlot();
void AcquireFrameSlot();
int32_t AddEsUnitToFrameSlot(FrameSlot* slot, EsUnit* unit);
void WaitFrameMemory(FrameSlot* slot);
// The memory rule of that wait, on the machine gFrameSlotMemory describes.
bool FrameMemoryAllowsSlot();
int32_t HandleVideoPesGop(EsUnit* unit, bool last);
// Takes a unit out of a slot (the decoder's side); null when it is empty.
EsUnit* TakeFrameSlotUnit(FrameSlot* slot);
