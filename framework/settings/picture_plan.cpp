/*
 * Plans how a source picture is mapped onto a target of another format, field order or scan.
 * PlanPictureConversion is the outer step: it lets SelectPictureConversion choose the two
 * rectangles and may run it again with both sides progressive, noting the extra stages this needs.
 * SelectPictureConversion validates first and then hands the rectangles to SetUpPictureMapping,
 * which fills the job's plan. Refusals are recorded in the job result as well as returned, so a
 * withdrawn one has to be cleared there too.
 */
#include "settings/picture_plan.h"

#include <cstring>

namespace mp2 {
namespace {

struct Span {
  int32_t from;
  int32_t to;
};

int32_t FloorEven(int32_t v) { return v & ~1; }
int32_t CeilEven(int32_t v) { return (v + 1) & ~1; }

// A margin split over both ends of a length; columns lean left so that the
// left edge stays even, rows lean down.
Span SplitColumns(int32_t margin, int32_t length) {
  // An odd half is split unevenly without losing a column: a margin of 14 gives h = 7, so 6
  // columns go on the left and 8 on the right.
  int32_t h = margin / 2;
  return {FloorEven(h), length - CeilEven(h)};
}
Span SplitRows(int32_t margin, int32_t length) {
  int32_t h = margin / 2;
  return {CeilEven(h), length - FloorEven(h)};
}

struct ColumnRow {
  int32_t width;
  Span active;
  Span pillar720;
  Span pillar704;
};

// Column tables of the fixed frame widths; an active span of {0, 0} means
// the whole frame already shows the active samples.
constexpr ColumnRow kColumns[] = {
    {720, {8, 712}, {90, 630}, {96, 624}},        {704, {0, 0}, {82, 622}, {88, 616}},
    {352, {0, 0}, {40, 310}, {44, 308}},          {1920, {22, 1898}, {240, 1680}, {256, 1664}},
    {1440, {16, 1424}, {180, 1260}, {192, 1248}}, {1280, {14, 1266}, {160, 1120}, {170, 1110}},
    {960, {10, 950}, {120, 840}, {128, 832}},
};

struct LetterboxRow {
  int32_t height;
  Span rows;
};
// The 486 row is the 480 row moved down by 4 lines (58 + 4 = 62, 422 + 4 = 426), which agrees with
// k480In486 further down.
constexpr LetterboxRow kLetterbox[] = {
    {480, {58, 422}}, {486, {62, 426}}, {240, {30, 212}}, {576, {72, 504}}, {288, {36, 252}},
};

const ColumnRow* FixedColumns(int32_t width) {
  for (const ColumnRow& row : kColumns)
    if (row.width == width) return &row;
  return nullptr;
}

enum class ColumnKind { Active, Pillar720, Pillar704 };

Span Columns(const PictureFormatTable& t, int32_t format, ColumnKind kind) {
  const int32_t w = t.width(format);
  // Free formats are handled before the table is consulted, so a free width that equals a fixed
  // one is still split by ratio. A free width of 640 gives 6..632 for Active and 80..560 for
  // Pillar720.
  if (IsFreeFormat(format)) {
    switch (kind) {
      case ColumnKind::Active:
        return SplitColumns(16 * w / 720, w);
      case ColumnKind::Pillar720:
        return SplitColumns(w - 3 * w / 4, w);
      case ColumnKind::Pillar704:
        return SplitColumns(w - 11 * w / 15, w);
    }
  }
  const ColumnRow* row = FixedColumns(w);
  if (row == nullptr) return {0, w};
  switch (kind) {
    case ColumnKind::Active:
      return row->active.to == 0 ? Span{0, w} : row->active;
    case ColumnKind::Pillar720:
      return row->pillar720;
    case ColumnKind::Pillar704:
      return row->pillar704;
  }
  return {0, w};
}

Span LetterboxRows(const PictureFormatTable& t, int32_t format) {
  const int32_t h = t.height(format);
  if (IsFreeFormat(format)) return SplitRows(h - 3 * h / 4, h);
  for (const LetterboxRow& row : kLetterbox)
    if (row.height == h) return row.rows;
  return {0, h};
}

bool Is486LineFixed(int32_t format) { return format >= 15 && format <= 17; }

// The same forcing in both planning steps: pictures of 288 lines or fewer
// are taken as progressive, and a field source for such a target keeps
// only the top-first order.
void ForceFieldModes(const PictureFormatTable& t, int32_t sourceFormat, int32_t targetFormat,
                     int32_t& sourceField, int32_t& targetField) {
  // Running this twice changes nothing more. That matters because PlanPictureConversion passes on
  // modes it has already forced, and SelectPictureConversion forces them again.
  if (t.height(sourceFormat) <= 288) {
    sourceField = kFieldProgressive;
    targetField = kFieldProgressive;
  }
  if (t.height(targetFormat) <= 288) {
    targetField = kFieldProgressive;
    if (sourceField == kFieldBottomFirst) sourceField = kFieldTopFirst;
  }
}

bool FormatsPair(int32_t source, int32_t target) {
  const FormatFamily fs = FormatFamilyOf(source);
  const FormatFamily ft = FormatFamilyOf(target);
  if ((fs == FormatFamily::Lines525 && ft == FormatFamily::Lines625) ||
      (fs == FormatFamily::Lines625 && ft == FormatFamily::Lines525))
    return false;
  if (fs != FormatFamily::Free && ft == FormatFamily::Free) return false;
  if (fs == FormatFamily::Free && ft == FormatFamily::Free) return source == target;
  return true;
}

bool Interlaced(int32_t field) { return field == kFieldTopFirst || field == kFieldBottomFirst; }

}  // namespace

// Values from 10 up are the filter code plus ten, so 12 becomes 2; PlanPictureConversion tests for
// the ten separately. Negative input falls back to 1 and codes above 7 to 0, so 18 becomes 0.
int32_t NormalizeFilterCode(int32_t resizeMode) {
  int32_t code = resizeMode >= 10 ? resizeMode - 10 : resizeMode;
  if (code < 0) code = 1;
  if (code > 7) code = 0;
  return code;
}

void InitMapImage(map_image& image, int32_t width, int32_t height, int32_t pitch, uint8_t format) {
  std::memset(&image, 0, sizeof image);
  image.width = width;
  image.height = height;
  image.pitch = pitch;
  image.format = format;
}

void BuildMapQuad(MapVertex quad[4], const Rectangle& target, const Rectangle& source) {
  auto f = [](int32_t v) { return static_cast<float>(v); };
  quad[0] = {f(source.left), f(source.top), 1.0f, f(target.left), f(target.top)};
  quad[1] = {f(source.right), f(source.top), 1.0f, f(target.right), f(target.top)};
  quad[2] = {f(source.right), f(source.bottom), 1.0f, f(target.right), f(target.bottom)};
  quad[3] = {f(source.left), f(source.bottom), 1.0f, f(target.left), f(target.bottom)};
}

void SetUpPictureMapping(PicturePlan& plan, int32_t sourceWidth, int32_t sourceHeight,
                         int32_t targetWidth, int32_t targetHeight, const Rectangle* source,
                         const Rectangle* target, int32_t resizeMode) {
  plan.filterCode = NormalizeFilterCode(resizeMode);
  // YUY2 takes two bytes per pixel, and the pitch is rounded up to a multiple of four: a width of
  // 353 needs 706 bytes and gets a pitch of 708.
  InitMapImage(plan.sourceImage, sourceWidth, sourceHeight, (sourceWidth * 2 + 3) & ~3,
               MAP_FORMAT_YUY2);
  InitMapImage(plan.targetImage, targetWidth, targetHeight, (targetWidth * 2 + 3) & ~3,
               MAP_FORMAT_YUY2);
  plan.mappedFlag = 1;

  const Rectangle src = source ? *source : Rectangle{0, 0, sourceWidth, sourceHeight};
  plan.borderFlag = target ? 1 : 0;
  const Rectangle tgt = target ? *target : Rectangle{0, 0, targetWidth, targetHeight};
  plan.edgeLine = 0;
  BuildMapQuad(plan.quad, tgt, src);

  int32_t bits = 0;
  if (src.width() != tgt.width()) bits |= kDiffWidth;
  if (src.height() != tgt.height()) bits |= kDiffHeight;
  if (sourceHeight <= 288) {
    bits |= kDiffFrameWise;
  } else if (targetHeight <= 288) {
    bits |= kDiffOneField;
  } else if (((src.top ^ tgt.top) & 1) != 0) {
    // Tops of different parity put the lines of one source field onto the other target field.
    // edgeLine then tells which edge of the target the shift left uncovered, 1 for the top line
    // and 2 for the bottom line; it stays 0 if the target rectangle lies further inside the frame.
    bits |= kDiffFieldShift;
    if (tgt.top == 1)
      plan.edgeLine = 1;
    else if (tgt.bottom == targetHeight - 1)
      plan.edgeLine = 2;
  }
  plan.mappingDiffBits = bits;
  plan.planRecorded = 1;
  plan.pillarboxFlag = tgt.width() < targetWidth ? 1 : 0;

  if (sourceHeight >= 720 && targetHeight < 720)
    plan.matrixRoute = 2;
  else if (sourceHeight < 720 && targetHeight >= 720)
    plan.matrixRoute = 1;
  else
    plan.matrixRoute = 0;
  plan.sourceRect = src;
  plan.targetRect = tgt;
}

int32_t SelectPictureConversion(PlanJob& job, int32_t sf, int32_t sourceField, int32_t tf,
                                int32_t targetField, int32_t background, int32_t resizeMode) {
  const PictureFormatTable& t = job.formats;
  // The size of the source format has to equal the probed size, so a free source format needs its
  // size in the table before this call. Each refusal in this function comes before
  // SetUpPictureMapping and so leaves the plan untouched.
  if (!IsPictureFormat(sf) || t.width(sf) != job.probedWidth || t.height(sf) != job.probedHeight ||
      !IsFieldMode(sourceField) || !IsPictureFormat(tf) || !IsFieldMode(targetField))
    return RecordInvalidParameter();

  int32_t sfm = sourceField;
  int32_t tfm = targetField;
  ForceFieldModes(t, sf, tf, sfm, tfm);

  if (!FormatsPair(sf, tf)) return RecordInvalidParameter();
  const bool free = IsFreeFormat(sf);
  const int32_t hs = t.height(sf);
  const int32_t ht = t.height(tf);
  const bool sameScan = (Interlaced(sfm) && Interlaced(tfm)) ||
                        (sfm == kFieldProgressive && tfm == kFieldProgressive);
  // A target of 288 lines or fewer has just been forced to progressive, so an interlaced source
  // would fail sameScan. This lets a taller fixed source through, and ForceFieldModes has already
  // turned bottom first into top first.
  const bool oneFieldOfSource = !free && hs > 288 && ht <= 288 && sfm == kFieldTopFirst;
  if (!sameScan && !oneFieldOfSource) return RecordInvalidParameter();

  const int32_t ws = t.width(sf);
  const int32_t wt = t.width(tf);
  Rectangle src{0, 0, ws, hs};
  Rectangle tgt{0, 0, wt, ht};

  // Columns: AspectClass 1 counts as 4:3, classes 2 and 3 as 16:9.
  const bool wideS = FormatAspectClass(sf) != kAspectEc;
  const bool wideT = FormatAspectClass(tf) != kAspectEc;
  const bool fullS = !IsActiveWidthFormat(sf);
  const bool fullT = !IsActiveWidthFormat(tf);
  auto setColumns = [](Rectangle& r, Span s) {
    r.left = s.from;
    r.right = s.to;
  };
  // With equal aspect, only a mix of full-width and active-width formats needs a crop. From 720 to
  // 704 the source is read from columns 8..712, from 704 to 720 the target is written at columns
  // 8..712, and two formats of the same kind use whole frames.
  if (wideS == wideT) {
    if (fullS && !fullT)
      setColumns(src, Columns(t, sf, ColumnKind::Active));
    else if (!fullS && fullT)
      setColumns(tgt, Columns(t, tf, ColumnKind::Active));
  } else if (!wideS) {
    if (sf == kFreeFormatEc && !fullT) {
      setColumns(src, Columns(t, sf, ColumnKind::Active));
      setColumns(tgt, Columns(t, tf, ColumnKind::Pillar704));
    } else {
      // A 4:3 picture keeps its shape between side bars: a 720-wide source fills columns 90..630
      // of a 720-wide 16:9 target.
      setColumns(tgt, Columns(t, tf, fullS ? ColumnKind::Pillar720 : ColumnKind::Pillar704));
    }
  } else {
    setColumns(src, Columns(t, sf, fullT ? ColumnKind::Pillar720 : ColumnKind::Pillar704));
  }

  // Rows: letterbox windows, and the 480-line picture inside 486 lines.
  const bool lbS = FormatAspectClass(sf) == kAspectLb;
  const bool lbT = FormatAspectClass(tf) == kAspectLb;
  bool windowS = lbS;
  bool windowT = lbT;
  // Without a background, two letterbox frames are mapped whole, bars included. A free source with
  // a fixed target keeps both windows, whose rows can differ: 480 lines give 60..420 when free and
  // 58..422 when fixed.
  if (background == 0 && lbS && lbT && !(sf == kFreeFormatLb && tf != kFreeFormatLb)) {
    windowS = false;
    windowT = false;
  }
  auto setRows = [](Rectangle& r, Span s) {
    r.top = s.from;
    r.bottom = s.to;
  };
  if (windowS) setRows(src, LetterboxRows(t, sf));
  if (windowT) setRows(tgt, LetterboxRows(t, tf));
  constexpr Span k480In486{4, 484};
  if (free) {
    if (Is486LineFixed(tf) && !windowT) setRows(tgt, k480In486);
  } else {
    if (hs == 486 && ht != 486 && !windowS && !windowT) setRows(src, k480In486);
    if (ht == 486 && hs != 486 && !windowT && !windowS) setRows(tgt, k480In486);
  }

  // A change of field order moves the picture by one line.
  if (Interlaced(sfm) && Interlaced(tfm)) {
    const bool down = (sfm == kFieldTopFirst && tfm == kFieldBottomFirst) ||
                      (sfm == kFieldBottomFirst && tfm == kFieldTopFirst && Is486LineFixed(sf) &&
                       Is486LineFixed(tf));
    if (down) {
      // Both rectangles lose one line, so the shift adds no height difference: 480 lines going
      // from top first to bottom first map source rows 0..479 onto target rows 1..480.
      src.bottom -= 1;
      tgt.top += 1;
    } else if (sfm == kFieldBottomFirst && tfm == kFieldTopFirst) {
      src.top += 1;
      tgt.bottom -= 1;
    }
  }

  const Rectangle wholeS{0, 0, ws, hs};
  const Rectangle wholeT{0, 0, wt, ht};
  SetUpPictureMapping(job.plan, ws, hs, wt, ht, src == wholeS ? nullptr : &src,
                      tgt == wholeT ? nullptr : &tgt, resizeMode);
  if (sfm == kFieldProgressive) {
    // SetUpPictureMapping knows only sizes and rectangles, so for 480 progressive lines going to
    // 240 it sets kDiffOneField. The bits can be corrected only after it has written them.
    job.plan.mappingDiffBits &= ~(kDiffFieldShift | kDiffOneField);
    job.plan.mappingDiffBits |= kDiffFrameWise;
  }
  return kResultOk;
}

int32_t PlanPictureConversion(PlanJob& job, int32_t sf, int32_t sourceField, int32_t tf,
                              int32_t targetField, int32_t background, int32_t resizeMode,
                              int32_t halvingFlag, int32_t doublingFlag) {
  PicturePlan& plan = job.plan;
  plan.halvingFlag = halvingFlag;
  plan.doublingFlag = doublingFlag;
  plan.pictureStageMode = 0;
  if (!IsPictureFormat(sf) || !IsPictureFormat(tf) || !IsFieldMode(sourceField) ||
      !IsFieldMode(targetField))
    return RecordInvalidParameter();

  int32_t sfm = sourceField;
  int32_t tfm = targetField;
  ForceFieldModes(job.formats, sf, tf, sfm, tfm);
  // Taken from the wanted target mode before any second attempt, because those pass
  // kFieldProgressive for both sides and the field order of the output would be lost.
  plan.firstFieldParity = tfm - 1;

  // A refusal of the first attempt may be withdrawn below; only what this
  // attempt recorded is withdrawn, an earlier failure of the job stays.
  const bool clearBefore = GetJobResult() == kResultOk;
  int32_t r = SelectPictureConversion(job, sf, sfm, tf, tfm, background, resizeMode);
  if (r == kResultOk) {
    const int32_t bits = plan.mappingDiffBits;
    // The four values all contain bit 2, with bits 1 and 4 optional and nothing higher. Such a
    // mapping is planned again as progressive, with deinterlacing and field building around it, if
    // the target has at least as many lines as the source or resizeMode is 10 or more. A reduction
    // with a lower resizeMode keeps the direct field mapping and stage mode 0.
    const bool fieldScaling = bits == 2 || bits == 3 || bits == 6 || bits == 7;
    if (fieldScaling && (resizeMode >= 10 || job.formats.height(sf) <= job.formats.height(tf))) {
      r = SelectPictureConversion(job, sf, kFieldProgressive, tf, kFieldProgressive, background,
                                  resizeMode);
      plan.pictureStageMode = kStageFieldBuild | kStageMap | kStageDeinterlace;
    }
    return r;
  }

  const bool progressiveIn = sfm == kFieldProgressive;
  const bool progressiveOut = tfm == kFieldProgressive;
  // With the same scan on both sides the refusal had another cause, which a progressive attempt
  // would meet again.
  if (progressiveIn == progressiveOut) return r;
  if (clearBefore) StoreJobError(0);
  r = SelectPictureConversion(job, sf, kFieldProgressive, tf, kFieldProgressive, background,
                              resizeMode);
  // Only the side that is interlaced needs an extra stage: field building for the output or
  // deinterlacing for the input. After a second refusal the stage mode stays 0.
  if (r == kResultOk)
    plan.pictureStageMode =
        progressiveIn ? (kStageFieldBuild | kStageMap) : (kStageDeinterlace | kStageMap);
  return r;
}

}  // namespace mp2
