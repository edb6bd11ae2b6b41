// The LPCM writer: each call packs one delivery of the source into pairs of
// sample times and gives its PTS.
#include <cstdlib>

#include "system/lpcm.h"

// Parameters are checked before anything is allocated, so a refusal leaves nothing to free. The
// returned instance belongs to the caller and ends with pae_deinitialize.
LPCM_EXPORT pae_instance* pae_initialize(const pae_params* params) {
  if (!params) return nullptr;
  const int ch = params->channels, bits = params->bits, rate = params->sampling_rate;
  // Only the defined forms: 16 bits with 1-8 channels, 20 and 24 bits with
  // one or two, at the three rates of the header.
  if (ch < 1 || ch > 8 || (bits != 16 && bits != 20 && bits != 24) || (bits != 16 && ch > 2))
    return nullptr;
  if (rate != 48000 && rate != 44100 && rate != 96000) return nullptr;
  pae_instance* w = static_cast<pae_instance*>(std::calloc(1, sizeof(pae_instance)));
  if (!w) return nullptr;
  w->header[0] = static_cast<uint8_t>((params->emphasis & 1) << 7 | (params->mute & 1) << 6);
  // The codes mirror the reader's tables, where 96000 Hz comes before 44100. 20 bits, 44100 Hz and
  // one channel give 0x40 | 0x20 | 0 = 0x60.
  w->header[1] = static_cast<uint8_t>((bits == 16   ? 0x00
                                       : bits == 20 ? 0x40
                                                    : 0x80) |
                                      (rate == 48000   ? 0x00
                                       : rate == 44100 ? 0x20
                                                       : 0x10) |
                                      (ch - 1));
  w->header[2] = static_cast<uint8_t>(params->dynamic_range & 0xFF);
  w->channels = static_cast<uint32_t>(ch);
  w->bits = static_cast<uint32_t>(bits);
  w->sampling_rate = static_cast<uint32_t>(rate);
  w->samples_per_frame = rate == 96000 ? 160 : 80;
  w->bit_rate = static_cast<uint32_t>(rate * ch * bits);
  const int in_size = bits == 16 ? 2 : 4;
  const int by_source = pae_source_bytes / (in_size * ch);
  const int by_output = pae_output_bytes * 8 / (bits * ch);
  // The capacity in sample times is the tighter of the input and output limits, made even because
  // packing works on pairs; a limit of 121 becomes 120.
  w->source_capacity = static_cast<uint32_t>((by_source < by_output ? by_source : by_output) & ~1);
  w->source = params->source;
  return w;
}

LPCM_EXPORT void pae_encode(pae_instance* w) {
  if (!w) return;
  // The length is cleared before the done test, so a call after the end yields no bytes.
  w->head.length = 0;
  if (w->head.flags & mxe_done) return;
  int32_t times = w->source ? w->source(w, &w->source_buffer) : 0;
  // A source that claims more than its buffer holds is cut to what fits.
  if (times > static_cast<int32_t>(w->source_capacity))
    times = static_cast<int32_t>(w->source_capacity);
  // An odd last sample time is dropped: 7 delivered times give 3 pairs. A missing source, or a
  // count of 1, 0 or less, gives no pair and ends the stream for good.
  const int pairs = times > 0 ? times / 2 : 0;
  if (pairs == 0) {
    w->head.flags |= mxe_done;
    return;
  }
  const int ch = static_cast<int>(w->channels), n = 2 * ch;
  uint8_t* o = w->output;
  if (w->bits == 16) {
    for (int i = 0; i < pairs * n; ++i) {
      const uint16_t v = static_cast<uint16_t>(w->source_buffer.s16[i]);
      *o++ = static_cast<uint8_t>(v >> 8);
      *o++ = static_cast<uint8_t>(v);
    }
  } else {
    for (int pair = 0; pair < pairs; ++pair) {
      const int32_t* in = w->source_buffer.s32 + pair * n;
      for (int i = 0; i < n; ++i) {
        const uint32_t v = static_cast<uint32_t>(in[i]);
        *o++ = static_cast<uint8_t>(v >> 24);
        *o++ = static_cast<uint8_t>(v >> 16);
      }
      // The low bits follow the top halves of the whole pair. In 20-bit mono, 0x1234A000 and
      // 0x5678B000 are written as 12 34 56 78 AB.
      if (w->bits == 20) {
        for (int i = 0; i < n; i += 2)
          *o++ = static_cast<uint8_t>(((static_cast<uint32_t>(in[i]) >> 12) & 15) << 4 |
                                      ((static_cast<uint32_t>(in[i + 1]) >> 12) & 15));
      } else {
        for (int i = 0; i < n; ++i) *o++ = static_cast<uint8_t>(static_cast<uint32_t>(in[i]) >> 8);
      }
    }
  }
  const int64_t rate = w->sampling_rate;
  // The stamp belongs to the first sample of this delivery, so it is computed before the count
  // advances. It is rounded to the nearest tick: sample 80 at 44100 Hz gives 48980.
  w->pts = (static_cast<int64_t>(w->sample_count) * 27000000 + rate / 2) / rate;
  w->sample_count += static_cast<uint32_t>(2 * pairs);
  w->head.data = w->output;
  // The division is exact because a pair fills whole bytes; even one mono 20-bit pair is 40 bits,
  // or 5 bytes.
  w->head.length = static_cast<int32_t>(w->bits * w->channels * pairs * 2 / 8);
}

LPCM_EXPORT void pae_deinitialize(pae_instance* w) { std::free(w); }
