// A rectangle project validated once and prepared for any number of decodes:
// the project itself, its part instances with a lookup by id, their default
// decoding order and the usable area of every stock type. Only
// prepare_nesting_project makes one, so holding one proves the project passed
// validation; the Refined solvers prepare once and decode many times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "nesting_core/instances.hpp"
#include "nesting_types/rectangles/nesting_project.hpp"

namespace nesting {

// The usable area of a stock type as a decoder opens it: its corner at the
// left and top margins, its size plus one kerf in each direction.
struct StockArea {
  bool margins_fit = false;  // left + right <= width and top + bottom <= height, without overflow
  std::uint64_t x0 = 0;
  std::uint64_t y0 = 0;
  std::optional<std::uint64_t> width_with_kerf;  // absent: usable width + kerf overflows
  std::optional<std::uint64_t> height_with_kerf;
  std::uint64_t area = 0;      // width x height of the whole sheet, saturating
  std::uint64_t cost_key = 0;  // cost_micros, or the area when the cost is 0
};

class PreparedNestingProject;

// Validates the project (InvalidProject with every message on failure) and
// prepares it. A project over the instance limit is refused before anything
// is expanded.
[[nodiscard]] std::expected<PreparedNestingProject, DecoderError> prepare_nesting_project(
    const NestingProjectWire& project);

class PreparedNestingProject {
 public:
  const NestingProjectWire& project() const { return project_; }
  // Every instance in expansion order (part types in project order, copies from 1).
  const std::vector<PartInstance>& instances() const { return instances_; }
  // Positions in instances() in default decoding order.
  const std::vector<std::uint32_t>& default_order() const { return default_order_; }
  // One entry per stock type, in project order.
  const std::vector<StockArea>& stock_areas() const { return stock_areas_; }
  // Positions in instances() sorted by instance id.
  const std::vector<std::uint32_t>& instances_by_id() const { return by_id_; }
  // Distinct for every prepare_nesting_project call and kept by copies (which
  // hold equal data): what a decode trail names its project by.
  std::uint64_t serial() const { return serial_; }

 private:
  PreparedNestingProject() = default;
  friend std::expected<PreparedNestingProject, DecoderError> prepare_nesting_project(const NestingProjectWire&);

  NestingProjectWire project_;
  std::vector<PartInstance> instances_;
  std::vector<std::uint32_t> by_id_;  // positions in instances_ sorted by id
  std::vector<std::uint32_t> default_order_;
  std::vector<StockArea> stock_areas_;
  std::uint64_t serial_ = 0;
};

}  // namespace nesting
