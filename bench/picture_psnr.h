#pragma once
// ffmpeg's PSNR (the average over all planes) of a coded output against a
// reference, picture n against picture n: both inputs are put on one time
// base first, since the filter pairs pictures by time and a transport
// stream's 1/90000 against the reference's own base would pair each output
// picture with a later or earlier reference picture. 0 when ffmpeg gives
// no figure.
#include <string>

#include "hdtk_test/media.h"

inline double PicturePairPsnr(const std::string& out, const std::string& reference) {
  std::string text;
  hdtk_test::runCommand(
      "ffmpeg -v info -nostats -i " + hdtk_test::shellQuote(out) + " -i " +
          hdtk_test::shellQuote(reference) +
          " -lavfi '[0:v]settb=1/1000,setpts=N[a];[1:v]settb=1/1000,setpts=N[b];[a][b]psnr' -f "
          "null - 2>&1",
      &text);
  const size_t at = text.find("average:");
  return at == std::string::npos ? 0 : std::stod(text.substr(at + 8));
}
