// Building, reading and checking polygon instances.
#include "packing_kit/irregular_instance.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "nesting_geometry/polygon.hpp"

namespace kit::irregular {
namespace {

// Collects bin types, item types and parameters, set one by one or read from a JSON document, and
// turns them into a checked polygon instance. The JSON reader checks the shape of the document and
// then goes through the same adders and setters as a direct caller, so both paths meet in build().
// Those adders and setters check little beyond the id; ranges, rings and references between types
// are settled only in build(), which also derives areas, default profits, totals and the list of
// bin positions. Ids are positions in the builder's lists, in the order of adding. A successful
// build() hands the instance out and leaves the builder empty.
constexpr std::int64_t kMaxBins = 1'000'000;
constexpr std::int64_t kLimit = nesting::SAFE_COORDINATE_LIMIT;

[[noreturn]] void refuse(const std::string& detail) { throw std::invalid_argument("invalid polygon instance: " + detail); }

// Turns an id into a reference after a bounds check, so a stale or mistyped id throws out_of_range
// naming the kind of type instead of reading past the vector.
template <class T>
T& at(std::vector<T>& v, std::size_t id, const char* what) {
  if (id >= v.size()) throw std::out_of_range(std::string("unknown ") + what + " " + std::to_string(id));
  return v[id];
}

bool within_limit(Length v) { return v >= -kLimit && v <= kLimit; }

// Twice the signed area (positive for counter-clockwise, y up), exact for
// coordinates inside the limit.
nesting::i128 signed_area_twice(const std::vector<Point>& ring) {
  // For the square (0,0), (2,0), (2,2), (0,2) the terms are 0, 4, 4 and 0, so the sum is 8, twice
  // the area of 4. Listed clockwise the same square gives -8.
  nesting::i128 sum = 0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Point& a = ring[i];
    // The modulo pairs the last point with the first, so rings are given without repeating their
    // start.
    const Point& b = ring[(i + 1) % ring.size()];
    // Each product is widened before multiplying; a 64-bit product could overflow before it
    // reached the sum.
    sum += static_cast<nesting::i128>(a.x) * b.y - static_cast<nesting::i128>(b.x) * a.y;
  }
  return sum;
}

// --- document reading -------------------------------------------------------

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  // A non-object, a missing key and an explicit JSON null all give nullptr, so callers treat null
  // as absent. The pointer refers into the document and lives no longer than it.
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::int64_t integer(const nlohmann::json& value, const std::string& what) {
  if (value.is_number_integer()) {
    // The library keeps large non-negative numbers as unsigned, and reading one above the signed
    // maximum as int64 would change its value, so it is refused first.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      throw std::invalid_argument("polygon instance value out of range: " + what);
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // Whole floats are accepted: 5.0 reads as 5, while 5.5 falls through to the error. The bound
    // 9.0e18 stays below 2^63 (about 9.22e18), which keeps the cast defined.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e18) return static_cast<std::int64_t>(d);
  }
  throw std::invalid_argument("polygon instance value is not an integer: " + what);
}

// The fallback covers only an absent or null member; a value of the wrong kind still throws rather
// than being replaced.
std::int64_t integer_or(const nlohmann::json& object, const char* key, std::int64_t fallback) {
  const nlohmann::json* v = member(object, key);
  return v ? integer(*v, key) : fallback;
}

double number(const nlohmann::json& value, const std::string& what) {
  if (!value.is_number()) throw std::invalid_argument("polygon instance value is not a number: " + what);
  return value.get<double>();
}

// Absent means false, but 0, 1 or "true" are refused, since only a JSON boolean counts.
bool flag(const nlohmann::json& object, const char* key) {
  const nlohmann::json* v = member(object, key);
  if (v == nullptr) return false;
  if (!v->is_boolean()) throw std::invalid_argument(std::string("polygon instance value is not a boolean: ") + key);
  return v->get<bool>();
}

// Returns a reference, so the caller supplies the empty array and must keep it alive while looping
// over the result.
const nlohmann::json& array_member(const nlohmann::json& object, const char* key, const nlohmann::json& empty) {
  const nlohmann::json* v = member(object, key);
  if (v == nullptr) return empty;
  if (!v->is_array()) throw std::invalid_argument(std::string("polygon instance value is not an array: ") + key);
  return *v;
}

Point read_point(const nlohmann::json& p, const std::string& what) {
  if (!p.is_object()) throw std::invalid_argument("polygon instance point is not an object: " + what);
  const nlohmann::json* x = member(p, "x");
  const nlohmann::json* y = member(p, "y");
  // A coordinate has no default: a point with only one of the two is an error, not a point on an
  // axis.
  if (x == nullptr || y == nullptr) throw std::invalid_argument("polygon instance point lacks x or y: " + what);
  return Point{integer(*x, what + ".x"), integer(*y, what + ".y")};
}

[[noreturn]] void unsupported_angle(std::int64_t a) {
  throw std::invalid_argument("unsupported rotation angle " + std::to_string(a));
}

// Expands each entry, a single angle or a closed range, into quarter turns appended to out.
// Duplicates and equal turns such as 0 and 360 are kept as they come.
void read_rotations(const nlohmann::json& entries, std::vector<Rotation>& out) {
  for (const nlohmann::json& entry : entries) {
    if (!entry.is_object()) throw std::invalid_argument("polygon instance rotation is not an object");
    const nlohmann::json* start_v = member(entry, "start");
    const nlohmann::json* end_v = member(entry, "end");
    // A lone start or a lone end stands for a single angle, and an entry with neither means angle
    // 0.
    const std::int64_t start = start_v ? integer(*start_v, "start") : (end_v ? integer(*end_v, "end") : 0);
    const std::int64_t end = end_v ? integer(*end_v, "end") : start;
    const bool mirror = flag(entry, "mirror");
    if (start == end) {
      if (start % 90 != 0) unsupported_angle(start);
      out.push_back(Rotation{start, mirror});
    } else if (start < end) {
      if (end - start > 360) unsupported_angle(end);
      // Moves up to the first multiple of 90, in at most 89 steps. A range 45..200 starts at 90
      // and yields 90 and 180; -45..0 yields 0.
      std::int64_t first = start;
      while (first % 90 != 0) ++first;
      for (std::int64_t a = first; a <= end; a += 90) out.push_back(Rotation{a, mirror});
      // A range without a quarter turn is refused: 10..80 moves first to 90, the loop above adds
      // nothing, and the entry would otherwise vanish silently.
      if (first > end) unsupported_angle(start);
    } else {
      unsupported_angle(start);
    }
  }
}

}  // namespace

// Takes over the objective and the item-item spacing only; bin and item types already added here
// stay, and those of the source are not copied.
void InstanceBuilder::set_parameters(const Instance& from) {
  instance_.objective_ = from.objective_;
  instance_.item_item_spacing_ = from.item_item_spacing_;
}

BinTypeId InstanceBuilder::add_bin_type(Length width, Length height) {
  BinType bin;
  bin.width = width;
  bin.height = height;
  instance_.bin_types_.push_back(bin);
  return instance_.bin_types_.size() - 1;
}

void InstanceBuilder::set_bin_type_copies(BinTypeId id, std::int64_t copies) {
  at(instance_.bin_types_, id, "bin type").copies = copies;
}

void InstanceBuilder::set_bin_type_copies_min(BinTypeId id, std::int64_t copies_min) {
  at(instance_.bin_types_, id, "bin type").copies_min = copies_min;
}

void InstanceBuilder::set_bin_type_cost(BinTypeId id, double cost) { at(instance_.bin_types_, id, "bin type").cost = cost; }

void InstanceBuilder::set_item_bin_spacing(BinTypeId id, Length spacing) {
  at(instance_.bin_types_, id, "bin type").item_bin_spacing = spacing;
}

void InstanceBuilder::add_fixed_item(BinTypeId id, const FixedItem& item) {
  at(instance_.bin_types_, id, "bin type").fixed_items.push_back(item);
}

// An empty rotation list becomes one default Rotation, so an item type has at least one entry to
// be placed with. profit_set_ grows in step with the item types, and build() reads both by the
// same index.
ItemTypeId InstanceBuilder::add_item_type(std::vector<Point> ring, std::vector<Rotation> rotations) {
  ItemType item;
  item.ring = std::move(ring);
  item.rotations = rotations.empty() ? std::vector<Rotation>{Rotation{}} : std::move(rotations);
  instance_.item_types_.push_back(std::move(item));
  profit_set_.push_back(false);
  return instance_.item_types_.size() - 1;
}

void InstanceBuilder::set_item_type_copies(ItemTypeId id, std::int64_t copies) {
  at(instance_.item_types_, id, "item type").copies = copies;
}

void InstanceBuilder::set_item_type_profit(ItemTypeId id, double profit) {
  // The checked access comes first: if the id is unknown it throws before the unchecked write to
  // profit_set_ below.
  at(instance_.item_types_, id, "item type").profit = profit;
  profit_set_[id] = true;
}

// Adds to whatever the builder already holds, and an error partway leaves the entries read so far
// in place. Item ids in fixed items count from the builder's first item type, not from the first
// one in this document.
void InstanceBuilder::read_json(const nlohmann::json& document) {
  if (!document.is_object()) throw std::invalid_argument("polygon instance is not an object");
  // Declared outside the loops because array_member hands back a reference to it.
  const nlohmann::json empty = nlohmann::json::array();
  if (const nlohmann::json* objective = member(document, "objective")) {
    if (!objective->is_string()) throw std::invalid_argument("polygon instance objective is not a text");
    const std::string name = objective->get<std::string>();
    if (name == "knapsack") set_objective(Objective::Knapsack);
    else if (name == "bin-packing") set_objective(Objective::BinPacking);
    else if (name == "bin-packing-with-leftovers") set_objective(Objective::BinPackingWithLeftovers);
    else if (name == "variable-sized-bin-packing") set_objective(Objective::VariableSizedBinPacking);
    else throw std::invalid_argument("unsupported irregular objective '" + name + "'");
  }
  // Without a parameters object the current spacing stays, but an object that lacks the spacing
  // key sets it to 0.
  if (const nlohmann::json* parameters = member(document, "parameters"))
    set_item_item_spacing(integer_or(*parameters, "item_item_minimum_spacing", 0));

  for (const nlohmann::json& bin : array_member(document, "bin_types", empty)) {
    if (!bin.is_object()) throw std::invalid_argument("polygon instance bin type is not an object");
    // A missing type is taken as a rectangle; only a stated different shape is refused.
    if (const nlohmann::json* type = member(bin, "type"); type && !(type->is_string() && *type == "rectangle"))
      throw std::invalid_argument("unsupported polygon bin type shape");
    const BinTypeId id = add_bin_type(integer_or(bin, "width", 0), integer_or(bin, "height", 0));
    set_bin_type_copies(id, integer_or(bin, "copies", 1));
    set_bin_type_copies_min(id, integer_or(bin, "copies_min", 0));
    if (const nlohmann::json* cost = member(bin, "cost")) set_bin_type_cost(id, number(*cost, "cost"));
    set_item_bin_spacing(id, integer_or(bin, "item_bin_minimum_spacing", 0));
    for (const nlohmann::json& fixed : array_member(bin, "fixed_items", empty)) {
      if (!fixed.is_object()) throw std::invalid_argument("polygon instance fixed item is not an object");
      FixedItem item;
      // The fallback -1 makes a missing id fail the next check. Negative ids have to stop here,
      // before the cast, because build() tests only the upper end of the range.
      const std::int64_t type = integer_or(fixed, "item_type_id", -1);
      if (type < 0) throw std::invalid_argument("invalid polygon fixed item type " + std::to_string(type));
      // Bins are read before item types, so whether this id exists cannot be decided yet; build()
      // checks it.
      item.item_type = static_cast<ItemTypeId>(type);
      const nlohmann::json* corner = member(fixed, "bl_corner");
      if (corner == nullptr) throw std::invalid_argument("polygon fixed item lacks bl_corner");
      item.position = read_point(*corner, "bl_corner");
      item.rotation.angle = integer_or(fixed, "angle", 0);
      if (item.rotation.angle % 90 != 0) unsupported_angle(item.rotation.angle);
      item.rotation.mirror = flag(fixed, "mirror");
      add_fixed_item(id, item);
    }
  }

  for (const nlohmann::json& it : array_member(document, "item_types", empty)) {
    if (!it.is_object()) throw std::invalid_argument("polygon instance item type is not an object");
    if (const nlohmann::json* type = member(it, "type"); type && !(type->is_string() && *type == "polygon"))
      throw std::invalid_argument("unsupported polygon item type shape");
    std::vector<Point> ring;
    for (const nlohmann::json& v : array_member(it, "vertices", empty)) ring.push_back(read_point(v, "vertices"));
    std::vector<Rotation> rotations;
    read_rotations(array_member(it, "allowed_rotations", empty), rotations);
    const ItemTypeId id = add_item_type(std::move(ring), std::move(rotations));
    set_item_type_copies(id, integer_or(it, "copies", 1));
    // Set only when present, so that an item without a profit stays unmarked in profit_set_ and
    // build() can use its area.
    if (const nlohmann::json* profit = member(it, "profit")) set_item_type_profit(id, number(*profit, "profit"));
  }
}

// Works in dependent order: item types first, then bins, whose fixed items refer to them, then
// totals and the check of fixed copies against demand. A failed check throws and the builder keeps
// its contents, including rings already turned and costs already filled in.
Instance InstanceBuilder::build() {
  Instance& inst = instance_;
  if (inst.item_item_spacing_ < 0 || inst.item_item_spacing_ > kLimit) refuse("item-item spacing out of range");
  for (std::size_t j = 0; j < inst.item_types_.size(); ++j) {
    ItemType& item = inst.item_types_[j];
    const std::string name = "item type " + std::to_string(j);
    if (item.copies < 0) refuse(name + " has negative copies");
    // Coordinates are checked before the area is computed, because the area sum is exact only
    // within the limit.
    for (const Point& p : item.ring)
      if (!within_limit(p.x) || !within_limit(p.y)) refuse(name + " has a coordinate beyond the limit");
    // Fewer than three points count as area 0 and are refused below together with rings whose
    // points enclose nothing.
    const nesting::i128 signed_area = item.ring.size() < 3 ? 0 : signed_area_twice(item.ring);
    if (signed_area == 0) throw std::invalid_argument("invalid polygon item type " + std::to_string(j));
    // Rings are stored counter-clockwise whatever the input order. signed_area keeps the sign from
    // before the turn, which is why its magnitude is taken below.
    if (signed_area < 0) std::reverse(item.ring.begin(), item.ring.end());
    if (!nesting::validate_polygon(nesting::IntegerPolygon{name, item.ring}).empty())
      throw std::invalid_argument("invalid polygon item type " + std::to_string(j));
    item.area_twice = static_cast<nesting::u128>(signed_area < 0 ? -signed_area : signed_area);
    // With no explicit profit an item is worth its area, so a knapsack search then favours covered
    // area.
    if (!profit_set_[j]) item.profit = item.area();
    if (!std::isfinite(item.profit) || item.profit <= 0) refuse(name + " has a profit that is not finite and positive");
    // Repeated here because rotations passed straight to add_item_type never went through the JSON
    // reader's check.
    for (const Rotation& r : item.rotations)
      if (r.angle % 90 != 0) unsupported_angle(r.angle);
  }
  inst.fixed_copies_.assign(inst.item_types_.size(), 0);
  inst.number_of_fixed_items_ = 0;
  std::int64_t bins = 0;
  inst.largest_bin_area_ = 0;
  for (std::size_t b = 0; b < inst.bin_types_.size(); ++b) {
    BinType& bin = inst.bin_types_[b];
    const std::string name = "bin type " + std::to_string(b);
    if (bin.width < 0 || bin.height < 0 || bin.width > kLimit || bin.height > kLimit) refuse(name + " has a size out of range");
    if (bin.copies < 0) refuse(name + " has negative copies");
    if (bin.copies_min < 0 || bin.copies_min > bin.copies) refuse(name + " has minimum copies outside 0.." + std::to_string(bin.copies));
    if (bin.item_bin_spacing < 0 || bin.item_bin_spacing > kLimit) refuse(name + " has a spacing out of range");
    if (!std::isfinite(bin.cost)) refuse(name + " has a cost that is not finite");
    // A zero or negative cost means "use the area", with a floor of 1: an area of 200 costs 200,
    // and a bin of area 0 costs 1.
    if (bin.cost <= 0) bin.cost = std::max(bin.area(), 1.0);
    // Written as a subtraction so that a huge copies value cannot overflow the sum. With 999,990
    // bins counted, 10 more pass and 20 are refused. The cap also bounds the list of positions
    // built at the end.
    if (bin.copies > kMaxBins - bins) refuse("more than " + std::to_string(kMaxBins) + " bin copies");
    bins += bin.copies;
    inst.largest_bin_area_ = std::max(inst.largest_bin_area_, bin.area());
    for (const FixedItem& f : bin.fixed_items) {
      if (f.item_type >= inst.item_types_.size()) refuse(name + " fixes an unknown item type " + std::to_string(f.item_type));
      if (!within_limit(f.position.x) || !within_limit(f.position.y)) refuse(name + " has a fixed item beyond the limit");
      if (f.rotation.angle % 90 != 0) unsupported_angle(f.rotation.angle);
      // A fixed item is present in each copy of its bin type: two fixed items of one type in a bin
      // with 3 copies use up 6 copies of it.
      inst.fixed_copies_[f.item_type] += bin.copies;
      inst.number_of_fixed_items_ += bin.copies;
    }
  }
  inst.number_of_items_ = 0;
  inst.total_item_area_ = 0;
  inst.total_item_profit_ = 0;
  for (std::size_t j = 0; j < inst.item_types_.size(); ++j) {
    const ItemType& item = inst.item_types_[j];
    // Fixed items count towards an item type's copies rather than adding to them, and this can be
    // judged only after all bins have been summed.
    if (inst.fixed_copies_[j] > item.copies)
      refuse("item type " + std::to_string(j) + " has more fixed items than copies");
    inst.number_of_items_ += item.copies;
    inst.total_item_area_ += item.area() * static_cast<double>(item.copies);
    inst.total_item_profit_ += item.profit * static_cast<double>(item.copies);
  }
  // Flattens the bin types into one entry per copy, in type order: copies 2 and 1 give 0, 0, 1.
  // The branching scheme opens bins by position in this list.
  inst.bin_positions_.clear();
  for (std::size_t b = 0; b < inst.bin_types_.size(); ++b)
    for (std::int64_t c = 0; c < inst.bin_types_[b].copies; ++c) inst.bin_positions_.push_back(b);
  Instance out = std::move(instance_);
  // A moved-from instance has no dependable contents, so it is replaced by a fresh one.
  // profit_set_ is cleared with it, or the flags would no longer match the next item types.
  instance_ = Instance();
  profit_set_.clear();
  return out;
}

}  // namespace kit::irregular
