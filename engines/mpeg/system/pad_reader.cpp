// The LPCM reader: frames of 80 or 160 sample times unpacked per the header
// bytes the feeder sets, with time stamps from the feeder's PTS.
#include <cstdlib>
#include <cstring>

#include "support/dbg.h"
#include "system/lpcm.h"

namespace {

constexpr int64_t kClock = 27000000;

// Waits until an input byte is there; false when the input has ended.
bool have_byte(pad_instance* p) {
  // An empty refill marks the end of input: eof_seen is set and the next turn of the loop returns
  // false, as later calls do while the flag stays set. With an input callback the data and a new
  // au_offset are fetched here; without one the routine suspends, and pad_decode has reset pos and
  // end by the time it resumes.
  while (p->pos == p->end) {
    if (p->eof_seen) return false;
    if (p->input) {
      p->head.data = p->pos;
      p->head.length = 0;
      p->input(p);
      p->pos = p->head.data;
      p->end = p->pos + (p->head.data && p->head.length > 0 ? p->head.length : 0);
      p->to_next_au = p->au_offset;
    } else {
      resume_suspend(&p->rs);
    }
    if (p->pos == p->end) p->eof_seen = 1;
  }
  return true;
}

int next_byte(pad_instance* p) {
  if (!have_byte(p)) return -1;
  --p->to_next_au;
  ++p->taken;
  return *p->pos++;
}

// Discarded bytes still count as taken, so the total pad_decode returns and the distance to the
// next access unit stay in step with the input.
void drop_input(pad_instance* p) {
  p->taken += static_cast<uint64_t>(p->end - p->pos);
  p->to_next_au -= p->end - p->pos;
  p->pos = p->end;
}

// Reads one frame into the sample buffer; false when the input ended inside.
bool read_frame(pad_instance* p) {
  const int ch = static_cast<int>(p->channels), times = static_cast<int>(p->samples_per_frame);
  const int bits = static_cast<int>(p->bits);
  if (bits == 16) {
    for (int i = 0; i < times * ch; ++i) {
      const int hi = next_byte(p), lo = next_byte(p);
      // Testing lo alone is enough: eof_seen stays set, so when the first read fails the second
      // returns -1 too.
      if (lo < 0) return false;
      p->samples.s16[i] = static_cast<int16_t>(hi << 8 | lo);
    }
    return true;
  }
  // 20 and 24 bits (one or two channels): per pair of sample times the top
  // 16 bits of every sample, then the rest in the same order.
  const int n = 2 * ch;
  // Samples end up left-aligned in 32 bits. Bytes 12 34 (hex) give 0x12340000; an extra byte AB
  // makes that 0x1234AB00 at 24 bits, while at 20 bits its high nibble gives 0x1234A000 and its
  // low nibble goes to the next sample.
  for (int pair = 0; pair < times / 2; ++pair) {
    int32_t* out = p->samples.s32 + pair * n;
    for (int i = 0; i < n; ++i) {
      const int hi = next_byte(p), lo = next_byte(p);
      if (lo < 0) return false;
      out[i] = static_cast<int32_t>(static_cast<uint32_t>(hi << 8 | lo) << 16);
    }
    if (bits == 20) {
      for (int i = 0; i < n; i += 2) {
        const int b = next_byte(p);
        if (b < 0) return false;
        out[i] |= (b >> 4) << 12;
        out[i + 1] |= (b & 15) << 12;
      }
    } else {
      for (int i = 0; i < n; ++i) {
        const int b = next_byte(p);
        if (b < 0) return false;
        out[i] |= b << 8;
      }
    }
  }
  return true;
}

void take_header(pad_instance* p) {
  const uint8_t b = p->header[1];
  static const uint32_t kBits[4] = {16, 20, 24, 16};
  static const uint32_t kRates[4] = {48000, 96000, 44100, 44100};
  // A header byte of 0x54 selects 20 bits, 96000 Hz, 160 sample times and five channels.
  p->bits = kBits[b >> 6];
  p->sampling_rate = kRates[(b >> 4) & 3];
  p->samples_per_frame = p->sampling_rate == 96000 ? 160 : 80;
  p->channels = (b & 7) + 1u;
}

void pad_main(void* arg) {
  pad_instance* p = static_cast<pad_instance*>(arg);
  p->to_next_au = p->au_offset;
  while (p->to_next_au > 0)
    if (next_byte(p) < 0) return;
  for (;;) {
    if (p->frame_hook) p->frame_hook(p);
    // Input must be there before the header is read, because the feeder may change the header
    // bytes, PTS and flags together with the delivery that ends the wait.
    if (!have_byte(p)) return;
    take_header(p);
    p->frame_time = static_cast<int64_t>(p->sample_count) * kClock / p->sampling_rate;
    if (p->head.flags & io_time_given) {
      p->head.flags &= ~io_time_given;
      if (p->head.flags & io_check_limits) {
        if (p->to_next_au != 0)
          dbg_printf("Wrong Access Unit Pointer %d\n", static_cast<int>(p->to_next_au));
        if (p->frame_time < p->pts - 225 || p->frame_time > p->pts + 87)
          dbg_printf("sync error PCM audio PTS:%d MUX PTS:%d\n", static_cast<int>(p->frame_time),
                     static_cast<int>(p->pts));
      }
      // The PTS is rounded to the nearest sample: 27000000 at 48000 Hz becomes sample 48000. This
      // frame reports the PTS itself, and later frames derive their time from the count.
      p->sample_count = static_cast<uint32_t>((p->sampling_rate * p->pts + kClock / 2) / kClock);
      p->frame_time = p->pts;
      p->head.flags |= io_time_valid;
    }
    if (p->head.flags & io_end) {
      drop_input(p);
      resume_suspend(&p->rs);
      continue;
    }
    // 20- and 24-bit packing is defined for one and two channels only: such
    // frames are passed over, never unpacked into a buffer they do not fit.
    if (p->bits != 16 && p->channels > 2) {
      const long bytes = static_cast<long>(p->samples_per_frame) * p->channels * p->bits / 8;
      for (long i = 0; i < bytes; ++i)
        if (next_byte(p) < 0) return;
      // Skipped frames still advance the count, so the times of the frames after them stay right.
      p->sample_count += p->samples_per_frame;
      continue;
    }
    if (!read_frame(p)) return;
    // The callback runs before the count moves on, so it sees the time and count of the frame's
    // first sample.
    if (p->pcm_out) p->pcm_out(p, &p->samples);
    p->sample_count += p->samples_per_frame;
  }
}

}  // namespace

LPCM_EXPORT pad_instance* pad_initialize(const pad_params* params) {
  pad_instance* p = static_cast<pad_instance*>(std::calloc(1, sizeof(pad_instance)));
  if (!p) return nullptr;
  if (params) {
    p->frame_hook = params->frame_hook;
    p->input = params->input;
    p->pcm_out = params->pcm_out;
  }
  return p;
}

LPCM_EXPORT int32_t pad_decode(pad_instance* p) {
  if (!p) return 0;
  const int32_t len = p->head.data && p->head.length > 0 ? p->head.length : 0;
  p->pos = p->head.data;
  p->end = p->pos + len;
  const uint64_t before = p->taken;
  if (p->head.flags & io_end && !resume_pending(&p->rs)) {
    drop_input(p);
  } else if (!resume_run(&p->rs, pad_main, p)) {
    p->head.flags |= io_end;
  }
  // The unread rest goes back to the feeder through the head, and an access unit offset already
  // passed is reported as -1.
  p->head.data = p->pos;
  p->head.length = static_cast<int32_t>(p->end - p->pos);
  p->au_offset = p->to_next_au < 0 ? -1 : static_cast<int32_t>(p->to_next_au);
  return static_cast<int32_t>(p->taken - before);
}

LPCM_EXPORT void pad_resync(pad_instance* p) {
  if (!p) return;
  resume_drop(&p->rs);
  p->head.length = 0;
  p->eof_seen = 0;
  p->head.flags &= ~0x43u;
}

LPCM_EXPORT void pad_deinitialize(pad_instance* p) {
  if (!p) return;
  // The suspended state lives inside the instance, so it has to be dropped before the memory is
  // freed.
  resume_drop(&p->rs);
  std::free(p);
}
