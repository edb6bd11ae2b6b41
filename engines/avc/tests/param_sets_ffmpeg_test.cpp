// The engine's parameter-set records, written by the tests' own stream
// writer with one flat IDR picture, read back by ffmpeg: every field the
// trace shows equals the record, ffprobe sees the size, aspect, rate and
// level the caller asked for, and the stream decodes without an error.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "hdtk_test/media.h"
#include "picture/nal_unit.h"
#include "picture/param_set_write.h"
#include "record.h"
#include "support/h264_test_writer.h"

namespace {

using avce_test::base_record;
using avce_test::Handle;
namespace fs = std::filesystem;

// One unit of the trace: field name -> values in the order they appear.
using Unit = std::map<std::string, std::vector<long long>>;
// Units are sorted by kind and kept in stream order, so the test can count them before it compares
// their fields.
struct Trace {
  std::vector<Unit> sps, pps, slices;
};

// Works line by line with two pieces of state: whether the first packet has been reached, and
// which unit the fields now belong to. A heading opens a new unit, and the field lines after it
// are added there until the next heading.
Trace parse_trace(const std::string& text) {
  Trace t;
  std::istringstream in(text);
  std::string line;
  bool in_packet = false;
  // Points at the newest element of one of the three vectors. Growing a vector may move its older
  // elements, so the pointer is replaced at each heading and no earlier one is kept.
  Unit* unit = nullptr;
  while (std::getline(in, line)) {
    // Log lines look like "[trace_headers @ address] text"; the text starts two characters after
    // the bracket. Lines from other parts of ffmpeg have another prefix and are dropped.
    size_t tag = line.find("] ");
    if (line.find("[trace_headers") != 0 || tag == std::string::npos) continue;
    std::string body = line.substr(tag + 2);
    if (body.rfind("Packet:", 0) == 0) {
      in_packet = true;
      continue;
    }
    if (!in_packet) continue;  // the extradata copy repeats the packet's units
    // Field lines start with their bit position, so a first character that is no digit means a
    // heading. A heading of some other kind clears the pointer; otherwise its fields would land in
    // the unit before it.
    if (body.empty() || !std::isdigit(static_cast<unsigned char>(body[0]))) {
      if (body.find("Sequence Parameter Set") != std::string::npos)
        unit = &t.sps.emplace_back();
      else if (body.find("Picture Parameter Set") != std::string::npos)
        unit = &t.pps.emplace_back();
      else if (body.find("Slice") != std::string::npos)
        unit = &t.slices.emplace_back();
      else
        unit = nullptr;
      continue;
    }
    if (!unit) continue;
    std::istringstream f(body);
    // For a line such as "8 profile_idc 01001101 = 77" the first two words are the position and
    // the name, and the number after the last " = " is the value, 77. Subscripts contain no space
    // and stay part of the name.
    std::string pos, name;
    f >> pos >> name;
    size_t eq = body.rfind(" = ");
    if (eq == std::string::npos) continue;
    (*unit)[name].push_back(std::stoll(body.substr(eq + 3)));
  }
  return t;
}

// What the trace must show for a field; absent fields give no value.
long long field(const Unit& u, const std::string& name, size_t i = 0) {
  auto it = u.find(name);
  // A missing field is reported by name and then returned as -9999, so the caller's comparison
  // normally fails too and nothing is read past the end. The failure is not fatal, and the
  // remaining fields are still compared.
  if (it == u.end() || it->second.size() <= i) {
    ADD_FAILURE() << "no " << name << "[" << i << "] in the trace";
    return -9999;
  }
  return it->second[i];
}

// Both HRD blocks use the same field names, so i picks the first or second occurrence within the
// unit. The record holds counts, values and lengths as they are, while the stream codes most of
// them less one; the scales, cbr_flag and time_offset_length are coded unchanged.
void expect_hrd(const Unit& u, const avce_hrd& h, size_t i) {
  EXPECT_EQ(h.cpb_cnt - 1, field(u, "cpb_cnt_minus1", i));
  EXPECT_EQ(h.bit_rate_scale, field(u, "bit_rate_scale", i));
  EXPECT_EQ(h.cpb_size_scale, field(u, "cpb_size_scale", i));
  EXPECT_EQ(h.bit_rate_value - 1, field(u, "bit_rate_value_minus1[0]", i));
  EXPECT_EQ(h.cpb_size_value - 1, field(u, "cpb_size_value_minus1[0]", i));
  EXPECT_EQ(h.cbr_flag, field(u, "cbr_flag[0]", i));
  EXPECT_EQ(h.initial_cpb_removal_delay_length - 1,
            field(u, "initial_cpb_removal_delay_length_minus1", i));
  EXPECT_EQ(h.cpb_removal_delay_length - 1, field(u, "cpb_removal_delay_length_minus1", i));
  EXPECT_EQ(h.dpb_output_delay_length - 1, field(u, "dpb_output_delay_length_minus1", i));
  EXPECT_EQ(h.time_offset_length, field(u, "time_offset_length", i));
}

// Conditional fields are compared under the same conditions by which the H.264 syntax includes
// them. Dropping a condition would make field() fail on streams that rightly leave the field out.
void expect_sps(const Unit& u, const avce_sps& s) {
  EXPECT_EQ(s.profile_idc, field(u, "profile_idc"));
  EXPECT_EQ(s.constraint_set0_flag, field(u, "constraint_set0_flag"));
  EXPECT_EQ(s.constraint_set1_flag, field(u, "constraint_set1_flag"));
  EXPECT_EQ(s.constraint_set2_flag, field(u, "constraint_set2_flag"));
  EXPECT_EQ(s.constraint_set3_flag, field(u, "constraint_set3_flag"));
  EXPECT_EQ(s.level_idc, field(u, "level_idc"));
  // These fields exist only for the profiles with the extended syntax. For the others the test
  // wants them absent, because a decoder of such a profile would read the extra bits as the fields
  // that follow.
  if (s.high_syntax) {
    EXPECT_EQ(s.chroma_format_idc, field(u, "chroma_format_idc"));
    EXPECT_EQ(s.bit_depth_luma - 8, field(u, "bit_depth_luma_minus8"));
    EXPECT_EQ(s.bit_depth_chroma - 8, field(u, "bit_depth_chroma_minus8"));
    EXPECT_EQ(s.seq_scaling_matrix_present_flag, field(u, "seq_scaling_matrix_present_flag"));
    if (s.seq_scaling_matrix_present_flag) {
      for (int i = 0; i < 8; ++i) {
        // The subscript is part of the traced name, as in "seq_scaling_list_present_flag[3]", so
        // each flag is a field of its own and not a repeated value.
        EXPECT_EQ(s.seq_scaling_list_present_flag[i],
                  field(u, "seq_scaling_list_present_flag[" + std::to_string(i) + "]"))
            << i;
      }
    }
  } else {
    EXPECT_EQ(0u, u.count("chroma_format_idc"));
  }
  // The syntax codes this width less 4, so the smallest width, 4, is sent as 0.
  EXPECT_EQ(s.log2_max_frame_num - 4, field(u, "log2_max_frame_num_minus4"));
  EXPECT_EQ(s.pic_order_cnt_type, field(u, "pic_order_cnt_type"));
  if (s.pic_order_cnt_type == 0) {
    EXPECT_EQ(s.log2_max_pic_order_cnt_lsb - 4, field(u, "log2_max_pic_order_cnt_lsb_minus4"));
  } else {
    EXPECT_EQ(s.delta_pic_order_always_zero_flag, field(u, "delta_pic_order_always_zero_flag"));
    EXPECT_EQ(s.offset_for_non_ref_pic, field(u, "offset_for_non_ref_pic"));
    EXPECT_EQ(s.offset_for_top_to_bottom_field, field(u, "offset_for_top_to_bottom_field"));
    EXPECT_EQ(s.num_ref_frames_in_pic_order_cnt_cycle,
              field(u, "num_ref_frames_in_pic_order_cnt_cycle"));
    // Entry 0 exists only if the cycle has at least one frame; with a cycle of 0 field() would
    // report it missing.
    EXPECT_EQ(s.offset_for_ref_frame[0], field(u, "offset_for_ref_frame[0]"));
  }
  EXPECT_EQ(s.max_num_ref_frames, field(u, "max_num_ref_frames"));
  // Sizes are in macroblocks less one: a width of 1920 is 120 macroblocks and is sent as 119.
  EXPECT_EQ(s.pic_width_in_mbs - 1, field(u, "pic_width_in_mbs_minus1"));
  // With frame_mbs_only_flag 0 a map unit spans two macroblock rows, so the 68 rows of a 1080-line
  // frame count as 34 units.
  EXPECT_EQ(s.pic_height_in_map_units - 1, field(u, "pic_height_in_map_units_minus1"));
  EXPECT_EQ(s.frame_mbs_only_flag, field(u, "frame_mbs_only_flag"));
  if (!s.frame_mbs_only_flag) {
    EXPECT_EQ(s.mb_adaptive_frame_field_flag, field(u, "mb_adaptive_frame_field_flag"));
  }
  EXPECT_EQ(s.direct_8x8_inference_flag, field(u, "direct_8x8_inference_flag"));
  EXPECT_EQ(s.frame_cropping_flag, field(u, "frame_cropping_flag"));
  if (s.frame_cropping_flag) {
    EXPECT_EQ(s.frame_crop_left_offset, field(u, "frame_crop_left_offset"));
    EXPECT_EQ(s.frame_crop_right_offset, field(u, "frame_crop_right_offset"));
    EXPECT_EQ(s.frame_crop_top_offset, field(u, "frame_crop_top_offset"));
    EXPECT_EQ(s.frame_crop_bottom_offset, field(u, "frame_crop_bottom_offset"));
  }
  EXPECT_EQ(s.vui_parameters_present_flag, field(u, "vui_parameters_present_flag"));
  // Without VUI there are no further fields, and each lookup below would fail.
  if (!s.vui_parameters_present_flag) return;
  const avce_vui& v = s.vui;
  EXPECT_EQ(v.aspect_ratio_info_present_flag, field(u, "aspect_ratio_info_present_flag"));
  if (v.aspect_ratio_info_present_flag) {
    EXPECT_EQ(v.aspect_ratio_idc, field(u, "aspect_ratio_idc"));
  }
  EXPECT_EQ(v.chroma_loc_info_present_flag, field(u, "chroma_loc_info_present_flag"));
  EXPECT_EQ(v.timing_info_present_flag, field(u, "timing_info_present_flag"));
  if (v.timing_info_present_flag) {
    EXPECT_EQ(v.num_units_in_tick, field(u, "num_units_in_tick"));
    EXPECT_EQ(v.time_scale, field(u, "time_scale"));
    EXPECT_EQ(v.fixed_frame_rate_flag, field(u, "fixed_frame_rate_flag"));
  }
  EXPECT_EQ(v.nal_hrd_parameters_present_flag, field(u, "nal_hrd_parameters_present_flag"));
  EXPECT_EQ(v.vcl_hrd_parameters_present_flag, field(u, "vcl_hrd_parameters_present_flag"));
  // Counts the HRD blocks met so far, in the order the syntax writes them, NAL before VCL. If just
  // the VCL block is present it is occurrence 0; if both are, it is occurrence 1. The low-delay
  // flag follows only when at least one block was written, hence the test on n.
  size_t n = 0;
  if (v.nal_hrd_parameters_present_flag) expect_hrd(u, v.nal_hrd, n++);
  if (v.vcl_hrd_parameters_present_flag) expect_hrd(u, v.vcl_hrd, n++);
  if (n) {
    EXPECT_EQ(v.low_delay_hrd_flag, field(u, "low_delay_hrd_flag"));
  }
  EXPECT_EQ(v.pic_struct_present_flag, field(u, "pic_struct_present_flag"));
}

// high comes from the sequence set's high_syntax, since the picture set alone does not tell
// whether its optional tail is allowed.
void expect_pps(const Unit& u, const avce_pps& p, bool high) {
  EXPECT_EQ(p.pic_parameter_set_id, field(u, "pic_parameter_set_id"));
  EXPECT_EQ(p.seq_parameter_set_id, field(u, "seq_parameter_set_id"));
  EXPECT_EQ(p.entropy_coding_mode_flag, field(u, "entropy_coding_mode_flag"));
  EXPECT_EQ(p.bottom_field_pic_order_in_frame_present_flag,
            field(u, "bottom_field_pic_order_in_frame_present_flag"));
  EXPECT_EQ(p.num_slice_groups - 1, field(u, "num_slice_groups_minus1"));
  EXPECT_EQ(p.num_ref_idx_l0_default_active - 1, field(u, "num_ref_idx_l0_default_active_minus1"));
  EXPECT_EQ(p.num_ref_idx_l1_default_active - 1, field(u, "num_ref_idx_l1_default_active_minus1"));
  EXPECT_EQ(p.weighted_pred_flag, field(u, "weighted_pred_flag"));
  EXPECT_EQ(p.weighted_bipred_idc, field(u, "weighted_bipred_idc"));
  // Quantizers are coded relative to 26, so a record value of 26 is sent as 0.
  EXPECT_EQ(p.pic_init_qp - 26, field(u, "pic_init_qp_minus26"));
  EXPECT_EQ(p.pic_init_qs - 26, field(u, "pic_init_qs_minus26"));
  EXPECT_EQ(p.chroma_qp_index_offset, field(u, "chroma_qp_index_offset"));
  EXPECT_EQ(p.deblocking_filter_control_present_flag,
            field(u, "deblocking_filter_control_present_flag"));
  EXPECT_EQ(p.constrained_intra_pred_flag, field(u, "constrained_intra_pred_flag"));
  EXPECT_EQ(p.redundant_pic_cnt_present_flag, field(u, "redundant_pic_cnt_present_flag"));
  // The tail may be left out when it would say nothing new: no 8x8 transform and a second chroma
  // offset equal to the first, which is what a decoder then assumes. In that case the test does
  // not look for it.
  if (high &&
      (p.transform_8x8_mode_flag || p.second_chroma_qp_index_offset != p.chroma_qp_index_offset)) {
    EXPECT_EQ(p.transform_8x8_mode_flag, field(u, "transform_8x8_mode_flag"));
    EXPECT_EQ(p.second_chroma_qp_index_offset, field(u, "second_chroma_qp_index_offset"));
  }
}

// Turns ffprobe's flat output into a map of bare field names. The command's exit code is not used;
// if it printed nothing, the lookups in the test give empty strings and the comparisons fail
// there.
std::map<std::string, std::string> probe(const fs::path& file) {
  std::string out;
  hdtk_test::runCommand("ffprobe -v error -select_streams v:0 -show_streams -of flat=s=_ " +
                            hdtk_test::shellQuote(file.string()),
                        &out);
  std::map<std::string, std::string> m;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    // The prefix is 17 characters long, so "streams_stream_0_width" becomes "width". Changing the
    // prefix means changing the number too.
    if (key.rfind("streams_stream_0_", 0) == 0) key = key.substr(17);
    // Text values come in quotes and numbers do not; taking off both quotes lets the test compare
    // either kind as a plain string.
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    m[key] = value;
  }
  return m;
}

// The decoder's sample aspect ratio for an aspect_ratio_idc.
std::string sar_of(int idc) {
  // The position is the aspect_ratio_idc itself, so 5 gives "40:33" and 14 gives "4:3". The order
  // must not change.
  static const char* kSar[17] = {"N/A",   "1:1",    "12:11", "10:11", "16:11", "40:33",
                                 "24:11", "20:11",  "32:11", "80:33", "18:11", "15:11",
                                 "64:33", "160:99", "4:3",   "3:2",   "2:1"};
  // Values outside the table give "?", which ffprobe does not print as a ratio, so the comparison
  // fails instead of reading past the table.
  return idc >= 0 && idc <= 16 ? kSar[idc] : "?";
}

// There is no expected result here, as all the rows must be accepted; refusals belong to the
// parameter check tests.
struct Case {
  const char* name;
  std::function<void(avce_encoder_param&)> edit;
};

// Caller lists for the scaling test: a flat-ish intra list, the inter list
// signalled as "use the default", and 8x8 lists.
uint8_t kIntra4[16], kUseDefault[16] = {0}, kIntra8[64], kInter8[64], kEqual4[16];
// Positions 0 to 2 are the intra 4x4 lists, 3 to 5 the inter 4x4 lists, 6 and 7 the 8x8 lists. A
// null entry is not signalled and falls back to another list, so this table covers caller lists,
// fall-back and the default marker together.
const uint8_t* kLists[8] = {kIntra4, nullptr, nullptr, kUseDefault,
                            nullptr, nullptr, kIntra8, kInter8};
// A caller list equal to its default, byte for byte, and one of sixteen
// equal values.
const uint8_t kDefaultIntra4[16] = {6, 13, 20, 28, 13, 20, 28, 32, 20, 28, 32, 37, 28, 32, 37, 42};
// Covers two contents with a possible short form: a list that matches the default and a list that
// never changes from entry to entry.
const uint8_t* kListsDefaultAndEqual[8] = {kDefaultIntra4, nullptr, nullptr, kEqual4,
                                           nullptr,        nullptr, nullptr, nullptr};

// Has to run before a handle is created from a record that points at these arrays. It writes the
// same values on each call, so it can be repeated per test. The filled entries stay between 6 and
// 200, clear of the 0 that has a special meaning in list coding.
void fill_lists() {
  for (int i = 0; i < 16; ++i) kIntra4[i] = uint8_t(6 + 2 * i), kEqual4[i] = 23;
  for (int i = 0; i < 64; ++i) kIntra8[i] = uint8_t(8 + i), kInter8[i] = uint8_t(200 - i);
}

// The same stream with the parameter sets from the engine's own writers.
std::vector<uint8_t> engine_param_sets_stream(const avce_sps& sps, const avce_pps& pps) {
  // Room is reserved generously because the writers work through a bare pointer into this buffer;
  // it is cut to the written length afterwards.
  std::vector<uint8_t> out(4 * avce_param_set_max_bytes + (1 << 20));
  avce_param_set_buffer payload;
  uint8_t* end = out.data();
  // Each call returns the new end, which is where the next unit goes. Types 7 and 8 are the
  // sequence and picture sets, and the picture set comes second because it refers to the first.
  end = nal_write_unit(end, payload, sps_write(payload, &sps), 4, 7, 3);
  end = nal_write_unit(end, payload, pps_write(payload, &pps, sps.high_syntax), 4, 8, 3);
  // Must happen before the insert below; otherwise the picture would follow the unused rest of the
  // buffer.
  out.resize(size_t(end - out.data()));
  // The tests' writer adds its picture (and its CAVLC twin set).
  std::vector<uint8_t> rest = avce_test::flat_idr_stream(sps, pps);
  // Built for its length alone. The tests' stream starts with these same two units, so skipping
  // that many bytes leaves the part after them. This holds only while flat_idr_stream begins with
  // the sets written in this way.
  std::vector<uint8_t> own;
  avce_test::append_nal(own, 3, 7, avce_test::sps_rbsp(sps));
  avce_test::append_nal(own, 3, 8, avce_test::pps_rbsp(pps, sps));
  out.insert(out.end(), rest.begin() + long(own.size()), rest.end());
  return out;
}

const Case kCases[] = {
    {"main cavlc", [](avce_encoder_param& p) { p.cabac = 0; }},
    {"main cabac", [](avce_encoder_param&) {}},
    {"baseline cif",
     [](avce_encoder_param& p) {
       // 352x288 is 396 macroblocks, exactly the frame limit of level 2.0. The other values
       // already suit Baseline, so nothing needs to be lowered.
       p.profile_idc = 66, p.cabac = 0, p.level_idc = 20, p.width = 352, p.height = 288;
       p.anchor_distance = 1, p.max_num_ref_frames = 1, p.bit_rate = 1000000;
     }},
    {"extended",
     [](avce_encoder_param& p) {
       // 720x576 is 45 x 36 = 1620 macroblocks, and at 25 frames a second that is 40500; both
       // equal the limits of level 3.0.
       p.profile_idc = 88, p.cabac = 0, p.level_idc = 30, p.width = 720, p.height = 576;
       p.frame_rate_num = 25, p.frame_rate_den = 1, p.bit_rate = 4000000;
     }},
    {"high 8x8 engine lists",
     [](avce_encoder_param& p) { p.profile_idc = 100, p.transform_8x8 = 1, p.scaling_matrix = 3; }},
    {"high flat lists",
     [](avce_encoder_param& p) { p.profile_idc = 100, p.transform_8x8 = 1, p.scaling_matrix = 1; }},
    {"high caller lists with a default",
     [](avce_encoder_param& p) {
       p.profile_idc = 100, p.transform_8x8 = 1;
       // The mode field carries the table's address here. The arrays are at namespace scope, so
       // they outlive the handle.
       p.scaling_matrix = reinterpret_cast<intptr_t>(kLists);
     }},
    {"high caller list equal to its default and one flat",
     [](avce_encoder_param& p) {
       p.profile_idc = 100, p.transform_8x8 = 0;
       p.scaling_matrix = reinterpret_cast<intptr_t>(kListsDefaultAndEqual);
     }},
    {"high 10 intra", [](avce_encoder_param& p) { p.profile_idc = 366; }},
    {"high 4:2:2", [](avce_encoder_param& p) { p.profile_idc = 122, p.chroma_format_idc = 2; }},
    {"high 4:2:2 intra", [](avce_encoder_param& p) { p.profile_idc = 378; }},
    {"high 4:4:4 intra", [](avce_encoder_param& p) { p.profile_idc = 500; }},
    {"cavlc 4:4:4 intra", [](avce_encoder_param& p) { p.profile_idc = 44, p.cabac = 0; }},
    {"monochrome", [](avce_encoder_param& p) { p.profile_idc = 100, p.chroma_format_idc = 0; }},
    {"chroma offsets",
     [](avce_encoder_param& p) {
       // The unequal offsets make expect_pps compare the optional tail of the picture set, where
       // the second offset is sent.
       p.profile_idc = 100, p.chroma_qp_offset = -2, p.second_chroma_qp_offset = 3;
     }},
    {"level 1b baseline",
     [](avce_encoder_param& p) {
       // Record level 9 stands for level 1b. 176x144 is 99 macroblocks, and 15 frames a second
       // make 1485, both exactly at the limits. Baseline codes this level as 11 with
       // constraint_set3_flag.
       p.profile_idc = 66, p.cabac = 0, p.level_idc = 9, p.width = 176, p.height = 144;
       p.anchor_distance = 1, p.max_num_ref_frames = 1, p.bit_rate = 100000;
       p.frame_rate_num = 15, p.frame_rate_den = 1;
     }},
    {"level 1b high",
     [](avce_encoder_param& p) {
       // The same limits with High, where ffprobe is expected to report level 9 and not 11.
       p.profile_idc = 100, p.level_idc = 9, p.width = 176, p.height = 144;
       p.anchor_distance = 1, p.max_num_ref_frames = 1, p.bit_rate = 100000;
       p.frame_rate_num = 15, p.frame_rate_den = 1;
     }},
    {"interlaced top first", [](avce_encoder_param& p) { p.interlace = 1; }},
    {"interlaced bottom first", [](avce_encoder_param& p) { p.interlace = 2; }},
    {"mbaff", [](avce_encoder_param& p) { p.interlace = 1, p.mbaff = 1; }},
    {"poc type 1", [](avce_encoder_param& p) { p.pic_order_cnt_type = 1; }},
    {"poc type 1 interlaced",
     [](avce_encoder_param& p) { p.pic_order_cnt_type = 1, p.interlace = 2; }},
    {"anchor distance 5", [](avce_encoder_param& p) { p.anchor_distance = 5; }},
    {"nal hrd", [](avce_encoder_param& p) { p.sei_flags = 6, p.nal_hrd = 1; }},
    {"vcl hrd", [](avce_encoder_param& p) { p.sei_flags = 6, p.nal_hrd = 0; }},
    {"offset and crop",
     [](avce_encoder_param& p) {
       // 700 lines need 44 macroblock rows, which are 704 lines, so cropping has to hide 4 of them
       // before ffprobe can report 700.
       p.offset_x = 16, p.offset_y = 8, p.width = 1280, p.height = 700;
     }},
    {"constrained 1920x1080i",
     [](avce_encoder_param& p) { p.constraint_mode = 1, p.interlace = 1, p.aspect_flags = 1; }},
    {"constrained 1440x1080i",
     [](avce_encoder_param& p) {
       p.constraint_mode = 1, p.interlace = 1, p.width = 1440, p.aspect_flags = 1;
     }},
    {"constrained 1280x720p",
     [](avce_encoder_param& p) {
       p.constraint_mode = 1, p.width = 1280, p.height = 720, p.frame_rate_num = 60000;
     }},
    {"constrained 720x480i 16:9",
     [](avce_encoder_param& p) {
       // 45 x 30 = 1350 macroblocks at 30000/1001 frames a second come to about 40460, just below
       // the 40500 of level 3.0.
       p.constraint_mode = 1, p.interlace = 1, p.width = 720, p.height = 480, p.aspect_flags = 1;
       p.level_idc = 30, p.bit_rate = 8000000;
     }},
    {"constrained 720x576i 4:3",
     [](avce_encoder_param& p) {
       p.constraint_mode = 1, p.interlace = 1, p.width = 720, p.height = 576;
       p.frame_rate_num = 25, p.frame_rate_den = 1, p.level_idc = 30, p.bit_rate = 8000000;
     }},
};

class ParamSetsFfmpeg : public ::testing::TestWithParam<Case> {};

// Goes from the record to an outside reader: create the handle, compare the two writers' payloads
// byte for byte, then write a stream with each and check its headers, its reported properties and
// its decoded samples. The caller lists are filled first, as some edits pass their address.
TEST_P(ParamSetsFfmpeg, ReadBackByAnOutsideDecoder) {
  fill_lists();
  avce_encoder_param p = base_record();
  GetParam().edit(p);
  Handle h(&p);
  // Fatal, because the lines below read through the handle. The references taken from it stay
  // valid only while h lives.
  ASSERT_TRUE(h.e) << "result " << p.result;
  ASSERT_EQ(0, p.result);
  const avce_sps& sps = h->sps;
  const avce_pps& pps = *h->pps[0];

  // The engine's writers and the tests' own give the same payloads.
  avce_param_set_buffer payload;
  // The writer returns the number of payload bytes; the rest of the buffer is not part of the set
  // and stays out of the comparison.
  int32_t n = sps_write(payload, &sps);
  EXPECT_EQ(avce_test::sps_rbsp(sps), std::vector<uint8_t>(payload, payload + n)) << "SPS";
  n = pps_write(payload, &pps, sps.high_syntax);
  EXPECT_EQ(avce_test::pps_rbsp(pps, sps), std::vector<uint8_t>(payload, payload + n)) << "PPS";
  // Pass 0 takes the tests' stream and pass 1 the one with the engine's units, which also covers
  // nal_write_unit and not just the payloads.
  for (int writer = 0; writer < 2; ++writer) {
    SCOPED_TRACE(writer ? "engine's writers" : "tests' writer");

    std::string name = GetParam().name;
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    // Gives the second stream its own file, so both remain on disk after a run.
    if (writer) name += "_engine";
    fs::path file = hdtk_test::mediaDir() / "avce_param_sets" / (name + ".264");
    fs::create_directories(file.parent_path());
    hdtk_test::writeFileAtomic(
        file, writer ? engine_param_sets_stream(sps, pps) : avce_test::flat_idr_stream(sps, pps));
    const std::string q = hdtk_test::shellQuote(file.string());

    // One run traces the headers and decodes the picture; -xerror turns any
    // decoding error into a failed run.
    fs::path yuv = file;
    yuv.replace_extension(".yuv");
    yuv = hdtk_test::processTemporary(yuv);
    std::string trace;
    // One input feeds two outputs: a stream copy through the trace_headers filter into nothing,
    // and a decode to raw video. The log goes to stderr, so it is redirected to reach the string
    // that is parsed below.
    ASSERT_EQ(0, hdtk_test::runCommand("ffmpeg -hide_banner -nostdin -y -xerror -f h264 -i " + q +
                                           " -map 0:v -c copy -bsf:v trace_headers -f null -"
                                           " -map 0:v -f rawvideo " +
                                           hdtk_test::shellQuote(yuv.string()) + " 2>&1",
                                       &trace))
        << trace;
    // Leaving out the first letter matches both "Error" and "error", for messages that did not
    // fail the run. ffmpeg also prints the file name, so a case name must not contain these
    // letters.
    EXPECT_EQ(std::string::npos, trace.find("rror")) << trace;
    Trace t = parse_trace(trace);
    // Fatal checks, because the first element of each list is read afterwards.
    ASSERT_EQ(1u, t.sps.size());
    // With CABAC the stream carries a second picture set, the CAVLC twin that the tests' writer
    // adds. The engine's set comes first, so element 0 is the one to compare.
    ASSERT_EQ(pps.entropy_coding_mode_flag ? 2u : 1u, t.pps.size());
    ASSERT_EQ(1u, t.slices.size());
    expect_sps(t.sps[0], sps);
    expect_pps(t.pps[0], pps, sps.high_syntax);

    auto m = probe(file);
    // Compares with the size the caller asked for, not the coded size: 1080 lines are coded as
    // 1088, so wrong cropping shows up here.
    EXPECT_EQ(std::to_string(p.width), m["width"]);
    EXPECT_EQ(std::to_string(p.height), m["height"]);
    // Takes 0 when no ratio is signalled. Both 0, unspecified, and 1, square samples, skip the
    // comparison.
    const int idc = sps.vui.aspect_ratio_info_present_flag ? sps.vui.aspect_ratio_idc : 0;
    if (idc > 1) {
      EXPECT_EQ(sar_of(idc), m["sample_aspect_ratio"]);
    }
    // ffprobe prints a reduced fraction such as 30000/1001, so the records in the table need their
    // rate in lowest terms.
    EXPECT_EQ(std::to_string(p.frame_rate_num) + "/" + std::to_string(p.frame_rate_den),
              m["r_frame_rate"]);
    // Level 1b in Baseline or Main looks like level 11 to ffprobe, which does not weigh in the
    // constraint flag. Elsewhere the caller's own level number is expected.
    EXPECT_EQ(std::to_string(sps.level_idc == 11 && sps.constraint_set3_flag &&
                                     (sps.profile_idc == 66 || sps.profile_idc == 77)
                                 ? 11
                                 : p.level_idc),
              m["level"]);

    // Every sample of the flat picture decodes to mid-grey.
    std::vector<uint8_t> pix = hdtk_test::readFile(yuv);
    // An empty file would pass the loop below, with both counts at 0.
    ASSERT_FALSE(pix.empty());
    size_t off = 0;
    // Stops at the first sample that is not 128, the middle of the 8-bit range. Reaching the end
    // means that all samples match; otherwise off is the position to report.
    for (; off < pix.size() && pix[off] == 128; ++off) {
    }
    EXPECT_EQ(pix.size(), off) << "first sample off mid-grey at " << off;
    // Reached only if no fatal check stopped the test, so a failed run can leave the raw video
    // behind.
    fs::remove(yuv);
  }
}

INSTANTIATE_TEST_SUITE_P(Records, ParamSetsFfmpeg, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           std::string n = i.param.name;
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace
