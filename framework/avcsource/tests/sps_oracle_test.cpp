// The SPS, VUI, HRD and pic_timing fields of libx264 streams against
// ffmpeg's trace_headers reading of the same first access unit.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "avcsource/avc_sps.h"
#include "hdtk_test/media.h"

namespace {

using Fields = std::map<std::string, int64_t>;

// The named section of trace_headers' output behind the first packet line.
Fields TraceSection(const std::string& trace, const std::string& section) {
  // Reads the log line by line and returns the first matching section as a map from field name to
  // value. The map is empty if the section never turns up, and the callers test for that.
  std::istringstream in(trace);
  std::string line;
  bool inPackets = false, inSection = false;
  Fields fields;
  while (std::getline(in, line)) {
    const size_t close = line.find("] ");
    // ffmpeg's other messages share this output. rfind with position 0 matches only at the start
    // of the line, and the text after the bracketed prefix is what gets parsed.
    if (line.rfind("[trace_headers", 0) != 0 || close == std::string::npos) continue;
    const std::string body = line.substr(close + 2);
    if (body.rfind("Packet:", 0) == 0) {
      inPackets = true;
      continue;
    }
    // Headers traced before any packet are passed over, so the values come from the stream's
    // packets.
    if (!inPackets) continue;
    // A field line holds a bit position, a name, the bits and then the value. From "0 profile_idc
    // 01100100 = 100" the first two words give the name and the text after the last " = " gives
    // 100.
    const size_t eq = body.rfind(" = ");
    if (eq == std::string::npos) {  // a section title
      // The next title closes the section, so a later repeat of the same section cannot overwrite
      // the values.
      if (inSection) return fields;
      inSection = body == section;
      continue;
    }
    if (!inSection) continue;
    std::istringstream words(body);
    std::string position, name;
    words >> position >> name;
    // A name that occurs twice within one section keeps its last value.
    fields[name] = std::stoll(body.substr(eq + 3));
  }
  return fields;
}

// Cuts the stream down to its first access unit, so the parser sees the same headers as the trace.
// This depends on aud=1, which each encode below sets.
std::vector<uint8_t> FirstAccessUnit(const std::vector<uint8_t>& s) {
  // The second delimiter (00 00 00 01 09) ends the first unit.
  for (size_t i = 5; i + 5 <= s.size(); ++i) {
    // The low five bits of the header byte are the NAL unit type, and 9 is the access unit
    // delimiter, whatever the reference bits above them say.
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 0 && s[i + 3] == 1 && (s[i + 4] & 0x1F) == 9) {
      return std::vector<uint8_t>(s.begin(), s.begin() + long(i));
    }
  }
  // With no second delimiter the whole stream is a single unit.
  return s;
}

// One encode to check. The name serves as the file name, the test name and the label in failure
// messages.
struct Stream {
  const char* name;
  const char* size;
  const char* encode;  // ffmpeg options of the encode
};

// The cases differ so that optional syntax gets exercised: both field orders, HRD parameters with
// variable and constant rate, picture structure, CAVLC and scaling matrices. Heights matter too:
// 1080 lines are coded as 1088, and interlaced 4:2:0 crops in units of 4 lines, so
// frame_crop_bottom_offset is 2, while 720 is a multiple of 16 and needs no cropping.
const Stream kStreams[] = {
    {"i1080_tff", "1920x1080", "-flags +ildct+ilme -x264-params aud=1:tff=1:keyint=12 -b:v 8M"},
    {"i1080_bff", "1920x1080", "-flags +ildct+ilme -x264-params aud=1:bff=1:keyint=12 -b:v 8M"},
    {"i1440", "1440x1080", "-flags +ildct+ilme -x264-params aud=1:tff=1 -b:v 6M"},
    {"p720", "1280x720", "-x264-params aud=1 -b:v 4M"},
    {"hrd_vbr", "1280x720", "-x264-params aud=1:nal-hrd=vbr -b:v 4M -maxrate 5M -bufsize 5M"},
    {"hrd_cbr", "1280x720",
     "-x264-params aud=1:nal-hrd=cbr -b:v 4M -minrate 4M -maxrate 4M -bufsize 4M"},
    {"pic_struct", "1920x1080",
     "-flags +ildct+ilme -x264-params aud=1:tff=1:pic-struct=1:nal-hrd=vbr -b:v 8M -maxrate 8M "
     "-bufsize 8M"},
    {"cavlc", "1280x720", "-x264-params aud=1:cabac=0 -b:v 4M"},
    {"cqm_jvt", "1280x720", "-x264-params aud=1:cqm=jvt -b:v 4M"},
    {"pic_struct_p", "1280x720", "-x264-params aud=1:pic-struct=1 -b:v 4M"},
};

// Pairs a field name as trace_headers prints it with a getter for the parsed value. The getter
// reads the global record when called, so the table can be built before anything has been parsed.
struct Field {
  const char* name;
  std::function<int64_t()> value;
};

// Turns the member name into the lookup key as well, so it only suits members spelled exactly as
// in the trace.
#define SPS_FIELD(f)                      \
  Field {                                 \
#f, [] { return int64_t(gAvcSps.f); } \
  }
// For members of a nested HRD record, where the printed name has to be given separately.
#define HRD_FIELD(h, f, trace)                 \
  Field {                                      \
    trace, [] { return int64_t(gAvcSps.h.f); } \
  }

// Built once and shared by all cases. Array elements and names that the trace spells differently,
// such as gaps_in_frame_num_allowed_flag, are written out by hand. A key that matches nothing in
// the trace is not reported as unknown: it is treated as a field the stream lacks.
const std::vector<Field>& SpsFields() {
  static const std::vector<Field> fields = {
      SPS_FIELD(profile_idc),
      SPS_FIELD(constraint_set0_flag),
      SPS_FIELD(constraint_set1_flag),
      SPS_FIELD(constraint_set2_flag),
      SPS_FIELD(constraint_set3_flag),
      SPS_FIELD(level_idc),
      SPS_FIELD(seq_parameter_set_id),
      SPS_FIELD(chroma_format_idc),
      SPS_FIELD(bit_depth_luma_minus8),
      SPS_FIELD(bit_depth_chroma_minus8),
      SPS_FIELD(qpprime_y_zero_transform_bypass_flag),
      SPS_FIELD(seq_scaling_matrix_present_flag),
      Field{"seq_scaling_list_present_flag[0]",
            [] { return int64_t(gAvcSps.seq_scaling_list_present_flag[0]); }},
      Field{"seq_scaling_list_present_flag[7]",
            [] { return int64_t(gAvcSps.seq_scaling_list_present_flag[7]); }},
      SPS_FIELD(log2_max_frame_num_minus4),
      SPS_FIELD(pic_order_cnt_type),
      SPS_FIELD(log2_max_pic_order_cnt_lsb_minus4),
      SPS_FIELD(max_num_ref_frames),
      Field{"gaps_in_frame_num_allowed_flag",
            [] { return int64_t(gAvcSps.gaps_in_frame_num_value_allowed_flag); }},
      SPS_FIELD(pic_width_in_mbs_minus1),
      SPS_FIELD(pic_height_in_map_units_minus1),
      SPS_FIELD(frame_mbs_only_flag),
      SPS_FIELD(mb_adaptive_frame_field_flag),
      SPS_FIELD(direct_8x8_inference_flag),
      SPS_FIELD(frame_cropping_flag),
      SPS_FIELD(frame_crop_left_offset),
      SPS_FIELD(frame_crop_right_offset),
      SPS_FIELD(frame_crop_top_offset),
      SPS_FIELD(frame_crop_bottom_offset),
      SPS_FIELD(vui_parameters_present_flag),
      SPS_FIELD(aspect_ratio_info_present_flag),
      SPS_FIELD(aspect_ratio_idc),
      SPS_FIELD(sar_width),
      SPS_FIELD(sar_height),
      SPS_FIELD(overscan_info_present_flag),
      SPS_FIELD(video_signal_type_present_flag),
      SPS_FIELD(video_format),
      SPS_FIELD(video_full_range_flag),
      SPS_FIELD(colour_description_present_flag),
      SPS_FIELD(colour_primaries),
      SPS_FIELD(transfer_characteristics),
      SPS_FIELD(matrix_coefficients),
      SPS_FIELD(chroma_loc_info_present_flag),
      SPS_FIELD(timing_info_present_flag),
      SPS_FIELD(num_units_in_tick),
      SPS_FIELD(time_scale),
      SPS_FIELD(fixed_frame_rate_flag),
      SPS_FIELD(nal_hrd_parameters_present_flag),
      SPS_FIELD(vcl_hrd_parameters_present_flag),
      HRD_FIELD(nal_hrd, cpb_cnt_minus1, "cpb_cnt_minus1"),
      HRD_FIELD(nal_hrd, bit_rate_scale, "bit_rate_scale"),
      HRD_FIELD(nal_hrd, cpb_size_scale, "cpb_size_scale"),
      HRD_FIELD(nal_hrd, bit_rate_value_minus1[0], "bit_rate_value_minus1[0]"),
      HRD_FIELD(nal_hrd, cpb_size_value_minus1[0], "cpb_size_value_minus1[0]"),
      HRD_FIELD(nal_hrd, cbr_flag[0], "cbr_flag[0]"),
      HRD_FIELD(nal_hrd, initial_cpb_removal_delay_length_minus1,
                "initial_cpb_removal_delay_length_minus1"),
      HRD_FIELD(nal_hrd, cpb_removal_delay_length_minus1, "cpb_removal_delay_length_minus1"),
      HRD_FIELD(nal_hrd, dpb_output_delay_length_minus1, "dpb_output_delay_length_minus1"),
      HRD_FIELD(nal_hrd, time_offset_length, "time_offset_length"),
      SPS_FIELD(low_delay_hrd_flag),
      SPS_FIELD(pic_struct_present_flag),
      SPS_FIELD(bitstream_restriction_flag),
      SPS_FIELD(motion_vectors_over_pic_boundaries_flag),
      SPS_FIELD(max_bytes_per_pic_denom),
      SPS_FIELD(max_bits_per_mb_denom),
      SPS_FIELD(log2_max_mv_length_horizontal),
      SPS_FIELD(log2_max_mv_length_vertical),
      SPS_FIELD(max_num_reorder_frames),
      SPS_FIELD(max_dec_frame_buffering),
  };
  return fields;
}

// Test names carry the case name; the record itself is not printed.
void PrintTo(const Stream& c, std::ostream* os) { *os << c.name; }

// Each case parses anew into the global SPS and picture timing records, which the checks then
// read.
class SpsOracle : public ::testing::TestWithParam<Stream> {};

TEST_P(SpsOracle, FieldsMatchTraceHeaders) {
  const Stream& s = GetParam();
  const std::string args = std::string("-f lavfi -i testsrc2=size=") + s.size +
                           ":rate=25 -frames:v 3 -c:v libx264 -preset veryfast " + s.encode +
                           " -f h264";
  const auto path = hdtk_test::ffmpegMedia(std::string("avc_sps/") + s.name + ".h264", args);
  ASSERT_FALSE(path.empty());
  std::string trace;
  // trace_headers writes to the log on stderr, hence the redirect into the captured text. The
  // stream is copied, not encoded again, so that the filter sees the original headers, and the
  // null output discards the packets.
  ASSERT_EQ(hdtk_test::runCommand("ffmpeg -hide_banner -nostdin -i " +
                                      hdtk_test::shellQuote(path.string()) +
                                      " -c:v copy -bsf:v trace_headers -f null - 2>&1",
                                  &trace),
            0);
  const Fields sps = TraceSection(trace, "Sequence Parameter Set");
  // An empty map would send each field down the missing-field path, where mostly zeros are
  // expected, so a failed trace is stopped here.
  ASSERT_FALSE(sps.empty());
  const std::vector<uint8_t> unit = FirstAccessUnit(hdtk_test::readFile(path));
  // Fills the global records that the getters read, so it must come before the loop.
  ParseSpsAndSeiBytes(unit.data(), unit.size());
  ASSERT_EQ(gAvcSpsParsed, 1);
  for (const Field& f : SpsFields()) {
    const auto it = sps.find(f.name);
    // chroma_format_idc is exempt from the zero rule because the standard infers 1, meaning 4:2:0,
    // for profiles that do not carry it.
    if (it == sps.end()) {
      // Fields the stream does not carry are zero in the record.
      if (std::string(f.name) != "chroma_format_idc") {
        EXPECT_EQ(f.value(), 0) << f.name;
      }
      continue;
    }
    EXPECT_EQ(f.value(), it->second) << s.name << ": " << f.name;
  }
  const Fields timing = TraceSection(trace, "Picture Timing");
  // A stream need not carry picture timing messages; for such a stream the SPS comparison is the
  // whole test.
  if (timing.empty()) return;
  ASSERT_EQ(gAvcPicTimingParsed, 1) << s.name;
  const AvcPicTiming& t = gAvcPicTiming;
  const std::pair<const char*, int64_t> expected[] = {
      {"cpb_removal_delay", t.cpb_removal_delay},
      {"dpb_output_delay", t.dpb_output_delay},
      {"pic_struct", t.pic_struct},
      {"clock_timestamp_flag[0]", t.clock[0].clock_timestamp_flag},
      {"clock_timestamp_flag[1]", t.clock[1].clock_timestamp_flag},
      {"ct_type", t.clock[0].ct_type},
  };
  for (const auto& [name, value] : expected) {
    // Which of these fields appear depends on the stream, so a name absent from the trace is
    // skipped here.
    const auto it = timing.find(name);
    if (it != timing.end()) {
      EXPECT_EQ(value, it->second) << s.name << ": " << name;
    }
  }
  // The record's presence flags must agree with what the trace shows. In the pic_struct_p case,
  // which has no HRD, the delays are absent and the first flag is 0, while pic_struct is present
  // and the second is 1.
  EXPECT_EQ(t.CpbDpbDelaysPresentFlag, timing.count("cpb_removal_delay") ? 1 : 0);
  EXPECT_EQ(t.pic_struct_present_flag, timing.count("pic_struct") ? 1 : 0);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Libx264, SpsOracle, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
