// Review of imported shapes: the operation behind "review_irregular_import".
// It reads an SVG or DXF document with the fixed import limits, scales and
// normalises every contour exactly, and returns the normalised contours with
// the import record the front end appends to the project. Nothing is stored.
#pragma once

#include <expected>

#include "nesting_geometry/import/shape_import.hpp"
#include "nesting_types/commands/command_arguments.hpp"
#include "nesting_types/commands/command_replies.hpp"

namespace nesting {

// The reply and its contours under the names the import uses.
using GeometryImportReview = ImportReview;
using ImportedContour = ImportReviewContour;

// The first failure of reading, scaling or normalising ends the review;
// describe() of the error is the message shown to the user.
[[nodiscard]] std::expected<GeometryImportReview, GeometryImportError> review_geometry_import(
    GeometryImportReviewRequest request);

}  // namespace nesting
