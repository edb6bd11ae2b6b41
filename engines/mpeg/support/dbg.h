#pragma once
// Diagnostics (the shared diagnostic output, with the engine's own state)
// and the engine's timing helpers.
#include <cstdint>

#include "plat/dbg_out.h"

void prof_cycles_sub_now(int64_t* acc);
void prof_cycles_add_now(int64_t* acc);
int64_t prof_cycles_to_time(int64_t cycles);  // tenths of a millisecond
const char* prof_format_line(const char* name, int64_t time, int64_t total);
