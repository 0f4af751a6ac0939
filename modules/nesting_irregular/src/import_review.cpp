// Review of imported shapes: one reader chosen by the format, then exact
// scaling and normalisation, then the record and the contours in document
// order (every contour gets a warnings entry, also an empty one).
#include "nesting_irregular/import_review.hpp"

#include <utility>

#include "nesting_geometry/import/dxf_reader.hpp"
#include "nesting_geometry/import/svg_reader.hpp"

namespace nesting {

std::expected<GeometryImportReview, GeometryImportError> review_geometry_import(GeometryImportReviewRequest request) {
  const ImportLimits limits = default_import_limits();
  auto geometry = request.format == ImportFormat::DxfLwPolyline ? read_dxf_lwpolylines(request.content, limits)
                                                                 : read_svg_polygons(request.content, limits);
  if (!geometry) return std::unexpected(std::move(geometry.error()));
  auto scaled = scale_imported_polygons(std::move(*geometry), request.format, request.coordinate_scale);
  if (!scaled) return std::unexpected(std::move(scaled.error()));

  GeometryImportReview review;
  GeometryImportRecord& record = review.record;
  record.geometry_version = scaled->geometry_version;
  record.format = scaled->format;
  record.coordinate_scale = scaled->coordinate_scale;
  record.source_unit = scaled->source_unit;
  record.svg_view_box = scaled->svg_view_box;
  record.source_identifiers = std::move(scaled->source_identifiers);
  record.polygon_warnings.reserve(scaled->imported_polygons.size());
  review.contours.reserve(scaled->imported_polygons.size());
  for (NormalizedPolygon& contour : scaled->imported_polygons) {
    record.polygon_warnings.push_back(ImportedPolygonWarnings{contour.polygon.id, contour.warnings});
    review.contours.push_back(ImportedContour{std::move(contour.polygon.id), std::move(contour.polygon.points),
                                              contour.translation, std::move(contour.warnings)});
  }
  return review;
}

}  // namespace nesting
