#pragma once
// A small H.264 stream writer for tests, written from the standard's syntax
// tables and independent of the engine's own writers: it turns the engine's
// parameter-set records into NAL units and adds one IDR picture of flat
// intra macroblocks, so that an outside decoder can read the records back.
#include <cstdint>
#include <vector>

#include "avce_param_sets.h"

namespace avce_test {

class RbspWriter {
 public:
  void u(uint32_t value, int bits);
  void ue(uint32_t value);
  void se(int32_t value);
  void flag(int32_t value) { u(value ? 1 : 0, 1); }
  void trailing_bits();
  bool aligned() const { return bit_ == 0; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int bit_ = 0;  // bits used in the last byte
};

// The RBSP of each unit, without its NAL header.
std::vector<uint8_t> sps_rbsp(const avce_sps& sps);
std::vector<uint8_t> pps_rbsp(const avce_pps& pps, const avce_sps& sps);
// One I slice covering the whole frame with I_16x16 DC-predicted macroblocks
// and no residual, so that every sample decodes to mid-grey. The slice is
// CAVLC; `pps` must have entropy_coding_mode_flag 0.
std::vector<uint8_t> flat_idr_slice_rbsp(const avce_sps& sps, const avce_pps& pps);

// Appends start code, NAL header and the RBSP with emulation prevention.
void append_nal(std::vector<uint8_t>& out, int nal_ref_idc, int nal_unit_type,
                const std::vector<uint8_t>& rbsp);

// SPS, PPS (the record's and, when it is CABAC, a CAVLC twin with id 1 that
// the picture uses) and one flat IDR picture.
std::vector<uint8_t> flat_idr_stream(const avce_sps& sps, const avce_pps& pps);

}  // namespace avce_test
