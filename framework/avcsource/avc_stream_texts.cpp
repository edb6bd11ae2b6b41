/*
 * Formats the host's text lines from a filled SourceStreamInfo, and leaves out the
 * divided-recording and file-break lines when their fields hold nothing to report.
 */
#include "avcsource/avc_stream_texts.h"

#include "common/job_words.h"
#include "probe/stream_info_report.h"

const char* AvcVideoKindName(int32_t kind) {
  switch (kind) {
    case 2:
      return "AVCHD";
    case 14:
      return "AVCHD 3D";
    case 15:
      return "MPEG4 MVC";
    default:
      return "MPEG4 AVC";
  }
}

void SendAvcStreamTexts(const SourceStreamInfo& s, double rate) {
  SendStreamRateTexts(s);
  SendHostTextF("%s Width=%d Height=%d FrameRate=%f\n", AvcVideoKindName(s.videoKind), s.width,
                s.height, rate);
  // 0x0A, for example, has region 2 and the overlap bit set, giving "TR" and "yes"; regions 0 and
  // 5 to 7 send no line.
  const int32_t region = s.dividedRegion & 7;
  if (region >= 1 && region <= 4) {
    static const char* const kRegions[4] = {"TL", "TR", "BL", "BR"};
    SendHostTextF("divided Region=%s Overlap=%s\n", kRegions[region - 1],
                  (s.dividedRegion & 8) != 0 ? "yes" : "no");
  }
  if (s.previousFile != 0) SendHostTextF("File Break Previous File No = %d\n", s.previousFile);
}
