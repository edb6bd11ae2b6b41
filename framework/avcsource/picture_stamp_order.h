#pragma once
// Putting an access unit's stamp into the table of stamps that the decoded
// pictures take in output order.
#include "video/sequential_decoder.h"

// Inserts info at its place by time stamp among the entries not yet taken
// (the table's pending entries), so that the table reads in presentation
// order even with pyramids of B pictures, where a unit can precede several
// earlier-stamped ones. A stamp that is absent stays where it is written.
// The caller has made room.
void InsertPictureStampSorted(PictureStampTable& table, const PictureInfo& info);
