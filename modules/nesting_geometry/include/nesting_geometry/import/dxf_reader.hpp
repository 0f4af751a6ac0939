// The DXF reader of shape import: closed LWPOLYLINE entities with straight
// segments and integer coordinates, and the drawing unit of "$INSUNITS",
// read from ASCII group-code/value pairs. Anything it cannot represent
// exactly (an open polyline, a bulge, a fractional coordinate) is refused
// with a message, never approximated.
#pragma once

#include <expected>
#include <string_view>

#include "nesting_geometry/import/shape_import.hpp"

namespace nesting {

[[nodiscard]] std::expected<ImportedGeometry, GeometryImportError> read_dxf_lwpolylines(std::string_view text,
                                                                                        const ImportLimits& limits);

}  // namespace nesting
