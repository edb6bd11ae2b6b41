// The encoder object: configuration at create, set-up at the first encode,
// and the frame flow of each encode (pull a frame, analyse the newest block,
// decide and code the block before it, deliver it).
#include <cmath>
#include <cstring>

#include "bitstream/bit_writer.h"
#include "decoder/decoder_state.h"
#include "dsp/kernels.h"
#include "encoder/encoder_state.h"
#include "frame/aac_alloc.h"
#include "frame/aac_error.h"

namespace {

constexpr uintptr_t kEmpty = AAC_BLOCK_EMPTY;
constexpr int32_t kMinElementBits[11] = {0, 36, 63, 96, 129, 156, 189, 249, 96, 123, 69};

// A slot is a pointer with a status in its low bits, which the alignment of the buffer must leave
// free. Status 0 means that the content is present; an empty slot still owns its buffer.
int32_t statusOf(uintptr_t slot) { return static_cast<int32_t>(slot & AAC_BLOCK_STATUS_MASK); }
template <class T>
T* pointerOf(uintptr_t slot) {
  return reinterpret_cast<T*>(slot & ~AAC_BLOCK_STATUS_MASK);
}
uintptr_t withStatus(uintptr_t slot, uintptr_t status) {
  return (slot & ~AAC_BLOCK_STATUS_MASK) | status;
}

// Rounds the address up to 16 bytes: 0x1008 becomes 0x1010, which the 16 spare bytes leave room
// for. The block must be freed through raw, not through the returned pointer.
void* alignedOrRaise(size_t bytes, void** raw, bool zero) {
  *raw = zero ? aac_calloc_or_raise(1, bytes + 16) : aac_malloc_or_raise(bytes + 16);
  return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(*raw) + 15) & ~uintptr_t{15});
}

// Division in C++ truncates towards zero, so a negative inexact quotient is lowered by one: -7 / 2
// gives -3 and then -4. Negating both the argument and the result gives the ceiling.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

void aac_enc_configure(AacEncoder* enc, aac_enc_config* config) {
  if (config->mpeg_id < 0 || config->mpeg_id > 1 || config->profile != 1 ||
      static_cast<uint32_t>(config->sampling_index) > 11u || config->channel_config < 1 ||
      config->channel_config > 10)
    aac_raise(AAC_ERR_UNSUPPORTED);
  aac_enc& pub = enc->pub;
  pub.mpeg_id = config->mpeg_id;
  pub.profile = 1;
  pub.sampling_index = config->sampling_index;
  pub.channel_config = config->channel_config;
  aac_enc_pce_for_code(pub.channel_config, pub.sampling_index, &enc->pce);
  aac_enc_band_tables_for(pub.sampling_index, &enc->tables);
  // Without a buffer the call only configures; with one it also writes the program config element
  // there.
  if (config->capacity <= 0) return;
  const int32_t b = config->bit_offset;
  if (b < 0 || b > 7 || !config->buffer) aac_raise(AAC_ERR_UNSUPPORTED);
  const int64_t size = pce_bits(enc->pce, b);
  if (8 * static_cast<int64_t>(config->capacity) < b + size) aac_raise(AAC_ERR_BITSTREAM);
  aac_bit_writer w;
  aac_writer_init(&w, config->buffer, config->capacity);
  // The writer starts at bit 0, so the leading bits already in the first byte are put back before
  // the element. With an offset of 3 the top three bits, buffer[0] >> 5, are kept.
  aac_put_bits(&w, static_cast<uint32_t>(config->buffer[0] >> (8 - b)), b);
  write_pce(&w, enc->pce);
  aac_writer_align(&w);
  // Counts from the start of the buffer, including the partly used first byte.
  config->bytes_written = static_cast<int32_t>(aac_writer_position(&w) / 8);
}

// The rate fields, read at every frame, and the output they need.
void aac_enc_check_rate(AacEncoder* enc) {
  const aac_enc& pub = enc->pub;
  const int64_t v = pub.frame_bits_den;
  // The denominator is checked first because everything below divides or scales by it.
  if (v < 1 || pub.reserved4 != 0 || pub.pce_interval < 0) aac_raise(AAC_ERR_UNSUPPORTED);
  const int64_t minimum = pce_header_estimate(enc->pce) + kMinElementBits[pub.channel_config] + 3;
  // The frame size is a fraction, so whole-byte frames alternate between its floor and its
  // ceiling. At 2972.15 bits these are 371 and 372 bytes: the smallest frame must fit in 2968
  // bits, the maximum must allow 2976, and the reservoir must absorb the 8 between them.
  const int64_t lo = floorDiv(pub.frame_bits_num, 8 * v);
  const int64_t hi = -floorDiv(-pub.frame_bits_num, 8 * v);
  if (minimum > 8 * lo || pub.max_frame_bits < 8 * hi || pub.reservoir_size < 8 * (hi - lo))
    aac_raise(AAC_ERR_BITSTREAM);
  // The fill is kept in units of one bit over the denominator, so the size is scaled by it before
  // they are compared.
  if (pub.reservoir_fill < 0 || pub.reservoir_fill > pub.reservoir_size * v)
    aac_raise(AAC_ERR_BITSTREAM);
  // The writer's own bound is the last guard; a buffer that cannot hold the
  // largest frame is refused before anything is written.
  if (pub.min_frame_bits > pub.max_frame_bits || !pub.output ||
      static_cast<int64_t>(pub.output_capacity) < (pub.max_frame_bits + 7) / 8)
    aac_raise(AAC_ERR_BITSTREAM);
}

void decideFromAnalysis(AacEncCore* core, void* user);

AacEncAnalysisContext contextOf(AacEncoder* enc) {
  return {enc->core.elementCount, enc->core.elementKind, enc->core.firstChannel, &enc->tables,
          enc->windowSets};
}

// Plane c shares the window set of the first plane with an equal gain, or
// gets its own in cache entry c.
void aac_enc_window_set(AacEncoder* enc, int32_t c) {
  // A gain that is not finite would poison every sum of its plane's
  // analysis: the plane is coded as silence.
  auto gainOf = [enc](int32_t p) {
    const float g = enc->pub.channel_gains[p];
    return std::isfinite(g) ? g : 0.0f;
  };
  const float g = gainOf(c);
  for (int32_t d = 0; d < c; ++d) {
    // Gains are compared after the replacement, so planes with gains that are not finite share the
    // set of a zero gain.
    if (gainOf(d) == g) {
      enc->windowSets[c] = enc->windowSets[d];
      return;
    }
  }
  auto* ws = static_cast<AacEncWindowSet*>(
      alignedOrRaise(sizeof(AacEncWindowSet), &enc->windowRaw[c], false));
  aac_enc_fill_window_set(ws, g);
  // windowSets may point at the set of another plane, while windowRaw is filled only for the plane
  // that made one, so each allocation is freed once.
  enc->windowCache[c] = enc->windowSets[c] = ws;
}

void aac_enc_setup(AacEncoder* enc) {
  aac_enc& pub = enc->pub;
  if (!pub.frame_alloc || !pub.input) aac_raise(AAC_ERR_UNSUPPORTED);
  aac_enc_check_rate(enc);
  // Marked first: a failure inside the init leaves parts that release frees.
  enc->coreMade = 1;
  // The init clears the whole core, so the fields below have to be set after it.
  aac_enc_core_init(&enc->core, pub.channel_config, pub.sampling_index, pub.bandwidth);
  AacEncCore& core = enc->core;
  core.pceInterval = pub.pce_interval;
  core.pceCounter = 0;
  core.nmrIndex = 0;
  core.decide = decideFromAnalysis;
  core.decideUser = enc;
  // Only the library's own allocator exposes a buffer size that can be checked here.
  if (aac_is_library_frame_alloc(pub.frame_alloc) &&
      pub.frame_alloc->buffer_size < core.channels * AAC_FRAME_UNIT_BYTES)
    aac_raise(AAC_ERR_UNSUPPORTED);
  for (uintptr_t& slot : enc->input) {
    void* buffer = nullptr;
    aac_check_callback(pub.frame_alloc->ops->get(pub.frame_alloc, &buffer));
    // Each buffer is stored as soon as it is obtained, so that a failure on a later one still lets
    // release hand it back.
    slot = reinterpret_cast<uintptr_t>(buffer) | kEmpty;
  }
  for (int32_t i = 0; i < kAacEncSlots; ++i) {
    void* rec = alignedOrRaise(sizeof(AacEncAnalysis), &enc->analysisRaw[i], true);
    enc->analysis[i] = reinterpret_cast<uintptr_t>(rec) | kEmpty;
  }
  for (int32_t c = 0; c < core.channels; ++c) aac_enc_window_set(enc, c);
  enc->setupDone = 1;
}

// Also runs on an encoder whose set-up failed part way: slots without a buffer are skipped and
// coreMade tells whether there is a core to release. The buffers go back through frame_alloc, so
// the allocator must still exist.
void aac_enc_release(AacEncoder* enc) {
  aac_enc& pub = enc->pub;
  for (uintptr_t& slot : enc->input) {
    void* buffer = pointerOf<void>(slot);
    if (pub.frame_alloc && buffer) pub.frame_alloc->ops->put(pub.frame_alloc, buffer);
    slot = 0;
  }
  for (void*& raw : enc->analysisRaw) {
    aac_free(raw);
    raw = nullptr;
  }
  for (int32_t c = 0; c < kAacEncMaxChannels; ++c) {
    aac_free(enc->windowRaw[c]);
    enc->windowRaw[c] = nullptr;
    enc->windowCache[c] = enc->windowSets[c] = nullptr;
  }
  if (enc->coreMade) aac_enc_core_release(&enc->core);
  enc->coreMade = 0;
}

// Samples that are not finite would poison every sum of the analysis; they
// are coded as silence.
void sanitise(float* frame, int32_t channels) {
  for (int32_t i = 0; i < channels * AAC_FRAME_SAMPLES; ++i)
    if (!std::isfinite(frame[i])) frame[i] = 0.0f;
}

// Moves both queues on by one and fills the newest places. The block in analysis[2] spans the
// frames in input[1] and input[2], so analysis[1] spans input[0] and input[1]; the two rotations
// must stay in step.
void aac_enc_pull_frame(AacEncoder* enc) {
  uintptr_t* in = enc->input;
  const uintptr_t oldest = in[0];
  in[0] = in[1];
  in[1] = in[2];
  // The oldest frame has served its last block, so its buffer is offered to the callback for the
  // new one, marked present until the callback says otherwise.
  in[2] = withStatus(oldest, 0);
  uintptr_t* an = enc->analysis;
  const uintptr_t before = an[0];
  an[0] = an[1];
  an[1] = an[2];
  an[2] = before;
  const uintptr_t handed = in[2];
  aac_check_callback(enc->pub.input(&enc->pub, reinterpret_cast<void**>(&in[2])));
  if (!pointerOf<float>(in[2])) {
    // A slot left without a buffer: keep the one handed over, so that it
    // still goes back to the allocator, and refuse a present frame.
    const bool present = statusOf(in[2]) == 0;
    in[2] = withStatus(handed, kEmpty);
    if (present) aac_raise(AAC_ERR_UNSUPPORTED);
  }
  // A block needs both of its frames, so none exists before the second frame or once the input has
  // ended.
  if (statusOf(in[2]) == 0 && statusOf(in[1]) == 0) {
    sanitise(pointerOf<float>(in[2]), enc->core.channels);
    const AacEncAnalysis* prev = statusOf(an[1]) == 0 ? pointerOf<AacEncAnalysis>(an[1]) : nullptr;
    aac_enc_analyse_block(contextOf(enc), pointerOf<AacEncAnalysis>(an[2]), prev,
                          pointerOf<float>(in[1]), pointerOf<float>(in[2]));
    an[2] = withStatus(an[2], 0);
  } else {
    if (statusOf(in[2]) == 0) sanitise(pointerOf<float>(in[2]), enc->core.channels);
    // The record keeps its memory and only its status changes, as the next rotations use it again.
    an[2] = withStatus(an[2], kEmpty);
  }
}

// Called through core.decide. It works on the middle record, whose following block has already
// been analysed, so an attack there can still change this block's windows. A missing neighbour is
// passed as null and counts as having no attack.
void decideFromAnalysis(AacEncCore* core, void* user) {
  auto* enc = static_cast<AacEncoder*>(user);
  const uintptr_t* an = enc->analysis;
  auto* rec = pointerOf<AacEncAnalysis>(an[1]);
  const AacEncAnalysis* prev = statusOf(an[0]) == 0 ? pointerOf<AacEncAnalysis>(an[0]) : nullptr;
  const AacEncAnalysis* next = statusOf(an[2]) == 0 ? pointerOf<AacEncAnalysis>(an[2]) : nullptr;
  aac_enc_decide_block(contextOf(enc), rec, prev, next, pointerOf<float>(enc->input[0]),
                       pointerOf<float>(enc->input[1]));
  // aac_enc_block_choices reads the block through the core, so the pointer has to be set first.
  core->block = &rec->block;
  aac_enc_block_choices(core);
}

// Set-up on the first call, then the pulls; true when a block is ready.
bool aac_enc_advance(AacEncoder* enc) {
  // The first call pulls three frames: F0 and F1 form the first block, and F2 completes the one
  // after it, which the decision looks at. Later calls pull one frame each. After the last frame,
  // one more call with empty input still finds a block in the middle place.
  if (!enc->setupDone) {
    aac_enc_setup(enc);
    aac_enc_pull_frame(enc);
    aac_enc_pull_frame(enc);
  }
  aac_enc_pull_frame(enc);
  return statusOf(enc->analysis[1]) == 0;
}

void aac_enc_deliver(AacEncoder* enc, int32_t frameBytes) {
  AacEncCore& core = enc->core;
  aac_enc& pub = enc->pub;
  // Rate control must leave the evaluation at its chosen index in one of the buffers, because the
  // writer takes its scale factors and sections from there.
  const AacEncResult* result = result_buffer_holding(&core, core.nmrIndex);
  if (!result) aac_raise(AAC_ERR_BITSTREAM);
  write_raw_data_block(&core, result, frameBytes, pub.output, pub.output_capacity,
                       &enc->elementList);
  // Moves only when a block is written. With an interval of 3 the header goes into blocks 0, 3 and
  // 6.
  if (core.pceInterval > 0) core.pceCounter = (core.pceCounter + 1) % core.pceInterval;
  pub.frame_bytes = frameBytes;
  aac_enc_rate_feedback(&core, frameBytes);
  if (pub.output_block) aac_check_callback(pub.output_block(&pub, &enc->elementList));
}

void aac_enc_frame(AacEncoder* enc) {
  aac_enc& pub = enc->pub;
  // Zero on return tells the caller that this call produced no block.
  pub.frame_bytes = 0;
  // The first call skips this because aac_enc_setup makes the same check.
  if (enc->setupDone) aac_enc_check_rate(enc);
  if (!aac_enc_advance(enc)) return;
  AacEncCore& core = enc->core;
  core.frameBitsNum = pub.frame_bits_num;
  core.frameBitsDen = pub.frame_bits_den;
  core.maxFrameBits = pub.max_frame_bits;
  core.minFrameBits = pub.min_frame_bits;
  core.reservoirFill = pub.reservoir_fill;
  core.reservoirSize = pub.reservoir_size;
  // Settled before rate control, since frame_bytes_at adds the header bits when it is set.
  core.pceDue = core.pceInterval > 0 && core.pceCounter == 0;
  const int32_t bytes = aac_enc_rate_control(&core);
  pub.reservoir_fill = core.reservoirFill;
  aac_enc_deliver(enc, bytes);
}

}  // namespace

extern "C" AAC_API aac_error_code aac_enc_create(aac_enc** out, aac_enc_config* config) {
  if (!out || !config) return AAC_ERR_UNSUPPORTED;
  AacEncoder* made = nullptr;
  const aac_error_code rc = aac_run_entry([&] {
    made = static_cast<AacEncoder*>(aac_calloc_or_raise(1, sizeof(AacEncoder)));
    try {
      aac_enc_configure(made, config);
    } catch (const aac::AacRaised&) {
      aac_enc_release(made);
      aac_free(made);
      made = nullptr;
      throw;
    }
  });
  if (rc == AAC_OK) *out = &made->pub;
  return rc;
}

extern "C" AAC_API aac_error_code aac_enc_encode(aac_enc* encoder) {
  if (!encoder) return AAC_ERR_UNSUPPORTED;
  return aac_run_entry([&] { aac_enc_frame(aac_encoder_of(encoder)); });
}

extern "C" AAC_API aac_error_code aac_enc_destroy(aac_enc* encoder) {
  if (!encoder) return AAC_OK;
  AacEncoder* enc = aac_encoder_of(encoder);
  // The frame buffers must go back before the object that records them is freed.
  aac_enc_release(enc);
  aac_free(enc);
  return AAC_OK;
}
