// CamProbe's export: what a camcorder MP4/MOV clip holds.
#pragma once

#include <cstdint>

struct SourceFileGroup;

extern "C" {
// Sets the five outputs to 0, then on success to the first video sample
// entry's width and height, size class 0, the format code (11 AVC, 12 stereo
// MVC, attribute bits 4-7 from the vendor 'satt' record) and the vendor
// 'sifo' extra word; returns 1, or the job error word on failure.
int32_t CamProbe(const SourceFileGroup* source, const void* unused, int32_t* width, int32_t* height,
                 int32_t* size_class, int32_t* format_code, int32_t* extra);

using CamProbeFn = int32_t (*)(const SourceFileGroup*, const void*, int32_t*, int32_t*, int32_t*,
                               int32_t*, int32_t*);
}
