// Box order checks in their fixed message order, the packing memory
// allowance read from the environment, the working-set estimate, and the
// support rule caption. Order totals are taken with saturation or in 128
// bits so an oversized order yields messages instead of a wrapped verdict.
#include "packing_box/project_checks.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <optional>
#include <unordered_set>
#include <variant>

#include "box_text.hpp"
#include "nesting_common/checked.hpp"
#include "packing_box/geometry.hpp"

namespace nesting {

namespace {

// Decides whether an order may be packed: validate_box_project gathers rule violations into one
// report, and check_packing_memory compares an estimated working set with an allowance from the
// environment or a default. The validator goes on after most failures, so a report can hold many
// messages, but it stops early when the number of item or container types is out of range. The
// memory check does not validate the project; its saturating sums keep a huge order from looking
// small.
constexpr std::uint64_t kMaxExactQuantity = 9007199254740991ULL;  // 2^53 - 1
// With sides up to 20000 mm a volume is at most 8 * 10^12, which fits easily in 64 bits.
constexpr std::uint64_t kMaxDimension = 20000;
constexpr std::uint64_t kMaxWeight = 1000000000ULL;
constexpr std::uint64_t kMaxCost = 1000000000000ULL;
// Totals must stay strictly below 2^63, so an accepted total fits a signed 64-bit integer too.
constexpr u128 kAggregateLimit = u128{1} << 63;
constexpr std::uint64_t kMiB = 1048576;
constexpr std::string_view kMemoryVariable = "VELTRIX_PACKING_MEMORY_MIB";

bool dimensions_in_range(const Dimensions& d) {
  const auto ok = [](std::uint64_t v) { return v >= 1 && v <= kMaxDimension; };
  return ok(d.x) && ok(d.y) && ok(d.z);
}

bool quantity_in_range(std::uint64_t q) { return q >= 1 && q <= kMaxExactQuantity; }

bool orientations_unique(const std::vector<BoxOrientation>& orientations) {
  // A box has six axis orders, so a longer list must contain a repeat. An empty list is refused
  // because the box could then not be placed at all.
  if (orientations.empty() || orientations.size() > 6) return false;
  std::unordered_set<std::uint8_t> seen;
  for (const BoxOrientation o : orientations) {
    if (!seen.insert(static_cast<std::uint8_t>(o)).second) return false;
  }
  return true;
}

// An optional "+", then one or more ASCII digits and nothing else; overflow
// of 64 bits is a parse failure.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  // Only one sign is removed: "+" alone then fails the empty test, and "++5" fails the digit test.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

ValidationReport validate_box_project(const BoxProject& project) {
  ValidationReport report;
  std::vector<std::string>& errors = report.errors;

  if (const auto* partial = std::get_if<SupportPartialBase>(&project.support)) {
    if (partial->minimum_area_percent < 50 || partial->minimum_area_percent > 100) {
      errors.emplace_back("Partial-base support requires an integer percentage from 50 to 100");
    }
  }
  if (project.schema_version != 1 || project.problem_family != "box_3d" || project.unit != "mm") {
    errors.emplace_back("Only schema 1 / box_3d / mm is supported");
  }
  if (!box_text::is_well_formed_id(project.id)) {
    errors.emplace_back("Project ID must be 1..96 printable characters");
  }
  // Stops here with the messages gathered so far, so the loops below run over at most 128 item
  // types and 16 container types. The valid flag is set by hand because the assignment at the end
  // is not reached.
  if (project.items.empty() || project.items.size() > 128 || project.containers.empty() ||
      project.containers.size() > 16) {
    errors.emplace_back("Expected 1..128 item types and 1..16 container types");
    report.valid = false;
    return report;
  }

  // The set holds views of the id strings inside the project, which outlive this call, so no id is
  // copied.
  std::unordered_set<std::string_view> ids;
  std::uint64_t total_quantity = 0;
  for (const BoxItem& item : project.items) {
    if (!box_text::is_xml_safe_label(item.label)) {
      errors.emplace_back("Box labels must contain printable XML-safe characters");
    }
    // Starts as true so that an ill-formed id is reported without entering the set. A well-formed
    // id clears it only when it is new and its label size is at most 256.
    bool id_or_label_bad = true;
    if (box_text::is_well_formed_id(item.id)) {
      const bool is_new = ids.insert(item.id).second;
      id_or_label_bad = !is_new || item.label.size() > 256;
    }
    if (id_or_label_bad) errors.push_back("Invalid or duplicate item ID/label: " + item.id);
    total_quantity = saturating_add(total_quantity, item.quantity);
    if (!quantity_in_range(item.quantity) || !dimensions_in_range(item.dimensions) || item.weight_grams > kMaxWeight) {
      errors.push_back("Item " + item.id + " has invalid dimensions, quantity or weight");
    }
    if (!orientations_unique(item.orientations)) {
      errors.push_back("Item " + item.id + " requires unique allowed orientations");
    }
  }
  // Quantities that pass one by one can still fail together: two types of 2^52 boxes sum to 2^53,
  // one above the limit.
  if (total_quantity > kMaxExactQuantity) {
    errors.emplace_back("Total box quantity exceeds exact JSON integer representation");
  }

  u128 aggregate_volume = 0;
  u128 aggregate_weight = 0;
  // Each product has two 64-bit factors and so fits in 128 bits. For boxes of the largest size, 8
  // * 10^12 each, 1152921 copies stay below 2^63 and 1152922 exceed it.
  for (const BoxItem& item : project.items) {
    aggregate_volume =
        saturating_add_u128(aggregate_volume, u128{saturating_volume(item.dimensions)} * u128{item.quantity});
    aggregate_weight = saturating_add_u128(aggregate_weight, u128{item.weight_grams} * u128{item.quantity});
  }
  if (aggregate_volume >= kAggregateLimit || aggregate_weight >= kAggregateLimit) {
    errors.emplace_back("Aggregate box volume or weight exceeds numeric representation");
  }

  ids.clear();  // container ids form a namespace of their own
  for (const ContainerType& container : project.containers) {
    if (!box_text::is_well_formed_id(container.id) || !ids.insert(container.id).second) {
      errors.emplace_back("Invalid or duplicate container ID");
    }
    if (!dimensions_in_range(container.dimensions) || !quantity_in_range(container.quantity) ||
        container.cost_micros < 1 || container.cost_micros > kMaxCost || container.max_weight_grams > kMaxWeight) {
      errors.push_back("Container " + container.id + " has invalid dimensions, quantity, cost or weight capacity");
    }
    // Worst case: one container copy per box.
    const std::uint64_t measure = std::max(saturating_volume(container.dimensions), container.cost_micros);
    // Testing the larger of volume and cost covers both sums with one product. If that measure is
    // 10^12, 9223372 boxes pass and 9223373 fail. Each container type is tested on its own and can
    // add its own message.
    if (u128{measure} * u128{total_quantity} >= kAggregateLimit) {
      errors.emplace_back("Aggregate container metrics exceed numeric representation");
    }
  }

  report.valid = errors.empty();
  return report;
}

std::expected<std::uint64_t, std::string> read_packing_memory_allowance() {
  // The name is a view of a string literal, so data() is null-terminated as getenv requires. An
  // unset variable gives the default, while a set but unusable one is an error.
  const char* raw = std::getenv(kMemoryVariable.data());
  if (raw == nullptr) return kDefaultPackingMemoryBytes;
  const std::string_view text(raw);
  if (!utf8::is_valid(text)) {
    return std::unexpected(std::string(kMemoryVariable) + " is not valid text");
  }
  const std::optional<std::uint64_t> mib = parse_unsigned(text);
  if (!mib) return std::unexpected(std::string(kMemoryVariable) + " must be a positive integer");
  const std::optional<std::uint64_t> bytes = checked_mul(*mib, kMiB);
  // Zero parses as a number and is refused here. The largest accepted value is 2^44 - 1 MiB, since
  // 2^44 * 2^20 would be 2^64.
  if (!bytes || *bytes == 0) {
    return std::unexpected(std::string(kMemoryVariable) + " is outside the supported byte range");
  }
  return *bytes;
}

// Counts 2048 bytes per box copy plus 8 for each unit of id length, so 1000 copies with a
// 5-character ASCII id give 1000 * 2088 = 2088000 bytes. Containers add nothing to the sum.
std::uint64_t estimate_packing_working_set(const BoxProject& project) {
  std::uint64_t total = 0;
  for (const BoxItem& item : project.items) {
    const std::uint64_t per_copy = saturating_add(2048, saturating_mul(8, item.id.size()));
    total = saturating_add(total, saturating_mul(item.quantity, per_copy));
  }
  return total;
}

std::expected<void, std::string> check_packing_memory(const BoxProject& project) {
  const auto allowance = read_packing_memory_allowance();
  if (!allowance) return std::unexpected(allowance.error());
  const std::uint64_t estimate = estimate_packing_working_set(project);
  if (estimate <= *allowance) return {};
  // The estimate is rounded up and the allowance down, so an estimate one byte above 512 MiB reads
  // as 513 against 512 and not as two equal numbers. Dividing before adding 1 avoids overflow for
  // a saturated estimate.
  const std::uint64_t estimate_mib = estimate / kMiB + (estimate % kMiB != 0 ? 1 : 0);
  const std::uint64_t allowance_mib = *allowance / kMiB;
  return std::unexpected("Packing needs an estimated " + std::to_string(estimate_mib) +
                         " MiB working set; configured allowance is " + std::to_string(allowance_mib) +
                         " MiB. Increase VELTRIX_PACKING_MEMORY_MIB on a suitably sized machine. The order itself "
                         "has no fixed box-count cap.");
}

std::string support_policy_caption(const SupportPolicy& policy) {
  // The policies without a number are handled first, because std::get below throws unless the
  // policy holds SupportPartialBase.
  if (std::holds_alternative<SupportFullBase>(policy)) return "Full-base support (100%)";
  if (std::holds_alternative<SupportNone>(policy)) return "No base-support requirement (geometric packing only)";
  const auto& partial = std::get<SupportPartialBase>(policy);
  return "Partial-base support (at least " + std::to_string(unsigned{partial.minimum_area_percent}) +
         "% + center inside support polygon)";
}

}  // namespace nesting
