// The documents between the polygon project and the native search: the
// instance document a native context is built from (the PackingSolver
// irregular instance, with the integer-grid spacing margin when the project
// calls for it), its serialised text, and the way back: native placement
// records become a certificate that the polygon certificate reader snaps to
// integers and validates, so every native layout passes the same
// independent validation as an external run's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "native_search/polygon_native.h"
#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_types/polygons/irregular_solve_result.hpp"

namespace nesting::poly_refined {

// The instance document of the project; none when the project is outside
// what the instance format holds.
std::optional<nlohmann::json> build_native_instance_json(const IrregularNestingProject& project);
// Compact text with sorted keys: equal documents give equal texts.
std::optional<std::string> native_instance_text(const nlohmann::json& document);

// One fixed item of a sub-instance bin.
struct NativeFixedItem {
  std::uint64_t item_type = 0;  // part type index in the sub-project
  std::int64_t x = 0;           // in the bin's usable frame
  std::int64_t y = 0;
  std::int64_t angle_degrees = 0;  // angle_mdeg / 1000, truncated toward zero
};
// A bin type of a sub-instance: the template with "copies" 1, "copies_min"
// 1 when it has fixed items (else 0) and its "fixed_items".
nlohmann::json native_sub_instance_bin(const nlohmann::json& bin_template, const std::vector<NativeFixedItem>& fixed);

// The validated layout that the placement records describe over `bin_count`
// bins; none when a record is not finite, names a bin outside the range, or
// the certificate reader rejects the layout.
std::optional<IrregularSolveResult> native_patterns_to_certificate(const IrregularNestingProject& project,
                                                                   std::int32_t bin_count,
                                                                   std::vector<NativePolygonPlacement> placements);

}  // namespace nesting::poly_refined
