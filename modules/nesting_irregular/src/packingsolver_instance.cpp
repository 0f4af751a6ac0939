// The PackingSolver polygon instance: the accepted subset of polygon
// projects, the instance document built from the prepared (normalised) part
// rings, the integer grid guard, and the error shared with the certificate
// reader.
#include <algorithm>
#include <limits>

#include "nesting_common/checked.hpp"
#include "nesting_common/int128.hpp"
#include "nesting_common/text.hpp"
#include "nesting_irregular/instances.hpp"
#include "nesting_irregular/packingsolver_polygon.hpp"

namespace nesting {

// Turns a polygon project into a JSON instance and names what can go wrong on the way.
// build_packingsolver_instance first passes the project through check_packingsolver_subset and
// then through prepare_irregular_geometry; the vertices come from the prepared rings, the
// remaining values from the project. Failures travel as an error kind with a list of texts, which
// describe turns into one message. integer_grid_guard_units stands apart: it reads the raw
// project, reports no errors and answers 0 whenever one of its conditions is not met.
PackingSolverPolygonError PackingSolverPolygonError::unsupported_subset(std::string text) {
  return {Kind::UnsupportedSubset, {std::move(text)}};
}
PackingSolverPolygonError PackingSolverPolygonError::invalid_certificate(std::string text) {
  return {Kind::InvalidCertificate, {std::move(text)}};
}
PackingSolverPolygonError PackingSolverPolygonError::inexact_coordinate(std::string number) {
  return {Kind::InexactCoordinate, {std::move(number)}};
}
PackingSolverPolygonError PackingSolverPolygonError::validation_failed(std::vector<std::string> texts) {
  return {Kind::ValidationFailed, std::move(texts)};
}
PackingSolverPolygonError PackingSolverPolygonError::conversion_overflow(std::string context) {
  return {Kind::ConversionOverflow, {std::move(context)}};
}

// Only a validation failure prints its whole list of texts; the other kinds print the first one.
// An empty list gives an empty string here, because front() on an empty vector is undefined.
std::string describe(const PackingSolverPolygonError& error) {
  const std::string first = error.texts.empty() ? std::string() : error.texts.front();
  switch (error.kind) {
    case PackingSolverPolygonError::Kind::UnsupportedSubset: return "unsupported PackingSolver subset: " + first;
    case PackingSolverPolygonError::Kind::InvalidCertificate:
      return "invalid PackingSolver irregular certificate: " + first;
    case PackingSolverPolygonError::Kind::InexactCoordinate:
      return "PackingSolver coordinate " + first + " is not an exact integer placement";
    case PackingSolverPolygonError::Kind::ValidationFailed:
      return "PackingSolver certificate failed Veltrix validation: " + join_messages(error.texts);
    case PackingSolverPolygonError::Kind::ConversionOverflow:
      return "PackingSolver conversion overflow while " + first;
  }
  return first;
}

std::expected<void, PackingSolverPolygonError> check_packingsolver_subset(const IrregularNestingProject& project) {
  // An empty stock list is refused here as well as a second type, which is what makes
  // stock.front() valid below and in build_packingsolver_instance.
  if (project.stock.size() != 1) {
    return std::unexpected(
        PackingSolverPolygonError::unsupported_subset("exactly one stock type is required by the first converter"));
  }
  const StockSheetType& stock = project.stock.front();
  // A part without a material goes with any stock. A part that names one needs the same id on the
  // stock, and a stock without a material fails it, since an empty optional never equals a filled
  // one.
  bool compatible = stock.grain_direction == GrainDirection::None && !stock.source_remnant_id.has_value();
  for (const IrregularPartType& part : project.parts) {
    if (!compatible) break;
    compatible = part.grain_direction == GrainDirection::None &&
                 (!part.material_id.has_value() || part.material_id == stock.material_id);
  }
  if (!compatible) {
    return std::unexpected(PackingSolverPolygonError::unsupported_subset(
        "incompatible material, grain, and remnant semantics require separate benchmark tracks"));
  }
  return {};
}

namespace {

// Length left between two margins, or nothing when their sum overflows or exceeds the side. A side
// of 1000 with margins 10 and 15 gives 975; margins 600 and 500 give nothing instead of wrapping
// round. Margins that use up the side exactly give 0, not a failure.
std::optional<std::uint64_t> usable_side(std::uint64_t side, std::uint64_t first_margin, std::uint64_t second_margin) {
  const auto margins = checked_add(first_margin, second_margin);
  if (!margins || *margins > side) return std::nullopt;
  return side - *margins;
}

}  // namespace

std::expected<nlohmann::json, PackingSolverPolygonError> build_packingsolver_instance(
    const IrregularNestingProject& project) {
  // The subset check must come first, as the rest reads only the first stock type. A failed
  // preparation, including every validation message, is reported as an unsupported subset too.
  if (auto subset = check_packingsolver_subset(project); !subset) return std::unexpected(subset.error());
  auto geometry = prepare_irregular_geometry(project);
  if (!geometry) return std::unexpected(PackingSolverPolygonError::unsupported_subset(describe(geometry.error())));

  const StockSheetType& stock = project.stock.front();
  const auto width = usable_side(stock.width, stock.margins.left, stock.margins.right);
  if (!width) return std::unexpected(PackingSolverPolygonError::conversion_overflow("calculating usable stock width"));
  const auto height = usable_side(stock.height, stock.margins.top, stock.margins.bottom);
  if (!height) {
    return std::unexpected(PackingSolverPolygonError::conversion_overflow("calculating usable stock height"));
  }

  nlohmann::json bin = nlohmann::json::object();
  bin["type"] = "rectangle";
  bin["width"] = *width;
  bin["height"] = *height;
  // With no stated quantity the number of part instances is the bin count, which is enough even if
  // each part took a sheet to itself.
  bin["copies"] = stock.available_quantity.value_or(part_instance_count(project));
  bin["cost"] = stock.cost_micros;
  // Width and height above have only the margins taken off. The boundary clearance is passed on as
  // a spacing, so subtracting it from the sides as well would count it twice.
  bin["item_bin_minimum_spacing"] = project.item_boundary_clearance;

  nlohmann::json items = nlohmann::json::array();
  for (std::size_t index = 0; index < project.parts.size(); ++index) {
    const IrregularPartType& part = project.parts[index];
    nlohmann::json vertices = nlohmann::json::array();
    // The index is valid for both lists because preparation keeps one entry per part type in
    // project order and fails as a whole rather than skipping a part.
    for (const Point& p : geometry->parts[index].normalized.polygon.points) {
      nlohmann::json vertex = nlohmann::json::object();
      vertex["x"] = p.x;
      vertex["y"] = p.y;
      vertices.push_back(std::move(vertex));
    }
    nlohmann::json rotations = nlohmann::json::array();
    for (const OrientationSpec& orientation : part.allowed_orientations) {
      // Validation has let through only 0, 90000, 180000 and 270000, so the division loses
      // nothing: 270000 becomes 270. Equal start and end pin the range to that one angle.
      const std::int32_t degrees = orientation.angle_mdeg / 1000;
      nlohmann::json rotation = nlohmann::json::object();
      rotation["start"] = degrees;
      rotation["end"] = degrees;
      rotation["mirror"] = false;
      rotations.push_back(std::move(rotation));
    }
    nlohmann::json item = nlohmann::json::object();
    item["type"] = "polygon";
    item["copies"] = part.quantity;
    item["vertices"] = std::move(vertices);
    // Nothing is dropped by the empty list, since validation refuses parts with holes.
    item["holes"] = nlohmann::json::array();
    item["allowed_rotations"] = std::move(rotations);
    items.push_back(std::move(item));
  }

  nlohmann::json parameters = nlohmann::json::object();
  // The larger distance covers both demands, so they are not added: kerf 3 and clearance 5 give 5.
  parameters["item_item_minimum_spacing"] = std::max(project.kerf, project.item_item_clearance);
  nlohmann::json root = nlohmann::json::object();
  root["objective"] = "bin-packing-with-leftovers";
  root["parameters"] = std::move(parameters);
  root["bin_types"] = nlohmann::json::array({std::move(bin)});
  root["item_types"] = std::move(items);
  return root;
}

namespace {

// Whether some allowed orientation of the ring's bounding box fits the
// guarded usable rectangle.
bool some_orientation_fits(const IrregularPartType& part, const std::vector<Point>& ring, u128 guarded_width,
                           u128 guarded_height) {
  // The ring must not be empty; integer_grid_guard_units returns before the call when it is.
  std::int64_t min_x = ring.front().x, max_x = ring.front().x, min_y = ring.front().y, max_y = ring.front().y;
  for (const Point& p : ring) {
    min_x = std::min(min_x, p.x), max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y), max_y = std::max(max_y, p.y);
  }
  // The difference of two 64-bit coordinates can need more than 63 bits, so it is taken in 128
  // bits.
  const auto w = static_cast<u128>(static_cast<i128>(max_x) - min_x);
  const auto h = static_cast<u128>(static_cast<i128>(max_y) - min_y);
  return std::ranges::any_of(part.allowed_orientations, [&](const OrientationSpec& orientation) {
    // A half turn keeps the size of the bounding box, so angles are folded into 0 to 179999.
    // 270000 becomes 90000, and -90000, whose remainder stays negative in C++, becomes 90000 after
    // the addition. A quarter turn swaps width and height.
    std::int32_t turn = orientation.angle_mdeg % 180000;
    if (turn < 0) turn += 180000;
    if (turn == 90000) return h <= guarded_width && w <= guarded_height;
    return w <= guarded_width && h <= guarded_height;
  });
}

// An edge is slanted when both coordinates change, as from (10, 0) to (7, 5). The modulo adds the
// closing edge from the last point back to the first.
bool has_slanted_edge(const std::vector<Point>& ring) {
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Point& a = ring[i];
    const Point& b = ring[(i + 1) % ring.size()];
    if (a.x != b.x && a.y != b.y) return true;
  }
  return false;
}

}  // namespace

// The answer is 2 only for more than 24 instances with a kerf or item clearance, at least one
// slanted edge, and parts that each still fit the first stock type after the guard is taken off.
// The project need not be validated, hence the tests for empty lists and rings.
std::uint64_t integer_grid_guard_units(const IrregularNestingProject& project) {
  constexpr std::uint64_t kGuard = 2;
  if (part_instance_count(project) <= 24) return 0;
  if (project.kerf == 0 && project.item_item_clearance == 0) return 0;
  if (project.stock.empty()) return 0;
  const StockSheetType& stock = project.stock.front();
  const std::uint64_t c = project.item_boundary_clearance;
  // Keeps the next step within 64 bits: c = 2^63 - 1 would make 2 * (c + 1) wrap to 0.
  if (c >= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
  // Clearance plus one unit on both sides: c = 5 takes 12 off each dimension.
  const std::uint64_t g = 2 * (c + 1);
  const auto width = usable_side(stock.width, stock.margins.left, stock.margins.right);
  const auto height = usable_side(stock.height, stock.margins.top, stock.margins.bottom);
  // Both sides must be at least g, or the unsigned subtractions below would wrap to huge sizes.
  if (!width || !height || *width < g || *height < g) return 0;
  const u128 guarded_width = *width - g;
  const u128 guarded_height = *height - g;

  if (project.parts.empty()) return 0;
  bool slanted = false;
  for (const IrregularPartType& part : project.parts) {
    const auto* polygon = std::get_if<PolygonGeometry>(&part.geometry);
    if (polygon == nullptr || polygon->outer.empty() || part.allowed_orientations.empty()) return 0;
    if (!some_orientation_fits(part, polygon->outer, guarded_width, guarded_height)) return 0;
    // One slanted part is enough, but the loop goes on because a later part that does not fit
    // still makes the answer 0.
    slanted = slanted || has_slanted_edge(polygon->outer);
  }
  if (!slanted) return 0;
  // Leaves room to add the guard to the spacing without passing the 64-bit limit.
  if (std::max(project.kerf, project.item_item_clearance) >= kU64Max - 2) return 0;
  return kGuard;
}

}  // namespace nesting
