#pragma once
// The picture-level pre-search of a P or B picture: its active lists, one
// motion field per (current picture or field, reference) from the search on
// the source pictures, the lists of an MBAFF frame's field macroblocks and
// the list modification commands; and the release of all of it once the
// picture is coded.
#include <cstdint>

struct avce_picture_encoder;
struct avce_plane_set;
struct avce_ref_picture;
struct mb_motion_cell;

// Fills the picture's reference-list blocks. When an array cannot be
// allocated the picture is marked presearch_failed and coded no further;
// whatever was made is freed by me_presearch_release as usual.
void me_presearch_picture(avce_picture_encoder* pe);
// Frees every array and drops the holds the picture took on its
// references and their source pictures.
void me_presearch_release(avce_picture_encoder* pe);
// The motion field of the current frame against reference frame `ref`.
void me_presearch_frame_ref(avce_picture_encoder* pe, const avce_ref_picture* ref,
                            mb_motion_cell* cells);
// The motion field of field `cur_bottom` of the current picture, whose
// plane set is `current`, against reference field `ref`.
void me_presearch_field_ref(avce_picture_encoder* pe, const avce_ref_picture* ref,
                            mb_motion_cell* cells, avce_plane_set* current, int32_t cur_bottom);
