// SVG drawing of a box layout that the independent validator accepts: one
// plan-view panel per used container (450 units high, stacked vertically),
// boxes drawn lowest top face first so higher boxes cover lower ones, the
// entrance face marked. No line breaks; every text taken from the order is
// escaped.
#include "packing_box/svg.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "nesting_common/checked.hpp"
#include "nesting_common/lookup.hpp"
#include "nesting_common/text.hpp"
#include "nesting_common/xml.hpp"
#include "packing_box/geometry.hpp"
#include "packing_box/project_checks.hpp"
#include "packing_box/validation.hpp"

namespace nesting {

namespace {

// Draws a packed result as SVG text, appended piece by piece to one string. The result is first
// validated with support enforced, and on failure the joined messages are returned instead of a
// drawing; the later id lookups and coordinate sums rely on that check. Each container becomes a
// heading, a scaled group and a footer line. Coordinates inside the group are container
// millimetres, while those outside it are canvas units.
constexpr std::uint64_t kPanelHeight = 450;
constexpr std::array<std::string_view, 5> kPalette = {"#50a3a2", "#e8b86d", "#8f92d7", "#d48291", "#80ad73"};
constexpr std::string_view kDescriptionTail =
    ". Geometric check only; package strength, transferred loads and transport safety are not certified.";

// Shortest decimal text that reads back to the same double, in fixed notation.
std::string shortest_decimal(double value) {
  // Even the largest double needs only 309 digits in fixed notation, and the scales passed in lie
  // between 0.019 and 380.
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return ec == std::errc{} ? std::string(buffer, end) : std::string("1");
}

std::string_view entrance_label(EntranceFace face) {
  switch (face) {
    case EntranceFace::XMax: return "+X";
    case EntranceFace::XMin: return "-X";
    case EntranceFace::YMax: return "+Y";
    case EntranceFace::YMin: return "-Y";
  }
  return "";
}

struct LineEnds {
  std::uint64_t x1, y1, x2, y2;
};

// The ends are in container coordinates, so the line belongs inside the scaled group. SVG y grows
// downward, which puts YMin at the top edge of the panel and YMax at the bottom.
LineEnds entrance_line(EntranceFace face, std::uint64_t cx, std::uint64_t cy) {
  switch (face) {
    case EntranceFace::XMax: return {cx, 0, cx, cy};
    case EntranceFace::XMin: return {0, 0, 0, cy};
    case EntranceFace::YMax: return {0, cy, cx, cy};
    case EntranceFace::YMin: return {0, 0, cx, 0};
  }
  return {0, 0, 0, 0};
}

// Borrows its pointers from the result and the project, so both must outlive it. The extent is the
// size after orientation, and top is the height of the upper face used for sorting.
struct DrawnBox {
  const BoxPlacement* placement;
  const BoxItem* item;
  Dimensions extent;
  std::uint64_t top;
};

}  // namespace

std::expected<std::string, std::string> render_box_svg(const BoxProject& project, const BoxResult& result) {
  const ValidationReport report = validate_box_result(project, result, true);
  if (!report.valid) return std::unexpected(join_messages(report.errors));

  // The validator has confirmed every id the result names, and a valid
  // project has no duplicate ids.
  const auto items = index_first_by_id(project.items, &BoxItem::id);
  const auto containers = index_first_by_id(project.containers, &ContainerType::id);

  // A result without containers still gets the height of one panel, so the view box is never 0
  // high; two containers give 900.
  const std::uint64_t panels = std::max<std::uint64_t>(result.containers.size(), 1);
  std::string out;
  out += "<svg";
  append_svg_attribute(out, "xmlns", "http://www.w3.org/2000/svg");
  append_svg_attribute(out, "viewBox", "0 0 820 " + std::to_string(saturating_mul(kPanelHeight, panels)));
  out += '>';
  out += "<rect";
  append_svg_attribute(out, "width", "100%");
  append_svg_attribute(out, "height", "100%");
  append_svg_attribute(out, "fill", "#f6f8fc");
  out += "/>";
  out += "<desc>";
  out += escape_xml(support_policy_caption(project.support));
  // The tail is a literal without markup characters, so it needs no escaping.
  out += kDescriptionTail;
  out += "</desc>";

  std::string entrance_text;
  if (project.entrance) {
    entrance_text = escape_xml(std::string(" \u00B7 entrance ") + std::string(entrance_label(*project.entrance)));
  }

  std::vector<DrawnBox> drawn;
  for (std::size_t i = 0; i < result.containers.size(); ++i) {
    const PackedContainer& container = result.containers[i];
    const ContainerType& type = *containers.at(container.container_id);
    const std::uint64_t cx = type.dimensions.x;
    const std::uint64_t cy = type.dimensions.y;
    const std::uint64_t top = kPanelHeight * i;
    // One factor for both axes keeps proportions and fits the plan into 760 by 380. A 1200 x 800
    // container gets min(0.633, 0.475) = 0.475 and is drawn 570 by 380.
    const double scale = std::min(760.0 / static_cast<double>(cx), 380.0 / static_cast<double>(cy));

    out += "<text";
    append_svg_attribute(out, "x", 30);
    append_svg_attribute(out, "y", top + 30);
    append_svg_attribute(out, "font-family", "sans-serif");
    append_svg_attribute(out, "font-size", 16);
    out += ">Container " + std::to_string(i + 1) + " \u2014 plan view (all layers)</text>";

    out += "<g";
    // Points are scaled first and then moved, so the shift is in canvas units. The plan ends at
    // most 45 + 380 = 425 below the panel top, above the footer text at 440.
    append_svg_attribute(out, "transform", "translate(30," + std::to_string(top + 45) + ") scale(" + shortest_decimal(scale) + ")");
    out += '>';
    out += "<rect";
    append_svg_attribute(out, "width", cx);
    append_svg_attribute(out, "height", cy);
    append_svg_attribute(out, "fill", "white");
    append_svg_attribute(out, "stroke", "#475569");
    append_svg_attribute(out, "stroke-width", 2);
    // Keeps the outline 2 units wide on screen whatever the scale; without it a large container
    // would have a hairline border.
    append_svg_attribute(out, "vector-effect", "non-scaling-stroke");
    out += "/>";
    if (!entrance_text.empty()) out += "<title>" + entrance_text + "</title>";

    drawn.clear();
    for (const BoxPlacement& placement : container.placements) {
      const BoxItem* item = items.at(placement.item.item_id);
      const Dimensions extent = oriented_size(item->dimensions, placement.orientation);
      // The sum cannot wrap, because the validator has confirmed that each box ends inside its
      // container.
      drawn.push_back({&placement, item, extent, placement.origin.z + extent.z});
    }
    // Validated boxes do not overlap, so of two that share floor area the one with the lower top
    // lies wholly beneath the other. A stable sort keeps equal tops in placement order, so the
    // same result gives the same drawing.
    std::stable_sort(drawn.begin(), drawn.end(), [](const DrawnBox& a, const DrawnBox& b) { return a.top < b.top; });
    for (std::size_t k = 0; k < drawn.size(); ++k) {
      const DrawnBox& box = drawn[k];
      out += "<rect";
      append_svg_attribute(out, "x", box.placement->origin.x);
      append_svg_attribute(out, "y", box.placement->origin.y);
      append_svg_attribute(out, "width", box.extent.x);
      append_svg_attribute(out, "height", box.extent.y);
      // The colour follows drawing order and not the item type; the sixth box has the first colour
      // again.
      append_svg_attribute(out, "fill", kPalette[k % kPalette.size()]);
      append_svg_attribute(out, "stroke", "#334155");
      append_svg_attribute(out, "vector-effect", "non-scaling-stroke");
      out += "><title>";
      out += escape_xml(box.item->label);
      // Copy indices count from 0 and are shown from 1, like the container number in the heading.
      out += ", copy " + std::to_string(box.placement->item.copy_index + 1) +
             ", z=" + std::to_string(box.placement->origin.z);
      out += "</title></rect>";
    }

    // Drawn after the boxes so that none of them covers the marked edge.
    if (project.entrance) {
      const LineEnds line = entrance_line(*project.entrance, cx, cy);
      out += "<line";
      append_svg_attribute(out, "x1", line.x1);
      append_svg_attribute(out, "y1", line.y1);
      append_svg_attribute(out, "x2", line.x2);
      append_svg_attribute(out, "y2", line.y2);
      append_svg_attribute(out, "stroke", "#c47710");
      append_svg_attribute(out, "stroke-width", 4);
      append_svg_attribute(out, "vector-effect", "non-scaling-stroke");
      out += "/>";
    }
    out += "</g>";

    out += "<text";
    append_svg_attribute(out, "x", 30);
    append_svg_attribute(out, "y", top + 440);
    append_svg_attribute(out, "font-family", "sans-serif");
    append_svg_attribute(out, "font-size", 13);
    // The text was escaped when it was built, so it is not escaped again. Without an entrance the
    // element is written empty.
    out += '>' + entrance_text + "</text>";
  }
  out += "</svg>";
  return out;
}

}  // namespace nesting
