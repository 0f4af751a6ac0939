// Writing the box order for the external executable and importing its
// certificate.
#include "packing_box/exchange.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "nesting_common/checked.hpp"
#include "nesting_common/csv_text.hpp"
#include "nesting_common/text.hpp"
#include "packing_box/geometry.hpp"
#include "packing_box/project_checks.hpp"
#include "packing_box/validation.hpp"

namespace nesting {
namespace {

// Turns a validated box project into the item and bin CSV texts of an outside packing solver, and
// turns the certificate that comes back into a checked BoxResult. Rows in both directions identify
// items and container types by their position in the project's vectors, so the same project, in
// the same order, must be used for export and import. Import runs in two passes: certificate rows
// are first collected into container groups, then each group is expanded into single containers
// with numbered box copies. A failed check returns an error string and no partial result.
std::uint64_t total_requested_copies(const BoxProject& project) {
  std::uint64_t total = 0;
  for (const BoxItem& item : project.items) total = saturating_add(total, item.quantity);
  return total;
}

// Rotation names in the order of the items file's columns.
constexpr std::array<std::pair<std::string_view, BoxOrientation>, 6> kRotations = {{
    {"XYZ", BoxOrientation::Xyz},
    {"YXZ", BoxOrientation::Yxz},
    {"ZYX", BoxOrientation::Zyx},
    {"YZX", BoxOrientation::Yzx},
    {"XZY", BoxOrientation::Xzy},
    {"ZXY", BoxOrientation::Zxy},
}};

// An item with an empty orientation list allows nothing, so it would export six zeros and have all
// its ITEM rows refused.
bool allows(const BoxItem& item, BoxOrientation orientation) {
  for (BoxOrientation o : item.orientations)
    if (o == orientation) return true;
  return false;
}

constexpr std::string_view kHeader = "TYPE,ID,COPIES,BIN,X,Y,Z,LX,LY,LZ,ROTATION";

// One box position inside a group. The item field is an index into project.items, not the item's
// own id.
struct ItemRow {
  std::size_t item = 0;
  BoxOrientation orientation = BoxOrientation::Xyz;
  Dimensions origin;
};

// A set of identically filled containers. Each entry in items stands for one box in every one of
// the copies, so 2 copies with 3 rows describe 2 containers and 6 boxes.
struct Group {
  std::size_t container = 0;
  std::uint64_t copies = 0;
  std::vector<ItemRow> items;
};

}  // namespace

std::expected<BoxExchangeFiles, std::string> write_packingsolver_box_csv(const BoxProject& project) {
  const ValidationReport report = validate_box_project(project);
  if (!report.valid) return std::unexpected(join_messages(report.errors));
  if (auto memory = check_packing_memory(project); !memory) return std::unexpected(std::move(memory.error()));
  BoxExchangeFiles files;
  files.items = "X,Y,Z,COPIES,COPIES_MIN,WEIGHT,ROTATION_XYZ,ROTATION_YXZ,ROTATION_ZYX,ROTATION_YZX,ROTATION_XZY,"
                "ROTATION_ZXY\n";
  for (const BoxItem& item : project.items) {
    // The quantity fills both COPIES and COPIES_MIN, so the order asks for every copy to be
    // packed.
    files.items += message(item.dimensions.x, ",", item.dimensions.y, ",", item.dimensions.z, ",", item.quantity, ",",
                           item.quantity, ",", item.weight_grams);
    // The flags must follow the header's column order, which kRotations supplies. An item allowing
    // only Xyz and Yxz ends its row with ,1,1,0,0,0,0.
    for (const auto& [name, orientation] : kRotations) files.items += allows(item, orientation) ? ",1" : ",0";
    files.items += "\n";
  }
  files.bins = "X,Y,Z,COPIES,COST,MAXIMUM_WEIGHT\n";
  for (const ContainerType& c : project.containers)
    files.bins += message(c.dimensions.x, ",", c.dimensions.y, ",", c.dimensions.z, ",", c.quantity, ",",
                          c.cost_micros, ",", c.max_weight_grams, "\n");
  return files;
}

std::expected<std::uint64_t, std::string> certificate_byte_allowance(const BoxProject& project) {
  const auto allowance = read_packing_memory_allowance();
  if (!allowance) return std::unexpected(allowance.error());
  if (auto memory = check_packing_memory(project); !memory) return std::unexpected(std::move(memory.error()));
  // The bound grows with the order: 10 requested boxes give 10 * 512 + 1024 = 6144 bytes, unless
  // the memory allowance is smaller.
  const std::uint64_t by_order = saturating_add(saturating_mul(total_requested_copies(project), 512), 1024);
  return std::min(*allowance, by_order);
}

std::expected<BoxResult, std::string> import_packingsolver_box_certificate(const BoxProject& project,
                                                                          std::string_view certificate) {
  using std::unexpected;
  const ValidationReport project_report = validate_box_project(project);
  if (!project_report.valid) return unexpected(join_messages(project_report.errors));
  const std::uint64_t requested = total_requested_copies(project);
  const auto allowance = certificate_byte_allowance(project);
  if (!allowance) return unexpected(allowance.error());
  if (certificate.size() > *allowance) return unexpected(std::string("External certificate exceeds the order's byte allowance"));

  const std::vector<std::string_view> lines = csv_text::lines(certificate);
  // The emptiness test must come first, because lines[0] does not exist for an empty certificate.
  if (lines.empty() || utf8::trim_white_space(lines[0]) != kHeader)
    return unexpected(std::string("Unsupported PackingSolver certificate header"));

  std::map<std::uint64_t, Group> groups;
  std::uint64_t rows = 0;
  std::uint64_t item_copies = 0;
  const std::string not_integer = "Expected a nonnegative integer in external certificate";
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (utf8::trim_white_space(lines[i]).empty()) continue;
    // Each group needs at least one ITEM row and each ITEM row covers at least one box, so a valid
    // certificate has at most one BIN and one ITEM row per requested box. For 3 boxes that is 6
    // rows. Blank lines are not counted.
    if (++rows > saturating_mul(requested, 2)) return unexpected(std::string("Too many certificate rows"));
    const std::vector<std::string_view> f = csv_text::cells(lines[i]);
    if (f.size() != 11) return unexpected(std::string("Malformed certificate row"));
    std::uint64_t n[10];  // ID, COPIES, BIN, X, Y, Z, LX, LY, LZ in fields 1 to 9
    for (std::size_t k = 1; k <= 3; ++k) {
      const auto v = csv_text::unsigned_decimal(f[k]);
      if (!v) return unexpected(not_integer);
      n[k] = *v;
    }
    const std::uint64_t id = n[1], copies = n[2], key = n[3];
    // Zero copies would make a group that yields no containers, and the upper bound keeps the
    // later expansion loop within the order size.
    if (copies < 1 || copies > requested)
      return unexpected(std::string("Certificate copies exceed requested box quantities"));
    for (std::size_t k = 4; k <= 9; ++k) {
      const auto v = csv_text::unsigned_decimal(f[k]);
      if (!v) return unexpected(not_integer);
      n[k] = *v;
    }
    const Dimensions origin{n[4], n[5], n[6]};
    const Dimensions extent{n[7], n[8], n[9]};
    if (f[0] == "ITEM") {
      const auto rotation = std::find_if(kRotations.begin(), kRotations.end(),
                                         [&](const auto& r) { return r.first == f[10]; });
      if (rotation == kRotations.end()) return unexpected(std::string("Unknown external rotation"));
      if (id >= project.items.size()) return unexpected(std::string("Unknown external item type"));
      const BoxItem& item = project.items[id];
      // The extent in the row must equal the item's size after rotation, so a certificate made for
      // different dimensions is refused.
      if (!allows(item, rotation->second) || oriented_size(item.dimensions, rotation->second) != extent)
        return unexpected(std::string("External orientation/dimensions mismatch"));
      // A BIN row must come before the ITEM rows that share its key, since groups are created only
      // by BIN rows.
      const auto group = groups.find(key);
      if (group == groups.end()) return unexpected(std::string("Item references missing bin group"));
      if (copies != group->second.copies) return unexpected(std::string("Inconsistent group copy count"));
      // Tested before adding, because a wrapped sum could slip under the limit checked next.
      if (item_copies > kU64Max - copies) return unexpected(std::string("Certificate quantity overflow"));
      item_copies += copies;
      if (item_copies > requested) return unexpected(std::string("Certificate items exceed requested box quantities"));
      group->second.items.push_back(ItemRow{static_cast<std::size_t>(id), rotation->second, origin});
    } else if (f[0] == "BIN") {
      if (id >= project.containers.size()) return unexpected(std::string("Unknown external container type"));
      const ContainerType& container = project.containers[id];
      // A container row must sit at the zero origin, repeat the project's dimensions exactly and
      // use a new key. The copies test covers this row alone; several groups of one type are added
      // up during expansion.
      if (origin != Dimensions{} || extent != container.dimensions || copies > container.quantity ||
          groups.contains(key))
        return unexpected(std::string("External container mismatch"));
      groups.emplace(key, Group{static_cast<std::size_t>(id), copies, {}});
    } else {
      return unexpected(std::string("Unsupported certificate row type"));
    }
  }

  std::vector<std::uint64_t> placed(project.items.size(), 0);
  std::vector<std::uint64_t> used(project.containers.size(), 0);
  std::vector<PackedContainer> containers;
  // The map iterates by ascending BIN key, so copy numbers depend on the keys and not on the order
  // of rows in the certificate.
  for (const auto& [key, group] : groups) {
    if (group.items.empty()) return unexpected(std::string("External certificate contains an empty container group"));
    const ContainerType& type = project.containers[group.container];
    const std::uint64_t type_left = type.quantity > used[group.container] ? type.quantity - used[group.container] : 0;
    // No container may be empty, so there can never be more containers than requested boxes.
    const std::uint64_t order_left = requested > containers.size() ? requested - containers.size() : 0;
    if (group.copies > type_left || group.copies > order_left)
      return unexpected(std::string("Container availability exceeded"));
    for (std::uint64_t c = 0; c < group.copies; ++c) {
      PackedContainer packed;
      packed.container_id = type.id;
      packed.copy_index = used[group.container];
      for (const ItemRow& row : group.items) {
        const BoxItem& item = project.items[row.item];
        // The earlier total does not protect single items. With 2 of A and 3 of B ordered, three A
        // rows pass the total of 5 but fail here on the third A.
        if (placed[row.item] >= item.quantity) return unexpected(std::string("Item quantity exceeded"));
        // The running count doubles as the copy number. If a group of 2 containers holds two rows
        // of one item, the first gets copies 0 and 1 and the second gets 2 and 3.
        packed.placements.push_back(BoxPlacement{ItemRef{item.id, placed[row.item]}, row.orientation, row.origin});
        ++placed[row.item];
      }
      containers.push_back(std::move(packed));
      ++used[group.container];
    }
  }
  std::vector<ItemRef> unplaced;
  // Copies are numbered from zero without gaps, so the rest are the unplaced ones: with 3 of 5
  // placed, copies 3 and 4 are listed. A certificate may therefore cover only part of the order.
  for (std::size_t i = 0; i < project.items.size(); ++i)
    for (std::uint64_t copy = placed[i]; copy < project.items[i].quantity; ++copy)
      unplaced.push_back(ItemRef{project.items[i].id, copy});

  BoxResult result = finalize_box_layout(project, std::move(containers), std::move(unplaced), "packingsolver_box");
  // Nothing above compares box origins with the container walls, with other boxes or with weight
  // limits, so the assembled layout must pass this validation before it is returned.
  const ValidationReport geometric = validate_box_result(project, result, false);
  if (!geometric.valid) return unexpected("External packing rejected: " + join_messages(geometric.errors));
  return result;
}

}  // namespace nesting
