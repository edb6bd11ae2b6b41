#pragma once
// The view mode of a job on a 3D source: what its options ask for, and what
// it runs with. Both views, or the dependent view alone, are decoded only
// when the decoder layer can decode an MVC dependent view; otherwise a 3D
// source is decoded as its base view, and a request for the right view
// alone is refused (the left view would be the wrong picture).
#include <cstdint>

// Option bit 7 alone: 1 (the base, left view); bit 8 alone: 2 (the
// dependent, right view); neither or both: 3 (both views side by side).
int32_t ViewModeFromOptions(uint32_t options);

// requested: 1 base view, 2 dependent view only, 3 both views (anything
// else is taken as 3). twoViews: the source carries a dependent view.
// The mode in force (0 for a 2D source, which ignores the request), or -10
// recorded. Sends the host the kind-1 text of a fallback or refusal.
int32_t SettleAvcViewMode(int32_t requested, bool twoViews);

// The decoder layer decodes MVC dependent views.
bool AvcLayerDecodesDependentView();
