// The encoder's exports, set-up, frame loop, PCM intake, header and bit
// writer.
#include <cstring>

#include "audio/l3enc/mae_l3.h"
#include "audio/mae.h"
#include "audio/psy_tables.h"
#include "mpa_tables/layer2_alloc.h"
#include "support/dbg.h"
#include "support/sys.h"

namespace {

// Ticks per second of frame_time, at the rate of the MPEG system clock.
constexpr int64_t kClock = 27000000;

// Only reports; set-up goes on. The ring lies at an aligned offset in the instance, so it need
// only be looked at when the instance itself is misaligned.
void report_alignment(const mae_instance* e) {
  auto misaligned = [](const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) != 0; };
  if (misaligned(e)) {
    dbg_screen_printf("ALIGN ERROR iinst(%x) bound %d\n",
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(e)), 16);
    if (misaligned(&e->pcm_ring[0][0]))
      dbg_screen_printf("ALIGN ERROR &iinst->ring_buffer[ 0 ][ 0 ](%x) bound %d\n",
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(&e->pcm_ring[0][0])), 16);
  }
}

// Smallest frame that holds the fixed fields; a smaller one cannot be coded.
int fixed_bits(const mae_instance* e) {
  int bits = 32 + (e->error_protection ? 16 : 0);
  if (e->layer == 1) return bits + 4 * 32 * e->channels;
  if (e->layer == 3) return bits + mae_l3_side_bits(e->version, e->channels);
  const mad_l2_table* t = e->l2_table;
  for (int sb = 0; sb < t->sblimit; ++sb) bits += t->nbal[sb] * e->channels;
  return bits;
}

// Reads one frame of PCM into the ring; returns the sample frames delivered.
int read_pcm(mae_instance* e) {
  // Without a source the count is 0, which run takes as the end of input.
  int n = e->pcm_source ? e->pcm_source(e, e->source_buffer) : 0;
  // A source may not deliver more than a frame; more would not fit the frame
  // and is dropped rather than read past the buffer.
  if (n < 0) n = 0;
  if (n > e->samples_per_frame) n = e->samples_per_frame;
  const int nch = e->channels;
  // Fills a whole frame even when the source delivers less: 500 of 1152 sample frames leave the
  // other 652 as silence. Samples are scaled to the range from -1 to just below 1.
  for (int i = 0; i < e->samples_per_frame; ++i) {
    const uint32_t p = (e->sample_pos + static_cast<uint32_t>(i)) & 2047;
    for (int ch = 0; ch < nch; ++ch)
      e->pcm_ring[ch][p] = i < n ? e->source_buffer[i * nch + ch] * (1.0f / 32768.0f) : 0.0f;
  }
  return n;
}

// Hands the finished frame to the caller of mae_encode by suspending run; the next mae_encode goes
// on from here. The length is added to bytes_handed before run clears it.
void frame_done(mae_instance* e) {
  e->head.data = e->frame_buffer;
  e->bytes_handed += static_cast<uint32_t>(e->head.length);
  resume_suspend(&e->rs);
}

// Body of the resumable encoder. Its locals, such as residue and delivered, live across calls of
// mae_encode, because frame_done suspends in the middle of the loop.
void run(void* arg) {
  mae_instance* e = static_cast<mae_instance*>(arg);
  // Frame geometry: slots per frame and the padding residue.
  const long a = e->frame_bit_rate / e->bits_per_slot;
  const long b = a * e->samples_per_frame;
  const long rate = e->table_rate;
  const long slots = b / rate, rem = b % rate;
  // Padding keeps the average rate exact. Layer II at 128000 bit/s and 44100 Hz gives 16000 * 1152
  // / 44100 = 417 slots, remainder 42300. The residue starts at 1800, below 42300, so the first
  // frame gets a 418th slot and the residue becomes 3600. A remainder of 0 never pads.
  long residue = rate - rem;
  e->sample_pos = 0;
  int delivered = read_pcm(e);
  while (delivered > 0) {
    // Start of the frame in clock ticks, rounded to nearest: 1152 samples at 48000 Hz make 648000
    // ticks.
    e->frame_time = (static_cast<int64_t>(e->sample_pos) * kClock + rate / 2) / rate;
    if (residue < rem) {
      e->padding = 1;
      residue += rate;
    } else {
      e->padding = 0;
    }
    residue -= rem;
    const int frame_bits = static_cast<int>(e->bits_per_slot * (slots + e->padding));
    const int nch = e->channels;
    mae_layer_work& w = e->work;
    int left;
    if (e->layer == 3) {
      if (!mae_l3_frame(e, frame_bits)) break;
      left = 0;
    } else if (e->layer == 1) {
      // Twelve blocks of 32 samples. The position is unsigned and the ring size a power of two, so
      // at sample_pos 0 the subtraction wraps to ring index 1984.
      for (int ch = 0; ch < nch; ++ch)
        for (int k = 0; k < 12; ++k)
          mae_subband_block(e->pcm_ring[ch], (e->sample_pos - 64 + 32 * k) & 2047,
                            w.sb_sample[ch][0][k]);
      left = mae_layer1_frame(e, frame_bits);
    } else {
      // The 36 blocks form three parts of 12: block 30 is part 2, sample 6.
      for (int ch = 0; ch < nch; ++ch)
        for (int k = 0; k < 36; ++k)
          mae_subband_block(e->pcm_ring[ch], (e->sample_pos + 32 * k) & 2047,
                            w.sb_sample[ch][k / 12][k % 12]);
      const int cap =
          e->frame_bits_cap > 0 && e->frame_bits_cap < frame_bits ? e->frame_bits_cap : frame_bits;
      // The coder sees only the capped budget; the bits held back are added to what it left over
      // and become zeros below. With 3344 bits, a cap of 3000 and 10 left over, 354 zeros follow.
      left = mae_layer2_frame(e, cap) + (frame_bits - cap);
    }
    // Written in pieces of at most 24 bits to stay within what the accumulator can take at once.
    for (; left > 0; left -= left > 24 ? 24 : left) mae_put_bits(e, 0, left > 24 ? 24 : left);
    frame_done(e);
    e->head.length = 0;
    // Must precede read_pcm, which stores the new samples at sample_pos.
    e->sample_pos += static_cast<uint32_t>(e->samples_per_frame);
    delivered = read_pcm(e);
  }
  // Layer III may still hold coded data when input ends; what the flush puts in the buffer goes
  // out as a last frame.
  if (e->layer == 3) {
    mae_l3_flush(e);
    if (e->head.length > 0) frame_done(e);
  }
}

}  // namespace

// Up to 7 bits can be waiting from the last call, so n may be at most 25 for the 32-bit
// accumulator. The value must have no bits above n, since it is merged by OR and would spoil the
// waiting ones.
void mae_put_bits(mae_instance* e, uint32_t value, int n) {
  if (n <= 0) return;
  e->accumulator = (e->accumulator << n) | value;
  e->bits_pending += static_cast<uint32_t>(n);
  while (e->bits_pending >= 8) {
    // The frame buffer holds the largest frame set-up lets through; a write
    // past it would be a fault of the coder, so it is dropped.
    if (e->head.length < static_cast<int32_t>(sizeof e->frame_buffer))
      e->frame_buffer[e->head.length++] =
          static_cast<uint8_t>(e->accumulator >> (e->bits_pending - 8));
    e->bits_pending -= 8;
  }
}

void mae_put_bits_masked(mae_instance* e, uint32_t value, int n) {
  if (n > 25) dbg_printf("Cannot read or write more than 25 bits at a time(%d).\n", n);
  // Splits a wide value so that each piece fits the accumulator, upper part first: 25 bits go out
  // as 9 and 16, 32 bits as 16 and 16.
  if (n > 24) {
    mae_put_bits(e, (value >> 16) & ((1u << (n - 16)) - 1), n - 16);
    n = 16;
  }
  mae_put_bits(e, value & ((1u << n) - 1), n);
}

uint32_t mae_bits_written(const mae_instance* e) { return e->bytes_handed * 8 + e->bits_pending; }

void mae_write_header(mae_instance* e) {
  mae_put_bits(e, 0xFFF, 12);
  mae_put_bits(e, e->version, 1);
  mae_put_bits(e, static_cast<uint32_t>(4 - e->layer), 2);
  mae_put_bits(e, e->error_protection ? 0 : 1, 1);
  mae_put_bits(e, e->bitrate_index, 4);
  mae_put_bits(e, static_cast<uint32_t>(e->sampling_index), 2);
  mae_put_bits(e, static_cast<uint32_t>(e->padding), 1);
  mae_put_bits(e, e->private_bit & 1, 1);
  mae_put_bits(e, e->mode, 2);
  mae_put_bits(e, static_cast<uint32_t>(e->mode_ext), 2);
  mae_put_bits(e, e->copyright & 1, 1);
  mae_put_bits(e, e->original & 1, 1);
  mae_put_bits(e, e->emphasis & 3, 2);
}

// Checks the parameters, builds the instance and returns null on any refusal, freeing what was
// allocated by then. Nothing is encoded and no PCM is pulled until mae_encode.
MPA_EXPORT mae_instance* mae_initialize(const mae_params* p) {
  if (!p) return nullptr;
  int version, index;
  // The index is the two-bit rate code of the header, and version tells the MPEG-1 rates from the
  // halved LSF ones.
  switch (p->sample_rate) {
    case 16000:
      version = 0, index = 2;
      break;
    case 22050:
      version = 0, index = 0;
      break;
    case 24000:
      version = 0, index = 1;
      break;
    case 32000:
      version = 1, index = 2;
      break;
    case 44100:
      version = 1, index = 0;
      break;
    case 48000:
      version = 1, index = 1;
      break;
    default:
      // An instance without a rate index could only write broken headers.
      dbg_printf(" %ld is not a legal sample rate\n", static_cast<long>(p->sample_rate));
      return nullptr;
  }
  if (p->layer < 1 || p->layer > 3 || p->mode > 3 || p->bit_rate <= 0) return nullptr;
  // The block has to come zeroed: finished, frame_bits_cap, bits_pending and others are not set
  // below.
  void* block = sys_calloc_aligned(sizeof(mae_instance));
  if (!block) return nullptr;
  mae_instance* e = static_cast<mae_instance*>(block);
  e->raw_block = block;
  e->pcm_source = p->pcm_source;
  e->layer = static_cast<int32_t>(p->layer);
  e->error_protection = p->error_protection ? 1 : 0;
  e->requested_mode = e->mode = p->mode;
  e->private_bit = p->private_bit;
  e->copyright = p->copyright;
  e->original = p->original;
  e->emphasis = p->emphasis;
  e->version = static_cast<uint32_t>(version);
  e->sampling_index = index;
  e->bit_rate = static_cast<uint32_t>(p->bit_rate);
  e->sampling_rate = static_cast<uint32_t>(p->sample_rate);
  e->frame_bit_rate = p->bit_rate;
  e->table_rate = static_cast<uint32_t>(mpa_sampling_rate(version, index));
  // A rate that is not in the table leaves index 0, which marks free format in the header.
  e->bitrate_index = 0;
  for (int i = 1; i < 15; ++i)
    if (mpa_bitrate_kbps(version, e->layer, i) * 1000 == p->bit_rate)
      e->bitrate_index = static_cast<uint32_t>(i);
  e->channels = p->mode == 3 ? 1 : 2;
  e->pcm_layout = p->mode == 3 ? 1 : p->mode == 2 ? 0 : 2;
  e->psy_model = 2;
  e->psy.abs_threshold = mae_abs_threshold(index);
  report_alignment(e);
  const int bound0 = 4;
  if (e->layer == 1) {
    e->bits_per_slot = 32;
    e->samples_per_frame = 384;
    e->sblimit = 32;
    // Outside joint stereo the bound is the number of subbands, so no subband lies above it.
    e->joint_bound = p->mode == 1 ? bound0 : 32;
  } else if (e->layer == 3) {
    // The size check below divides by bits_per_slot and uses samples_per_frame, so this call must
    // have set both.
    if (!mae_l3_setup(e)) {
      sys_free_aligned(block);
      return nullptr;
    }
  } else {
    e->bits_per_slot = 8;
    e->samples_per_frame = 1152;
    // The table is chosen by rate per channel in kbit/s: 192000 bit/s in stereo counts as 96.
    e->l2_table = mad_select_l2_table(p->bit_rate / 1000 / e->channels, version,
                                      static_cast<int>(e->table_rate));
    e->sblimit = e->l2_table->sblimit;
    e->joint_bound = p->mode == 1 ? bound0 : static_cast<uint32_t>(e->sblimit);
  }
  // Free-format rates may ask for frames that the 2048-byte frame buffer
  // cannot hold, or that are too small for the fixed fields: refuse both.
  const long slots = static_cast<long>(e->frame_bit_rate / e->bits_per_slot) *
                     e->samples_per_frame / static_cast<long>(e->table_rate);
  // The upper check allows for a padding slot, while the lower one uses the unpadded frame, the
  // smallest that run will produce.
  const long max_bytes = (slots + 1) * e->bits_per_slot / 8;
  if (max_bytes > static_cast<long>(sizeof e->frame_buffer) ||
      slots * e->bits_per_slot < fixed_bits(e)) {
    if (e->layer == 3) mae_l3_release(e);
    sys_free_aligned(block);
    return nullptr;
  }
  return e;
}

// Produces one frame per call, described by head.data and head.length. The data lies in the
// instance's own buffer, so it holds only until the next call. At the end the length is 0 and
// mae_done is set, and later calls repeat that.
MPA_EXPORT void mae_encode(mae_instance* e) {
  if (!e) return;
  e->head.length = 0;
  if (e->finished) {
    e->head.flags |= mae_done;
    return;
  }
  // A false result is taken as run having returned instead of suspending at another frame.
  if (!resume_run(&e->rs, run, e)) {
    e->finished = 1;
    e->head.length = 0;
    e->head.flags |= mae_done;
  }
}

MPA_EXPORT void mae_deinitialize(mae_instance* e) {
  if (!e) return;
  // The suspended run works on this instance, so it is dropped before the layer III state and the
  // memory are released.
  resume_drop(&e->rs);
  if (e->layer == 3) mae_l3_release(e);
  sys_free_aligned(e->raw_block);
}

void mae_load_init(cpu_level level) { mae_select_routines(level, &mae_window_slot); }

// Constructed during static initialisation; it carries mae_load_init, which fills mae_window_slot
// with the routine for the given CPU level.
static engine_load_hook mae_hook(mae_load_init);
