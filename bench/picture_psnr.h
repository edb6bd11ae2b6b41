#pragma once
// ffmpeg's PSNR of a coded output against a reference, picture n against
// picture n, per plane and the average over all planes: both inputs are put
// on one time base first, since the filter pairs pictures by time and a
// transport stream's 1/90000 against the reference's own base would pair
// each output picture with a later or earlier reference picture. 0 where
// ffmpeg gives no figure.
#include <string>

#include "hdtk_test/media.h"

struct PlanePsnr {
  double y = 0, u = 0, v = 0, average = 0;
};

inline PlanePsnr PicturePairPlanePsnr(const std::string& out, const std::string& reference) {
  std::string text;
  hdtk_test::runCommand(
      "ffmpeg -v info -nostats -i " + hdtk_test::shellQuote(out) + " -i " +
          hdtk_test::shellQuote(reference) +
          " -lavfi '[0:v]settb=1/1000,setpts=N[a];[1:v]settb=1/1000,setpts=N[b];[a][b]psnr' -f "
          "null - 2>&1",
      &text);
  PlanePsnr p;
  const size_t line = text.find("PSNR y:");
  if (line == std::string::npos) return p;
  auto field = [&](const char* key) {
    const size_t at = text.find(key, line);
    return at == std::string::npos ? 0 : std::stod(text.substr(at + std::string(key).size()));
  };
  p.y = field(" y:");
  p.u = field(" u:");
  p.v = field(" v:");
  p.average = field("average:");
  return p;
}

inline double PicturePairPsnr(const std::string& out, const std::string& reference) {
  return PicturePairPlanePsnr(out, reference).average;
}
