#pragma once
// How many groups of pictures are decoded and encoded in parallel, and how
// many groups each encode run holds, from the machine's memory and
// processors.
//
// On 64-bit Linux the process's address space is never the limit, so a
// machine counts as large on its physical memory alone: above 4080 MB.
#include <cstdint>

struct MachineInfo {
  uint64_t physicalBytes = 0;
  int processors = 1;
};

// The machine this process runs on.
MachineInfo CurrentMachine();

struct WorkerSizingInput {
  int32_t decodeWord = 0;  // entry word 29
  int32_t encodeWord = 0;  // entry word 30
  int32_t runsWord = 0;    // entry word 31
  int32_t optionWord = 0;  // bit 6: smaller picture budget on large machines
  int32_t targetWidth = 0;
  int32_t targetHeight = 0;
  int32_t gopLength = 0;  // pictures per group, in source pictures
  // The source's picture size, for the tables that weigh the scaling.
  int32_t sourceWidth = 0;
  int32_t sourceHeight = 0;
  // The clip lasts a second or less: the words were cleared for it.
  bool shortClip = false;
  MachineInfo machine;
};

struct WorkerPlan {
  int32_t decodeWorkers = 0;
  int32_t encodeWorkers = 0;
  int32_t runsFactor = 1;
  bool automatic = false;  // the words asked for automatic sizing
};

constexpr uint64_t kLargeMachineBytes = 4278190080ull;  // 4080 MB

WorkerPlan SizeWorkers(const WorkerSizingInput& in);
