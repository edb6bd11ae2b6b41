// The decoder's exports, its bit reader over the caller's chunks and the
// frame loop: synchronisation, header, time stamps and PCM hand-over.
#include <cstring>

#include "audio/mad.h"
#include "mpa_tables/layer2_alloc.h"
#include "support/dbg.h"
#include "support/sys.h"

namespace {

// Time stamps count ticks of 27 MHz. A frame of 1152 samples at 48 kHz lasts 648,000 of them.
constexpr int64_t kClock = 27000000;

// Next input byte, or -1 once the input has ended. Refills from the input
// callback, or suspends the step until the caller brings the next chunk.
int fetch_byte(mad_instance* m) {
  mad_reader& r = m->rd;
  // This loops because a refill may bring nothing. An empty chunk sets eof_seen, and the next pass
  // then returns -1.
  while (r.pos == r.end) {
    if (r.eof_seen) return -1;
    if (m->input) {
      // The callback is handed an empty chunk. If it leaves length at 0, that counts as the end of
      // the input.
      m->head.data = r.pos;
      m->head.length = 0;
      m->byte_total = static_cast<uint32_t>(r.fetched);
      m->input(m);
      r.pos = m->head.data;
      r.end = r.pos + (m->head.data && m->head.length > 0 ? m->head.length : 0);
      r.chunk = r.pos;
    } else {
      // Control goes back to the caller of mad_decode, which points pos and end at the next chunk
      // before the loop resumes here.
      resume_suspend(&m->rs);
    }
    if (r.pos == r.end) r.eof_seen = 1;
  }
  ++r.fetched;
  return *r.pos++;
}

// Drops what is left of the current chunk and waits for the next step.
void drop_input_and_suspend(mad_instance* m) {
  mad_reader& r = m->rd;
  // Dropped bytes still count as fetched, so the value returned by mad_decode covers the whole
  // chunk.
  r.fetched += static_cast<uint64_t>(r.end - r.pos);
  r.pos = r.end;
  // Bits from before the gap must not be joined to bytes that arrive after it.
  r.window = 0;
  r.bits = 0;
  resume_suspend(&m->rs);
}

// When the caller, the hook or the PCM callback has asked to stop: take the
// input without work until the flag is cleared again.
bool stop_requested(mad_instance* m) {
  if (!(m->head.flags & io_end)) return false;
  while (m->head.flags & io_end) drop_input_and_suspend(m);
  // True tells the frame loop that its place in the stream is gone, so it starts over with a
  // search for the sync word.
  return true;
}

void take_stamp_if_due(mad_instance* m, uint64_t header_pos) {
  // A stamp belongs to the first frame whose header starts at or after the byte position where the
  // stamp arrived.
  if (!m->stamp_pending || header_pos < m->stamp_pos) return;
  int64_t stamp = m->stamp;
  if ((m->head.flags & io_check_limits) &&
      (m->frame_time - stamp > 330 || stamp - m->frame_time > 330))
    dbg_printf("sync error Audio PTS:%d MUX PTS:%d\n", static_cast<int>(m->frame_time / 300),
               static_cast<int>(stamp / 300));
  // Adding half the clock rounds to the nearest sample: a stamp of 648,000 at 48 kHz gives 1152.
  // Later frame times are counted on from here.
  m->sample_count = static_cast<uint32_t>((m->sampling_rate * stamp + kClock / 2) / kClock);
  m->frame_time = stamp;
  m->head.flags |= io_time_valid;
  m->stamp_pending = 0;
  // Only one stamp is held at a time. A second one given meanwhile stayed in the head with its
  // flag set, and is picked up now that the slot is free.
  if (m->head.flags & io_time_given) {
    m->head.flags &= ~io_time_given;
    m->stamp = m->time_in;
    m->stamp_pos = m->rd.fetched;
    m->stamp_pending = 1;
  }
}

// Reads the header fields after the 12-bit sync word (b1 is the second
// header byte). Returns the frame length in bits, or -1 for a header that
// cannot be decoded (no layer or rate known yet).
long read_header(mad_instance* m, int b1) {
  int id = (b1 >> 3) & 1;
  int layer = 4 - ((b1 >> 1) & 3);
  m->protection = b1 & 1;
  uint32_t h = mad_getbits(m, 16);
  m->raw_header16 = h;
  if (layer == 4) layer = m->prev_layer;
  int sidx = (h >> 10) & 3;
  if (sidx == 3) sidx = m->prev_sampling_index;
  // A previous layer of 0 or a sampling index of -1 means no frame has supplied one yet. The
  // fields of the last good header are still untouched at this point.
  if (layer == 0 || sidx < 0 || sidx > 2) return -1;
  m->id = id;
  m->layer = layer;
  m->bitrate_index = (h >> 12) & 15;
  m->sampling_index = sidx;
  m->padding = (h >> 9) & 1;
  m->private_bit = (h >> 8) & 1;
  m->mode = (h >> 6) & 3;
  m->mode_ext = (h >> 4) & 3;
  m->copyright = (h >> 3) & 1;
  m->original = (h >> 2) & 1;
  m->emphasis = h & 3;
  m->prev_layer = layer;
  m->prev_sampling_index = sidx;
  m->bitrate_kbps = mpa_bitrate_kbps(id, layer, m->bitrate_index);
  m->sampling_rate = mpa_sampling_rate(id, sidx);
  switch (m->mode) {
    case 2:
      m->channel_mode = 0;
      m->nch = 2;
      break;
    case 3:
      m->channel_mode = 1;
      m->nch = 1;
      break;
    default:
      m->channel_mode = 2;
      m->nch = 2;
  }
  m->channels = static_cast<uint32_t>(m->nch);
  // The extension values 0 to 3 place the joint stereo bound at subband 4, 8, 12 or 16.
  const int bound = 4 + 4 * m->mode_ext;
  const long br = m->bitrate_kbps * 1000L;
  const long rate = m->sampling_rate;
  switch (layer) {
    case 1:
      m->sblimit = 32;
      m->jsbound = m->mode == 1 ? bound : 32;
      return 32 * (m->padding + 12 * br / rate);
    case 2: {
      const mad_l2_table* t = mad_select_l2_table(m->bitrate_kbps / m->nch, id, m->sampling_rate);
      m->l2_table = t;
      m->sblimit = t->sblimit;
      // The bound is held to sblimit, since a small allocation table may end below it.
      m->jsbound = m->mode == 1 && bound < t->sblimit ? bound : t->sblimit;
      return 8 * (m->padding + 144 * br / rate);
    }
    default:
      m->sblimit = 32;
      m->jsbound = 32;
      // The lower rates carry half the samples per frame, hence 72: 128 kbit/s at 22,050 Hz gives
      // 417 bytes.
      return 8 * (m->padding + (id ? 144 : 72) * br / rate);
  }
}

void skip_bits(mad_instance* m, long n) {
  // A negative n, left by a body that read past its frame length, skips nothing. The at_end test
  // stops the loop from reading padding zeros.
  while (n > 0 && !m->rd.at_end) {
    int k = n > 24 ? 24 : static_cast<int>(n);
    mad_getbits(m, k);
    n -= k;
  }
}

void frame_loop(void* arg) {
  mad_instance* m = static_cast<mad_instance*>(arg);
  mad_reader& r = m->rd;
  r.window = 0;
  r.bits = 0;
  r.at_end = 0;
  m->l3.res_written = 0;
  m->l3.res_bitpos = 0;
  if (m->restart) {
    mad_synth_clear(m);
    m->restart = 0;
  }
  m->sample_count = 0;
  while (!r.at_end) {
    if (stop_requested(m)) continue;
    // The sync search goes byte by byte, so leftover bits of the last frame are dropped first.
    mad_align(m);
    int b0 = static_cast<int>(mad_getbits(m, 8));
    int b1 = 0;
    bool found = false;
    while (!r.at_end) {
      b1 = static_cast<int>(mad_getbits(m, 8));
      if (r.at_end) break;
      if (b0 == 0xFF && (b1 & 0xF0) == 0xF0) {
        found = true;
        break;
      }
      // Moving on by one byte keeps overlapping candidates: in FF FF FB the search stops at the
      // first pair, and in 00 FF FB at the second.
      b0 = b1;
    }
    if (!found) break;
    // Both sync bytes have been read already, so the header began 16 bits back.
    const uint64_t header_bit = r.bits_read - 16;
    const uint64_t header_pos = header_bit / 8;
    long frame_bits = read_header(m, b1);
    if (r.at_end) break;
    if (frame_bits < 0) continue;
    m->frame_time = static_cast<int64_t>(m->sample_count) * kClock / m->sampling_rate;
    take_stamp_if_due(m, header_pos);
    if (m->frame_hook) m->frame_hook(m);
    if (stop_requested(m)) continue;
    m->crc_word = m->protection == 0 ? mad_getbits(m, 16) : 0;
    switch (m->layer) {
      case 1:
        mad_layer1(m);
        // If the input ended inside the body, its samples were built partly from padding zeros and
        // are not handed out.
        if (!r.at_end) mad_emit_pcm(m, 384);
        break;
      case 2:
        mad_layer2(m);
        if (!r.at_end) mad_emit_pcm(m, 1152);
        break;
      default:
        mad_layer3(m, static_cast<int>(frame_bits / 8), header_bit);
        break;
    }
    if (m->head.error) break;
    // Whatever the body left unread, such as ancillary data or the samples of a frame that failed
    // its CRC, is passed over to reach the next header.
    skip_bits(m, frame_bits - static_cast<long>(r.bits_read - header_bit));
  }
}

}  // namespace

uint32_t mad_getbits(mad_instance* m, int n) {
  mad_reader& r = m->rd;
  while (r.bits < n) {
    int b = fetch_byte(m);
    if (b < 0) {
      // Past the end the reader supplies zero bits and sets at_end, so callers have to check the
      // flag and not the value.
      r.at_end = 1;
      b = 0;
    }
    r.window = (r.window << 8) | static_cast<uint64_t>(b);
    r.bits += 8;
  }
  r.bits -= n;
  r.bits_read += static_cast<uint64_t>(n);
  // Bits already handed out remain above r.bits in the window, and the mask removes them. The
  // 64-bit type keeps the shift valid for n = 32.
  return static_cast<uint32_t>((r.window >> r.bits) & ((uint64_t{1} << n) - 1));
}

void mad_align(mad_instance* m) {
  int partial = m->rd.bits & 7;
  m->rd.bits -= partial;
  m->rd.bits_read += static_cast<uint64_t>(partial);
}

void mad_emit_pcm(mad_instance* m, int samples) {
  m->pcm_samples = static_cast<uint32_t>(samples);
  if (m->pcm_out) m->pcm_out(m, &m->pcm[0][0]);
  m->sample_count += static_cast<uint32_t>(samples);
  // The callback may have set io_end, in which case the step waits here until the caller clears
  // it.
  stop_requested(m);
}

MPA_EXPORT mad_instance* mad_initialize(const mad_params* params) {
  void* block = sys_calloc_aligned(sizeof(mad_instance));
  if (!block) return nullptr;
  mad_instance* m = static_cast<mad_instance*>(block);
  m->raw_block = block;
  if (params) {
    m->pcm_out = params->pcm_out;
    m->input = params->input;
  }
  // The block starts zeroed, but 0 is a valid sampling index, so "none yet" needs its own value.
  m->prev_sampling_index = -1;
  return m;
}

MPA_EXPORT int32_t mad_decode(mad_instance* m) {
  if (!m) return 0;
  mad_reader& r = m->rd;
  const int32_t len = m->head.data && m->head.length > 0 ? m->head.length : 0;
  r.pos = m->head.data;
  r.end = r.pos + len;
  r.chunk = r.pos;
  const uint64_t before = r.fetched;
  m->l3.frame_in_step = 0;
  // Once the loop has ended, input is taken without being decoded until mad_resync clears this.
  if (m->loop_ended) {
    r.fetched += static_cast<uint64_t>(len);
    r.pos = r.end;
  } else {
    if ((m->head.flags & io_time_given) && !m->stamp_pending) {
      m->stamp = m->time_in;
      m->stamp_pos = r.fetched;
      m->stamp_pending = 1;
      m->head.flags &= ~io_time_given;
    }
    // A false result means frame_loop has returned; a true one means it is suspended and will go
    // on in the next step.
    if (!resume_run(&m->rs, frame_loop, m)) {
      m->loop_ended = 1;
      m->head.flags |= io_end;
    }
  }
  m->head.data = r.pos;
  m->head.length = static_cast<int32_t>(r.end - r.pos);
  m->byte_total = static_cast<uint32_t>(r.fetched);
  return static_cast<int32_t>(r.fetched - before);
}

MPA_EXPORT void mad_deinitialize(mad_instance* m) {
  if (!m) return;
  // The suspended loop is held in the instance itself, so it has to be dropped before the memory
  // goes.
  resume_drop(&m->rs);
  sys_free_aligned(m->raw_block);
}

MPA_EXPORT void mad_resync(mad_instance* m) {
  if (!m) return;
  // With the suspended loop gone, the next mad_decode enters frame_loop from the top, where
  // restart clears the synthesis state.
  resume_drop(&m->rs);
  m->head.length = 0;
  m->stamp_pending = 0;
  m->restart = 1;
  m->loop_ended = 0;
  m->head.flags &= ~0x43u;
  m->rd.window = 0;
  m->rd.bits = 0;
  m->rd.at_end = 0;
  m->rd.eof_seen = 0;
}

MPA_EXPORT void mad_build_tables() { mad_layer3_tables(); }

static engine_load_hook mad_hook([](cpu_level) { mad_build_tables(); });
