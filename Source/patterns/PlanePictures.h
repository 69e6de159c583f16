#ifndef TESSARWICK_PLANEPICTURES_H
#define TESSARWICK_PLANEPICTURES_H

// Pictures of the plane without edges: a window of the plane (the live box,
// the union of a run's boxes, or one asked for) as the cells of a picture.
// Where the window is more than PLANE_PICTURE_CELLS places on a side, a cell
// of the picture stands for `per` x `per` places and is live where any of
// them is, so that a sparse pattern with a huge box still shows every live
// cell. The cells are read from the plane's store word by word: a picture
// costs the live cells and its own size, not the box.

#include <cstdint>
#include <vector>

#include "patterns/Pictures.h"
#include "step/Plane.h"

class TABLE;

// The pictures' limit, the same as a bounded board's (Pictures.h).
constexpr std::uint64_t PLANE_PICTURE_CELLS = PICTURE_CELLS;

struct PlaneView {
  step::PlaneBox box;  // the window, bounds included
  std::uint64_t per = 1;
  int w = 1, h = 1;  // the picture's cells
};

// The view of a window (a 1 x 1 picture of nothing for an empty one). The
// window may span up to 2^64 - 1 places a side.
PlaneView plane_view(const step::PlaneBox& window);

// `box` widened to hold `more`.
void widen_box(step::PlaneBox& box, const step::PlaneBox& more);

// The view's cells, one byte a cell (1 live), row after row.
std::vector<unsigned char> plane_view_cells(const step::Plane& plane, const PlaneView& view);

// The same into a table of view.w x view.h, cleared first and reclipped.
void draw_plane_view(const step::Plane& plane, const PlaneView& view, TABLE& table);

#endif  // TESSARWICK_PLANEPICTURES_H
