#pragma once
// The view mode a job's options ask for a 3D source.
#include <cstdint>

// Option bit 7 alone: 1 (the base, left view); bit 8 alone: 2 (the
// dependent, right view); neither or both: 3 (both views side by side).
int32_t ViewModeFromOptions(uint32_t options);
