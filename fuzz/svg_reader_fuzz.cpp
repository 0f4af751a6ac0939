// Fuzz target of the SVG reader: any bytes go through the reader with the
// import limits and with tiny limits, and a read that succeeds is scaled and
// normalised, as the import review does. A crash, a sanitizer report, a
// hang or an inconsistent result is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nesting_geometry/import/svg_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nesting;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const ImportLimits& limits : {default_import_limits(), ImportLimits{4096, 2, 5, 8}}) {
    auto read = read_svg_polygons(text, limits);
    if (!read) {
      if (describe(read.error()).empty()) std::abort();
      continue;
    }
    if (read->imported_polygons.empty()) std::abort();
    if (read->imported_polygons.size() != read->source_identifiers.size()) std::abort();
    for (std::size_t i = 0; i < read->imported_polygons.size(); ++i) {
      if (read->imported_polygons[i].id != read->source_identifiers[i]) std::abort();
      if (read->imported_polygons[i].points.size() > limits.max_vertices_per_polygon) std::abort();
    }
    const auto scaled = scale_imported_polygons(std::move(*read), ImportFormat::SvgPolygon, {3, 2});
    if (!scaled && describe(scaled.error()).empty()) std::abort();
  }
  return 0;
}
