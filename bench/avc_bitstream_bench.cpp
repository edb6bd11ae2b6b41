// The bit writer and pic_assemble_bitstream at 1080i rates: about 100 KB of
// slice payload per picture in four slices, random or mostly zero (the
// worst case for emulation prevention). Times are per picture.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "avce_api.h"
#include "picture/access_unit.h"
#include "picture/bit_writer.h"
#include "picture/picture_encoder.h"
#include "picture/slice_output.h"
#include "record.h"

namespace {

constexpr int32_t kPictureBytes = 100 * 1024;
constexpr int32_t kSlices = 4;

// Zero-heavy bytes are 0 seven times in eight and otherwise 0 to 3, about 91% zeros in all. Bytes
// 0 to 3 after two zeros are just those H.264 must escape.
std::vector<uint8_t> payload(bool zero_heavy) {
  std::mt19937 rng(7);
  std::vector<uint8_t> p(kPictureBytes);
  for (uint8_t& b : p) b = zero_heavy ? ((rng() % 8) ? 0 : uint8_t(rng() % 4)) : uint8_t(rng());
  return p;
}

void assemble(benchmark::State& state) {
  avce_encoder_param prm = avce_test::base_record();
  prm.interlace = 1;
  prm.sei_flags = 6;
  avce_encoder* e = avce_init_encoder(&prm);
  avce_picture_encoder* pe = avce_init_picture_encoder(e);
  pe->slice_type = 0;
  pe->is_reference = 1;
  pe->coding_count = 2;
  const std::vector<uint8_t> data = payload(state.range(0) != 0);
  const int32_t per_slice = kPictureBytes / kSlices;
  // Adding the slices and copying their payload are part of each pass, so the time includes both.
  for (auto _ : state) {
    for (int32_t s = 0; s < kSlices; ++s) {
      avce_slice_output* out = avce_slice_output_add(pe, per_slice);
      // Fills the writer's buffer directly and sets its position, leaving bit writing out of the
      // figure. Slice 3 takes bytes 76,800 to 102,399.
      std::memcpy(out->part[0].bw.buffer, data.data() + s * per_slice, size_t(per_slice));
      out->part[0].bw.byte_pos = per_slice;
    }
    pic_assemble_bitstream(pe);
    benchmark::DoNotOptimize(pe->bitstream);
  }
  // Passes per second, inverted to seconds per picture: 2000 passes in one second show as 500
  // microseconds.
  state.counters["per_picture"] = benchmark::Counter(
      double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  avce_deinit_picture_encoder(pe);
  avce_deinit_encoder(e);
}
BENCHMARK(assemble)->Arg(0)->Arg(1)->ArgNames({"zero_heavy"})->Unit(benchmark::kMicrosecond);

// Exp-Golomb and fixed-length writes until a picture's 100 KB are written.
void bit_writer(benchmark::State& state) {
  // The loop tests the size only between rounds of three writes, so the last round and the
  // trailing bits can run past the picture size into the spare 4096 bytes.
  std::vector<uint8_t> buf(kPictureBytes + 4096);
  std::mt19937 rng(3);
  std::vector<int32_t> values(4096);
  for (int32_t& v : values) v = int32_t(rng() % 64) - 32;
  for (auto _ : state) {
    avce_bit_writer w;
    bs_init(&w, buf.data(), int32_t(buf.size()));
    size_t i = 0;
    while (w.byte_pos < kPictureBytes) {
      bs_put_se(&w, values[i]);
      bs_put_ue(&w, uint32_t(values[i + 1] & 31));
      bs_put(&w, uint32_t(values[i + 2] & 0xFF), 8);
      i = (i + 3) & 4095;
      // The index climbs by 3 from 0 to 4092, whose round reads up to entry 4094. The next value,
      // 4095, would read entry 4097, past the end, so it restarts at 0.
      if (i > 4092) i = 0;
    }
    bs_trailing(&w);
    benchmark::DoNotOptimize(buf.data());
  }
  state.counters["per_picture"] = benchmark::Counter(
      double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(bit_writer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
