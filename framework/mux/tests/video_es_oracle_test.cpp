// The video source over ffmpeg-made elementary streams: a transport stream
// of its units gives the stream back, with the stamps that ffmpeg's own
// parser gives the same stream.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "common/job_words.h"
#include "hdtk_test/media.h"
#include "mux/psi_tables.h"
#include "mux/video_es_source.h"
#include "system/mux/mxe.h"

namespace {

// The two vectors run in parallel, one element per packet in file order.
struct Stamps {
  std::vector<int64_t> pts, dts;  // 90 kHz, from the first packet's DTS
};

Stamps ProbeStamps(const std::filesystem::path& p) {
  std::string out;
  hdtk_test::runCommand(
      "ffprobe -v error -select_streams v:0 -show_entries packet=pts,dts -of "
      "csv=p=0 " +
          hdtk_test::shellQuote(p.string()),
      &out);
  Stamps s;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const size_t comma = line.find(',');
    // Lines without a pair of stamps are skipped, as std::stoll throws on text that is not a
    // number.
    if (comma == std::string::npos || line.compare(0, 3, "N/A") == 0) continue;
    s.pts.push_back(std::stoll(line.substr(0, comma)));
    s.dts.push_back(std::stoll(line.substr(comma + 1)));
  }
  // Runs from the back because dts[0] is the base for every element and must be zeroed last. DTS
  // values 126000 and 129600 become 0 and 3600; from the front, the second would stay 129600.
  // Rebasing removes the start offset, which may differ between multiplexers.
  for (size_t i = s.pts.size(); i-- > 0;) {
    s.pts[i] -= s.dts.empty() ? 0 : s.dts[0];
    s.dts[i] -= s.dts[0];
  }
  return s;
}

struct Case {
  const char* name;
  const char* args;
};

class VideoEsOracle : public ::testing::TestWithParam<Case> {};

TEST_P(VideoEsOracle, UnitsAndStampsMatchTheStream) {
  const Case& c = GetParam();
  auto es = hdtk_test::ffmpegMedia(std::string("vesrc_") + c.name + ".m2v", c.args);
  ASSERT_FALSE(es.empty());
  const std::vector<uint8_t> bytes = hdtk_test::readFile(es);
  ResetJobWords();
  gJobState = kJobRunning;
  // The producer writes the stream through a queue smaller than it.
  ByteQueue* q = nullptr;
  ASSERT_EQ(CreateByteQueue(&q, 65536), 1);
  std::atomic<int32_t> ended{0};
  // The writer needs its own thread: the stream need not fit in the queue, so the multiplexer has
  // to drain it meanwhile.
  std::thread producer([&] {
    for (size_t at = 0; at < bytes.size(); at += 4000) {
      const uint32_t n = uint32_t(std::min<size_t>(4000, bytes.size() - at));
      ByteQueuePut(q, bytes.data() + at, n);
    }
    // Set only after the last put, so a reader that sees 1 knows that no more bytes will be
    // queued.
    ended = 1;
  });
  VideoEsSource* v = OpenVideoEsSource(q, &ended);
  ASSERT_NE(v, nullptr);

  // A transport stream of the video alone, with its tables.
  MuxStreamTable t;
  mxe_stream& e = t.entries[t.count++];
  e.stream_id = 0xE0;
  e.pid = 0x100;
  // The video carries the PCR itself, so no separate PCR stream is added.
  e.options = 1;
  e.bit_rate = v->bitRate;
  e.buffer_bytes = 1835008;
  e.encoder = v;
  e.pull = NextVideoAccessUnit;
  PsiProgram program;
  program.pmtPid = 0x1000;
  program.streams = &t;
  const uint8_t types[2] = {2, 3};
  PsiTableBlock* pmt = AddPmtStream(t, program, types);
  PsiTableBlock* pat = AddPatStream(t, 1, 1, &program);
  mxe_params params{};
  params.mode = mxe_mode_ts;
  // Taken after both tables have added their entries, so the count is 3: video, PMT and PAT.
  params.stream_count = t.count;
  params.streams = t.entries;
  mxe_instance* m = mxe_initialize(&params);
  ASSERT_NE(m, nullptr);
  std::vector<uint8_t> ts;
  std::vector<uint8_t> joined;
  // The bound ends the test if the multiplexer never reports mxe_done. Output is appended before
  // the flag is tested, so bytes that come with the final call are kept.
  for (int i = 0; i < 1000000; ++i) {
    const int32_t n = mxe_encode(m);
    const mxe_instance_head* h = mxe_head(m);
    ts.insert(ts.end(), h->head.data, h->head.data + n);
    if (h->head.flags & mxe_done) break;
  }
  EXPECT_EQ(mxe_head(m)->head.error, 0);
  // The multiplexer goes first, since it pulls from the source and the table blocks. The producer
  // is joined and the source closed before the queue that both use is destroyed.
  mxe_deinitialize(m);
  producer.join();
  CloseVideoEsSource(v);
  FreePsiBlock(pmt);
  FreePsiBlock(pat);
  DestroyByteQueue(&q);
  ResetJobWords();

  auto out = hdtk_test::mediaDir() / (std::string("vesrc_") + c.name + ".ts");
  hdtk_test::writeFileAtomic(out, ts);
  std::string copy;
  auto m2v = hdtk_test::mediaDir() / (std::string("vesrc_") + c.name + "_copy.m2v");
  // Stream copy does not re-encode, so the comparison below shows a byte lost, added or moved by
  // the source or the multiplexer.
  ASSERT_EQ(hdtk_test::runCommand("ffmpeg -v error -y -i " + hdtk_test::shellQuote(out.string()) +
                                  " -c copy -f mpeg2video " + hdtk_test::shellQuote(m2v.string())),
            0);
  EXPECT_EQ(hdtk_test::readFile(m2v), bytes);
  // ffmpeg's own stamps of the stream, from its parser, as its muxer
  // writes them.
  auto ref = hdtk_test::mediaDir() / (std::string("vesrc_") + c.name + "_ref.ts");
  ASSERT_EQ(hdtk_test::runCommand("ffmpeg -v error -y -fflags +genpts -i " +
                                  hdtk_test::shellQuote(es.string()) + " -c copy -f mpegts " +
                                  hdtk_test::shellQuote(ref.string())),
            0);
  const Stamps want = ProbeStamps(ref);
  std::filesystem::remove(ref);
  const Stamps got = ProbeStamps(out);
  // Fatal on a mismatch, because the loop below indexes both sets by the same i.
  ASSERT_EQ(got.pts.size(), want.pts.size());
  for (size_t i = 0; i < got.pts.size(); ++i) {
    // Two ticks of 90 kHz are about 22 microseconds. They leave room for rounding where a frame is
    // not a whole number of ticks: at 24000/1001 it lasts 3753.75.
    EXPECT_NEAR(double(got.pts[i]), double(want.pts[i]), 2.0) << i;
    EXPECT_NEAR(double(got.dts[i]), double(want.dts[i]), 2.0) << i;
  }
  std::filesystem::remove(out);
  std::filesystem::remove(m2v);
}

// With -bf 2 the B-pictures make coding order differ from display order, so PTS and DTS are tested
// apart. The frame rates give 3600, 3003 and 3753.75 ticks a frame.
const Case kCases[] = {
    {"progressive25",
     "-f lavfi -i testsrc2=size=352x288:rate=25 -t 2 -c:v mpeg2video -g 12 -bf 2 "
     "-f mpeg2video"},
    {"interlaced2997",
     "-f lavfi -i testsrc2=size=720x480:rate=30000/1001 -t 2 -c:v mpeg2video -g "
     "15 -bf 2 -flags +ildct+ilme -top 1 -f mpeg2video"},
    {"film23976",
     "-f lavfi -i testsrc2=size=352x240:rate=24000/1001 -t 2 -c:v mpeg2video -g 12 "
     "-bf 2 -f mpeg2video"},
};

// The name becomes part of the test's name, where GoogleTest wants letters and digits, and of the
// media file names.
INSTANTIATE_TEST_SUITE_P(Streams, VideoEsOracle, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
