// The exact turn test under the polygon operations, kept inside the module:
// validation, convexity and triangulation use it, and the tests check the
// triangles it accepts.
#pragma once

#include "nesting_types/polygons/point.hpp"

namespace nesting {

// Sign (-1, 0 or 1) of the orientation value (q - p) x (r - p), exact for
// every 64-bit input; positive for a left turn in a y-up frame.
int orient_sign(Point p, Point q, Point r);

}  // namespace nesting
