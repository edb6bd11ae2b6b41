// The decoder object: creation from a configuration, the first-call set-up,
// the frame loop with its one-block delay, concealment and release.
#include <cstring>

#include "decoder/decoder_state.h"
#include "decoder/synthesis.h"
#include "dsp/kernels.h"
#include "frame/aac_alloc.h"
#include "frame/aac_error.h"

namespace {

// A refusal of the caller's set-up (no allocator, buffers too small, an
// empty slot): not damaged stream content, so concealment never hides it.
[[noreturn]] void refuse(AacDecoder* d) {
  d->callerFault = 1;
  aac_raise(AAC_ERR_UNSUPPORTED);
}

// Over-allocates by 16 bytes so the address can be rounded up to a multiple of 16: a raw address
// of 0x1008 becomes 0x1010, while 0x1000 stays as it is. The rounded pointer must not be freed;
// *raw is the one to keep for aac_free.
void* alignedAllocation(size_t bytes, void** raw) {
  *raw = aac_malloc_or_raise(bytes + 16);
  return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(*raw) + 15) & ~uintptr_t(15));
}

void configure(AacDecoder* d, aac_dec_config* config) {
  aac_dec& pub = d->pub;
  pub.mpeg_id = config->mpeg_id;
  pub.profile = config->profile;
  pub.sampling_index = config->sampling_index;
  pub.channel_config = config->channel_config;
  // A program config element, when supplied, overrides the profile, sampling index and channel
  // layout copied above. Otherwise the layout comes from the plain channel code.
  if (config->element_length > 0) {
    if (!config->element_bytes || config->skip_bits < 0) aac_raise(AAC_ERR_UNSUPPORTED);
    aac_bit_reader r;
    aac_reader_init(&r, config->element_bytes, config->element_length);
    aac_skip_bits(&r, config->skip_bits);
    AacPce pce;
    aac_parse_pce(&r, &pce);
    aac_bits_exhausted(&r);
    // Rounds up to whole bytes, counted from the start of element_bytes with the skipped bits
    // included: a position of 83 bits gives 11.
    config->consumed = static_cast<int32_t>((aac_reader_position(&r) + 7) / 8);
    pub.profile = pce.objectType;
    pub.sampling_index = pce.samplingIndex;
    pub.channel_config = aac_channel_map_from_pce(pce, &d->map);
  } else {
    aac_channel_map_from_code(pub.channel_config, &d->map);
  }
  // Runs after both branches, so values from a parsed element meet the same limits as the caller's
  // own. The sampling index must pass here before it selects the band tables.
  if (pub.mpeg_id < 0 || pub.mpeg_id > 1 || pub.profile != 1 || pub.sampling_index < 0 ||
      pub.sampling_index >= kAacSamplingIndices || pub.channel_config < 1 ||
      pub.channel_config > 10)
    aac_raise(AAC_ERR_UNSUPPORTED);
  aac_band_tables_for(pub.sampling_index, &d->bands);
}

// Works on a half-built decoder too, because creation zeroes the object and each raw pointer is
// cleared once freed. It leaves setupDone alone, so the object itself has to be freed next, as
// both callers do.
void release(AacDecoder* d) {
  // The slot carries a block status in its low bits; the allocator must get back the bare address.
  void* buffer =
      reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(d->outputSlot) & ~AAC_BLOCK_STATUS_MASK);
  if (d->pub.frame_alloc && buffer) d->pub.frame_alloc->ops->put(d->pub.frame_alloc, buffer);
  d->outputSlot = nullptr;
  for (void*& raw : d->stateRaw) {
    aac_free(raw);
    raw = nullptr;
  }
  for (void*& raw : d->windowRaw) {
    aac_free(raw);
    raw = nullptr;
  }
  std::memset(d->windowSets, 0, sizeof d->windowSets);
  std::memset(d->windowCache, 0, sizeof d->windowCache);
}

// Every step keeps what an earlier, failed attempt obtained, so a caller
// that runs the decoder again after a failed set-up leaks nothing.
void setup(AacDecoder* d) {
  aac_dec& pub = d->pub;
  d->noiseState = 0;
  if (pub.output && !pub.frame_alloc) refuse(d);
  if (pub.frame_alloc) {
    if (aac_is_library_frame_alloc(pub.frame_alloc) &&
        pub.frame_alloc->buffer_size < d->map.channelCount * AAC_FRAME_UNIT_BYTES)
      refuse(d);
    if (!d->outputSlot) {
      void* buffer = nullptr;
      aac_check_callback(pub.frame_alloc->ops->get(pub.frame_alloc, &buffer));
      d->outputSlot = buffer;
    }
  }
  // Only elementCount states are allocated, not the five that AacBlockState declares, so elements
  // at or beyond elementCount must never be touched.
  const size_t stateBytes = sizeof(AacElementState) * static_cast<size_t>(d->map.elementCount);
  void* states[2];
  for (int i = 0; i < 2; ++i) {
    if (!d->stateRaw[i]) {
      void* raw;
      states[i] = alignedAllocation(stateBytes, &raw);
      // Recorded at once, so that if the second allocation raises, the first is still found by a
      // retry or by release.
      d->stateRaw[i] = raw;
      std::memset(states[i], 0, stateBytes);
    } else {
      states[i] = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(d->stateRaw[i]) + 15) &
                                          ~uintptr_t(15));
    }
  }
  // Both slots start empty, which is why the first decoded block delivers nothing.
  d->current = aac_with_status(reinterpret_cast<uintptr_t>(states[0]), AAC_BLOCK_EMPTY);
  d->previous = aac_with_status(reinterpret_cast<uintptr_t>(states[1]), AAC_BLOCK_EMPTY);
  for (int32_t c = 0; c < d->map.channelCount; ++c) {
    const float g = pub.gains[c];
    d->windowSets[c] = nullptr;
    // Channels with equal gain share one window set. Gains of 1, 1 and 0.5 build sets for channels
    // 0 and 2, and channel 1 points at channel 0's. A gain of zero leaves the pointer null, which
    // later means silence.
    for (int32_t e = 0; e < c; ++e) {
      if (pub.gains[e] == g && d->windowSets[e]) {
        d->windowSets[c] = d->windowSets[e];
        break;
      }
    }
    if (d->windowSets[c] || g == 0.0f) continue;
    if (!d->windowCache[c]) {
      void* raw;
      auto* ws = static_cast<AacWindowSet*>(alignedAllocation(sizeof(AacWindowSet), &raw));
      d->windowRaw[c] = raw;
      aac_fill_window_set(ws, g);
      d->windowCache[c] = ws;
    }
    d->windowSets[c] = d->windowCache[c];
  }
  // Set last, so a raise anywhere above makes the next decode call run the set-up again.
  d->setupDone = 1;
}

int32_t channelsOf(int32_t kind) { return kind == kCpe ? 2 : 1; }

void synthesise(AacDecoder* d) {
  AacBlockState* block = aac_block_of(d->current);
  // Counts output channels across elements: a single, a pair and an LFE take planes 0, 1-2 and 3.
  // It must advance for skipped elements too.
  int32_t plane = 0;
  for (int32_t e = 0; e < d->map.elementCount; ++e) {
    const int32_t kind = d->map.elementKind[e];
    const int32_t n = channelsOf(kind);
    bool audible = false;
    // One audible channel is enough to process a whole pair, since both channels are reconstructed
    // in one call.
    for (int32_t c = 0; c < n; ++c) audible |= d->windowSets[plane + c] != nullptr;
    if (audible) {
      if (kind == kCpe)
        aac_process_cpe(d, &block->elements[e]);
      else
        aac_process_sce(&block->elements[e], d);
    }
    plane += n;
  }
}

void writeFrame(AacDecoder* d) {
  auto* frame =
      reinterpret_cast<float*>(reinterpret_cast<uintptr_t>(d->outputSlot) & ~AAC_BLOCK_STATUS_MASK);
  if (!frame) refuse(d);
  const AacBlockState* prev = aac_block_of(d->previous);
  const AacBlockState* cur = aac_block_of(d->current);
  int32_t plane = 0;
  for (int32_t e = 0; e < d->map.elementCount; ++e) {
    const int32_t n = channelsOf(d->map.elementKind[e]);
    for (int32_t c = 0; c < n; ++c, ++plane) {
      // The frame is planar: each channel fills AAC_FRAME_SAMPLES consecutive floats.
      float* out = frame + AAC_FRAME_SAMPLES * plane;
      const AacWindowSet* ws = d->windowSets[plane];
      if (!ws) {
        aac_vectors.vec_zero(out, AAC_FRAME_SAMPLES);
        continue;
      }
      aac_overlap_plane(out, prev->elements[e].ics[c], prev->elements[e].values[c],
                        cur->elements[e].ics[c], cur->elements[e].values[c], *ws);
    }
  }
}

// The status bits travel with their pointer, so a block keeps its status when it changes from
// current to previous.
void swapStates(AacDecoder* d) {
  const uintptr_t t = d->current;
  d->current = d->previous;
  d->previous = t;
}

void deliver(AacDecoder* d, int32_t status) {
  d->outputSlot =
      reinterpret_cast<void*>(aac_with_status(reinterpret_cast<uintptr_t>(d->outputSlot), status));
  aac_check_callback(d->pub.output(&d->pub, &d->outputSlot));
}

// Each call completes the block before the one it parses, because the overlap needs both. The
// first call only fills a state; the second writes the first block's frame, swaps, and delivers it
// with the status that block carried.
void decodeBlock(AacDecoder* d) {
  if (!d->setupDone) setup(d);
  if (!d->pub.input) refuse(d);
  // Raised only after the set-up and input checks, so aac_dec_decode can tell a failure inside a
  // block, which costs a state swap, from one before or after it.
  d->inBlock = 1;
  d->current = aac_with_status(d->current, AAC_BLOCK_DECODED);
  aac_dec_parse_block(d);
  synthesise(d);
  // Must come before the swap, while previous is still the older block. A lost previous block
  // writes no samples but is still delivered below with its lost status.
  if (d->pub.output && aac_status_of(d->previous) == AAC_BLOCK_DECODED) writeFrame(d);
  swapStates(d);
  d->inBlock = 0;
  // The block before this one: nothing to deliver after creation or an end.
  const int32_t status = aac_status_of(d->current);
  if (status != AAC_BLOCK_EMPTY && d->pub.output) deliver(d, status);
}

void endStream(AacDecoder* d) {
  if (!d->setupDone) setup(d);
  // The swap turns this empty mark into the previous status, so the next block starts afresh with
  // no overlap from the ended stream. The block still held is not written out, and the output
  // callback receives the empty status instead.
  d->current = aac_with_status(d->current, AAC_BLOCK_EMPTY);
  d->inBlock = 0;
  swapStates(d);
  if (d->pub.output) deliver(d, AAC_BLOCK_EMPTY);
}

}  // namespace

extern "C" AAC_API aac_error_code aac_dec_create(aac_dec** out, aac_dec_config* config) {
  if (!out || !config) return AAC_ERR_UNSUPPORTED;
  AacDecoder* made = nullptr;
  const aac_error_code rc = aac_run_entry([&] {
    made = static_cast<AacDecoder*>(aac_calloc_or_raise(1, sizeof(AacDecoder)));
    try {
      configure(made, config);
    } catch (const aac::AacRaised&) {
      // Reads only zeroed or recorded pointers, so it can run wherever configure stopped. The
      // rethrow lets aac_run_entry produce the error code, and *out stays unwritten.
      release(made);
      aac_free(made);
      made = nullptr;
      throw;
    }
  });
  if (rc == AAC_OK) *out = &made->pub;
  return rc;
}

extern "C" AAC_API aac_error_code aac_dec_decode(aac_dec* decoder) {
  if (!decoder) return AAC_ERR_UNSUPPORTED;
  AacDecoder* d = aac_decoder_of(decoder);
  // Cleared on each call so an earlier refusal cannot switch off concealment for this one.
  d->callerFault = 0;
  const aac_error_code rc = aac_run_entry([&] {
    if (decoder->input_length > 0)
      decodeBlock(d);
    else
      endStream(d);
  });
  if (rc == AAC_OK) return rc;
  const bool damaged = (rc == AAC_ERR_BITSTREAM || rc == AAC_ERR_UNSUPPORTED) && !d->callerFault;
  if (!damaged || decoder->concealment <= 0) {
    d->inBlock = 0;
    return rc;
  }
  ++decoder->error_count;
  if (!d->inBlock) return AAC_OK;
  // A lost block spoils two frames, its own and the one that overlaps into it. With A good, B
  // damaged and C good, the call for B reports A as lost, the call for C reports B as lost, and
  // the call after that delivers C.
  d->current = aac_with_status(d->current, AAC_BLOCK_LOST);
  d->inBlock = 0;
  swapStates(d);
  if (aac_status_of(d->current) == AAC_BLOCK_EMPTY || !decoder->output) return AAC_OK;
  // The callback may raise as well, and the first aac_run_entry has already ended, so this needs
  // its own.
  return aac_run_entry([&] { deliver(d, AAC_BLOCK_LOST); });
}

extern "C" AAC_API aac_error_code aac_dec_destroy(aac_dec* decoder) {
  if (!decoder) return AAC_OK;
  AacDecoder* d = aac_decoder_of(decoder);
  release(d);
  aac_free(d);
  return AAC_OK;
}
