// The native instance document and the way back to validated layouts (see
// instance.hpp).
#include "native/instance.hpp"

#include <algorithm>
#include <cmath>

#include "nesting_irregular/packingsolver_polygon.hpp"

namespace nesting::poly_refined {

using nlohmann::json;

// Converts in both directions between a polygon project and the JSON that the native search works
// with. Going out, a project becomes an instance document, which is then serialised, or used as a
// template for bins that already hold fixed items. Coming back, placement records are grouped by
// sheet into a certificate and handed to the certificate reader. Failures come back as an empty
// optional, with no reason attached.
std::optional<json> build_native_instance_json(const IrregularNestingProject& project) {
  auto document = build_packingsolver_instance(project);
  if (!document) return std::nullopt;
  // Only the larger of kerf and item clearance counts: kerf 3 and clearance 5 give a spacing of 7.
  // The edge margin is written to the first bin type alone.
  if (integer_grid_guard_units(project) != 0) {
    // Spacings 2 larger between items and 1 larger at the edge, so that
    // snapping the native floating-point answer to integers keeps the
    // project's own clearances.
    (*document)["parameters"]["item_item_minimum_spacing"] = std::max(project.kerf, project.item_item_clearance) + 2;
    (*document)["bin_types"][0]["item_bin_minimum_spacing"] = project.item_boundary_clearance + 1;
  }
  return std::move(*document);
}

std::optional<std::string> native_instance_text(const json& document) {
  // The JSON library throws when a string is not valid UTF-8; the caller then gets no text instead
  // of an exception.
  try {
    return document.dump();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

json native_sub_instance_bin(const json& bin_template, const std::vector<NativeFixedItem>& fixed) {
  // Working on a copy leaves the template reusable for the next bin; entries not set below carry
  // over unchanged.
  json bin = bin_template;
  json items = json::array();
  for (const NativeFixedItem& f : fixed)
    items.push_back({{"item_type_id", f.item_type},
                     {"bl_corner", {{"x", f.x}, {"y", f.y}}},
                     {"angle", f.angle_degrees},
                     {"mirror", false}});
  bin["copies"] = 1;
  bin["copies_min"] = fixed.empty() ? 0 : 1;
  bin["fixed_items"] = std::move(items);
  return bin;
}

std::optional<IrregularSolveResult> native_patterns_to_certificate(const IrregularNestingProject& project,
                                                                   std::int32_t bin_count,
                                                                   std::vector<NativePolygonPlacement> placements) {
  // An exception while the JSON is built or read also ends as no layout.
  try {
    json bins = json::array();
    // All sheets are created up front, so one that receives no record still appears, with an empty
    // item list.
    for (std::int32_t i = 0; i < bin_count; ++i) bins.push_back({{"id", 0}, {"copies", 1}, {"items", json::array()}});
    for (const NativePolygonPlacement& r : placements) {
      if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.angle)) return std::nullopt;
      const auto bin = static_cast<std::int32_t>(r.bin);
      // This must come before the indexing below. With two bins only 0 and 1 pass, and one bad
      // record rejects the whole layout.
      if (bin < 0 || bin >= bin_count) return std::nullopt;
      bins[static_cast<std::size_t>(bin)]["items"].push_back(
          {{"id", r.item_type}, {"x", r.x}, {"y", r.y}, {"angle", r.angle}, {"mirror", r.mirror != 0}});
    }
    auto read = read_packingsolver_certificate(project, json{{"bins", std::move(bins)}});
    if (!read) return std::nullopt;
    return std::move(read->result);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace nesting::poly_refined
