#pragma once
// The view mode a job runs with. Both views, or the dependent view alone,
// are decoded only when the decoder layer can decode an MVC dependent view;
// otherwise a 3D source is decoded as its base view, and a request for the
// right view alone is refused (the left view would be the wrong picture).
#include <cstdint>

// requested: 1 base view, 2 dependent view only, 3 both views (anything
// else is taken as 3). twoViews: the source carries a dependent view.
// The mode in force (0 for a 2D source, which ignores the request), or -10
// recorded. Sends the host the kind-1 text of a fallback or refusal.
int32_t SettleAvcViewMode(int32_t requested, bool twoViews);

// The decoder layer decodes MVC dependent views.
bool AvcLayerDecodesDependentView();
