#pragma once
// Aligned blocks of the picture encoder; both are freed with
// sys_free_aligned, which finds the allocator's block address in the word
// just before the block.
#include <cstddef>

void* avce_alloc_aligned16(size_t size);
void* avce_alloc_aligned64(size_t size);
