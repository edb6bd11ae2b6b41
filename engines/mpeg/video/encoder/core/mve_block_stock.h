#pragma once
// Large blocks (picture planes, search pictures) kept between encoder
// instances. A run of a parallel job creates its encoder, codes a few
// groups and frees it, and the next run wants blocks of the same sizes at
// once: handed over from here they are already mapped, so the next
// instance neither faults its hundred megabytes in again nor depends on
// malloc having kept them (it often unmaps them, and the job's peak grows
// with what it keeps but cannot reuse). The stock lives while any
// instance does; the last instance to go frees what it holds, so nothing
// is left once the encoders are gone (a module unloaded after its jobs
// holds no block).
#include <cstddef>

namespace mve {

// Blocks below this go to malloc and back at once: the stock is for the
// sizes malloc maps and unmaps on its own (from 128 KiB as it starts).
constexpr size_t kStockMinBlock = size_t(128) << 10;
// The most the stock keeps at once (blocks no instance holds): about three
// 1920x1088 instances' planes and search pictures.
constexpr size_t kStockMaxBytes = size_t(384) << 20;

// A block of exactly bytes, from the stock when it holds one of that size;
// its contents are undefined. nullptr when there is no memory.
void* stock_take(size_t bytes);
// Gives a block taken with stock_take(bytes) back: kept while an instance
// is open and the bound allows, freed otherwise.
void stock_give(void* block, size_t bytes);

// Each encoder instance opens the stock once and closes it at its end; the
// last close frees the blocks kept.
void stock_open();
void stock_close();

// Bytes of the blocks kept now (tests).
size_t stock_kept_bytes();

}  // namespace mve
