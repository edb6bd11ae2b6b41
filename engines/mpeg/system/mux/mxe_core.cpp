// The multiplexer's set-up, step call, output hand-over and release, shared
// by the program-stream and transport-stream forms.
#include <cstring>
#include <new>

#include "support/dbg.h"
#include "system/mux/mxe_state.h"

// Sets up, steps and releases a multiplexer instance, and passes on what the stream forms write.
// mxe_initialize copies the parameters, applies the preset of the mode and lets the chosen form
// build its state. mxe_encode then runs that form on a resume stack: without an output hook,
// mxe_emit and mxe_emit_block suspend it at each piece and the next mxe_encode carries on from
// there. Both sides share wpos, piece and the mxe_done flag.
int mxe_ring_limit_for_test = 1 << 30;

mxe_kind mxe_classify(uint16_t id) {
  if (id >= 0xE0 && id <= 0xFF) return mxe_kind_video;
  if (id >= 0xC0 && id <= 0xDF) return mxe_kind_audio;
  if (id >= 0xA0 && id <= 0xA7) return mxe_kind_lpcm;
  if (id >= 0x80 && id <= 0x87) return mxe_kind_ac3;
  if (id == 0) return mxe_kind_data;
  return mxe_kind_none;
}

// time27 is in 27 MHz ticks; dividing by 300 gives 90 kHz, so one second, 27000000, becomes 90000.
// The low 33 bits are spread as 3, 8, 7, 8 and 7 bits, with a marker bit of 1 ending the first,
// third and fifth byte; larger times wrap.
void mxe_write_time_stamp(uint8_t* p, int prefix, int64_t time27) {
  const uint64_t v = static_cast<uint64_t>(time27 / 300) & 0x1FFFFFFFFull;
  p[0] = static_cast<uint8_t>((prefix << 4) | ((v >> 29) & 0x0E) | 1);
  p[1] = static_cast<uint8_t>(v >> 22);
  p[2] = static_cast<uint8_t>(((v >> 14) & 0xFE) | 1);
  p[3] = static_cast<uint8_t>(v >> 7);
  p[4] = static_cast<uint8_t>(((v << 1) & 0xFE) | 1);
}

uint32_t mpeg_crc32(const uint8_t* data, int length) {
  static uint32_t table[256];
  static const bool built = [] {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
      table[i] = c;
    }
    return true;
  }();
  (void)built;
  uint32_t crc = 0xFFFFFFFFu;
  for (int i = 0; i < length; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFF];
  return crc;
}

// Walks the record's chain. Nodes 101 and 103 share one slot: the later wins.
static void copy_nodes(mxe_instance* m) {
  int guard = 4096;
  for (const ext_node* n = m->params.ext; n && guard-- > 0; n = n->next) {
    switch (n->tag) {
      case 100:
        std::memcpy(&m->mpeg2, n, sizeof m->mpeg2);
        m->mpeg2_present = true;
        break;
      case 101: {
        const auto* r = reinterpret_cast<const mxe_rate_node*>(n);
        m->requested_rate = r->mux_rate;
        m->slot_bytes = r->slot_bytes;
        m->ts_rate_node = false;
        break;
      }
      case 102:
        std::memcpy(&m->dvd_node, n, sizeof m->dvd_node);
        m->dvd_node_present = true;
        break;
      case 103: {
        const auto* r = reinterpret_cast<const mxe_ts_rate_node*>(n);
        m->requested_rate = r->rate;
        m->slot_bytes = 0;
        m->ts_rate_node = true;
        break;
      }
      default:
        break;
    }
  }
}

static void force_zero_mpeg2(mxe_instance* m) {
  std::memset(&m->mpeg2, 0, sizeof m->mpeg2);
  m->mpeg2.tag = 100;
  m->mpeg2_present = true;
}

static void set_flags(mxe_instance* m, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  m->params.flag[0] = a;
  m->params.flag[1] = b;
  m->params.flag[2] = c;
  m->params.flag[3] = d;
}

// Also takes an instance whose set-up failed half-way. A suspended run still works on m, so its
// stack goes first. Both forms are released whatever the mode, so each must accept an instance it
// never set up.
static void release(mxe_instance* m) {
  if (resume_pending(&m->rs)) resume_drop(&m->rs);
  mxe_ps_release(m);
  mxe_ts_release(m);
  delete m;
}

MXE_EXPORT mxe_instance* mxe_initialize(const mxe_params* params) {
  if (!params || params->stream_count < 0 || (params->stream_count > 0 && !params->streams))
    return nullptr;
  mxe_instance* m = new (std::nothrow) mxe_instance();
  if (!m) return nullptr;
  m->params = *params;
  copy_nodes(m);
  int mode = m->params.mode;
  // A tag 103 node, unless a later tag 101 replaced it, selects mode 5 over every mode but 6 and
  // 7.
  if (m->ts_rate_node && mode != 6 && mode != 7) mode = 5;
  if (mode == 4) mode = 0;
  // The presets follow copy_nodes so that they override the caller's nodes. VCD: 1411200 bit/s is
  // 176400 bytes, or 75 slots of 2352, a second; SVCD: 2788800 bit/s gives 150 slots of 2324.
  switch (mode) {
    case 1:
      m->params.packet_bytes = 2324;
      m->requested_rate = 1411200;
      m->slot_bytes = 2352;
      m->mpeg2_present = false;
      m->params.packets_per_pack = 1;
      m->params.packs_per_system_header = 0;
      set_flags(m, 0, 1, 1, 1);
      break;
    case 2:
      m->params.packet_bytes = 2324;
      m->requested_rate = 2788800;
      m->slot_bytes = 2324;
      force_zero_mpeg2(m);
      m->params.packets_per_pack = 1;
      m->params.packs_per_system_header = 0;
      set_flags(m, 0, 0, 1, 1);
      break;
    case 3:
      m->params.packet_bytes = 2048;
      m->requested_rate = 10080000;
      m->slot_bytes = 2048;
      force_zero_mpeg2(m);
      m->params.packets_per_pack = 1;
      m->params.packs_per_system_header = 0;
      set_flags(m, 0, 0, 1, 1);
      break;
    default:
      break;
  }
  // The VCD and SVCD opening and closing packs are written for two streams.
  if ((mode == 1 || mode == 2) && m->params.stream_count < 2) mode = 0;
  if (mode < 0 || mode > 8) {
    delete m;
    return nullptr;
  }
  m->mode = mode;
  m->ts = mode >= 5;
  m->params.mode = mode;
  const bool ok = m->ts ? mxe_ts_setup(m) : mxe_ps_setup(m);
  if (!ok) {
    release(m);
    return nullptr;
  }
  return m;
}

static void body(void* arg) {
  mxe_instance* m = static_cast<mxe_instance*>(arg);
  if (m->ts)
    mxe_ts_run(m);
  else
    mxe_ps_run(m);
  m->pub.head.flags |= mxe_done;
}

MXE_EXPORT int32_t mxe_encode(mxe_instance* m) {
  if (!m) return 0;
  m->wpos = 0;
  // A run that failed but is still suspended is resumed all the same so that it can return; once
  // it has, further calls give 0 bytes.
  if (!(m->pub.head.flags & mxe_done) || resume_pending(&m->rs)) {
    m->started = true;
    resume_run(&m->rs, body, m);
  }
  const int32_t n = m->params.output ? 0 : m->piece ? m->piece_length : m->wpos;
  m->pub.head.data = m->piece ? m->piece : m->buffer;
  m->pub.head.length = n;
  m->pub.total += static_cast<uint64_t>(n);
  return n;
}

void mxe_emit(mxe_instance* m) {
  if (m->params.output) {
    m->pub.head.data = m->buffer;
    m->pub.head.length = m->wpos;
    m->pub.total += static_cast<uint64_t>(m->wpos);
    m->params.output(m);
    m->wpos = 0;
    return;
  }
  // mxe_encode reads wpos as the length of the piece while this run is suspended, so it is cleared
  // only on resuming.
  resume_suspend(&m->rs);
  m->wpos = 0;
}

// Hands out data without a copy: the block must stay valid until this returns, which without a
// hook happens in the next mxe_encode. Bytes still waiting in buffer are dropped in that case, so
// they have to be emitted first.
void mxe_emit_block(mxe_instance* m, const uint8_t* data, int32_t length) {
  if (m->params.output) {
    m->pub.head.data = data;
    m->pub.head.length = length;
    m->pub.total += static_cast<uint64_t>(length);
    m->params.output(m);
    return;
  }
  m->piece = data;
  m->piece_length = length;
  resume_suspend(&m->rs);
  m->piece = nullptr;
  m->wpos = 0;
}

// Only marks the failure; the caller must still return, and the loops of a run must test mxe_done.
void mxe_fail(mxe_instance* m, int32_t error) {
  m->pub.head.error = error;
  m->pub.head.flags |= mxe_done;
}

MXE_EXPORT void mxe_deinitialize(mxe_instance* m) {
  if (m) release(m);
}
