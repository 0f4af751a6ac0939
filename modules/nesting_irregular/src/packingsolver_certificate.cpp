// The PackingSolver polygon certificate reader. A certificate names bins by
// stock type index and items by part type index with floating-point
// positions and whole-degree angles. Reading maps them back to stock types,
// part types and allowed orientations and numbers the part instances; every
// number is range-checked before it is converted, so a malformed or hostile
// document gives an error value, never undefined behaviour. Non-integer
// positions get their floor and ceiling as candidates, and a depth-first
// search, bounded in trials and time, picks one per placement that keeps
// every part inside its sheet and clear of the others. The layout is then
// measured and must pass the independent result validator.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

#include "nesting_common/checked.hpp"
#include "nesting_common/int128.hpp"
#include "nesting_common/solver_clock.hpp"
#include "nesting_common/text.hpp"
#include "nesting_geometry/collision.hpp"
#include "nesting_irregular/metrics.hpp"
#include "nesting_irregular/packingsolver_polygon.hpp"
#include "nesting_irregular/result_validation.hpp"
#include "nesting_types/json/writer.hpp"

namespace nesting {

namespace {

using Error = PackingSolverPolygonError;
using Clock = SolverClock;

// Snap distances are reported in millionths of a coordinate unit, so moving a position by 0.25 is
// recorded as 250,000.
constexpr double kSnapDeltaScale = 1'000'000.0;
// Applies only to coordinates that are read through double. Whole numbers that fit a signed 64-bit
// value are taken exactly, whatever their size.
constexpr double kCoordinateLimit = 1'000'000'000.0;
// 2^63 is a power of two and so exact as a double. The largest signed 64-bit value is not:
// converted to double it would round up to this same number.
constexpr double kTwoTo63 = 9223372036854775808.0;
// Counters are tested against this before they are increased. A wrapped counter would hand out
// instance numbers that are already in use.
constexpr std::uint32_t kCounterMax = std::numeric_limits<std::uint32_t>::max();
// A certificate with more placements than this can never pass the snapping
// search (every placement costs at least one counted trial), so reading stops
// there instead of building millions of sheets from a hostile "copies".
constexpr std::uint64_t kPlacementLimit = kCertificateSnapTrialAllowance + 1;

std::string number_text(const nlohmann::json& number) { return json::write_json_tree(number); }

// A non-negative integer member, or nothing.
std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  // The unsigned test comes first because is_number_integer also holds for unsigned values, and
  // reading one above 2^63 - 1 as signed would turn it negative. A number written as a float, such
  // as 2.0, is neither and yields nothing.
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer()) {
    const auto value = found->get<std::int64_t>();
    if (value >= 0) return static_cast<std::uint64_t>(value);
  }
  return std::nullopt;
}

// Half away from zero, as the certificate's integers are meant.
double round_half_away(double f) { return std::round(f); }

// The whole-degree angle of an item, kept in 128 bits so that every value
// the reading admits (up to 2^63 in magnitude) converts without overflow.
std::expected<i128, Error> read_angle(const nlohmann::json& item) {
  // The caller has already read an id from this item, so it is known to be an object here.
  const auto found = item.find("angle");
  if (found == item.end()) return std::unexpected(Error::invalid_certificate("field angle is missing"));
  if (!found->is_number()) return std::unexpected(Error::invalid_certificate("field angle is not numeric"));
  if (found->is_number_integer() && !found->is_number_unsigned()) return found->get<std::int64_t>();
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    // A larger unsigned value falls through to the double path, where 2^63 itself still passes the
    // magnitude test.
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<i128>(value);
  }
  const double f = found->get<double>();
  // The finiteness test is needed on its own, because every comparison with NaN is false and NaN
  // would slip past the magnitude test.
  if (!std::isfinite(f) || std::fabs(f) > kTwoTo63) return std::unexpected(Error::inexact_coordinate(number_text(*found)));
  const double rounded = round_half_away(f);
  if (std::fabs(f - rounded) > kCertificateIntegerTolerance) {
    return std::unexpected(Error::inexact_coordinate(number_text(*found)));
  }
  // |rounded| <= 2^63: 2^63 itself does not fit 64 bits, so convert the
  // magnitude as unsigned.
  const auto magnitude = static_cast<std::uint64_t>(std::fabs(rounded));
  return rounded < 0 ? -static_cast<i128>(magnitude) : static_cast<i128>(magnitude);
}

std::uint64_t delta_microunits(double distance) {
  // distance lies in [0, 1]; the product is at most 1,000,000.
  return static_cast<std::uint64_t>(std::ceil(distance * kSnapDeltaScale));
}

// Stays empty when the placement has a single possible position. snap_sheet then uses the
// translation already stored in the layout, with a delta of 0.
struct PendingPlacement {
  std::vector<SnapCandidate> candidates;  // sorted, more than one when snapped
};

// pending[i] belongs to layout.placements[i], so the two vectors must grow together and keep the
// same order. stock_index is kept because snap_sheet needs the margins of the stock type, which
// are not copied into the layout.
struct ReadSheet {
  IrregularSheetLayout layout;
  std::size_t stock_index = 0;
  std::vector<PendingPlacement> pending;
};

// Smallest displacement first, then x, then y. The tie-breaks make the order, and so the position
// that the search tries first, repeatable from run to run.
bool snap_before(const SnapCandidate& a, const SnapCandidate& b) {
  if (a.delta_microunits != b.delta_microunits) return a.delta_microunits < b.delta_microunits;
  if (a.x != b.x) return a.x < b.x;
  return a.y < b.y;
}

// Margins are unsigned but placements are signed. A margin above 2^63 - 1 would become negative in
// a plain cast, so it gives nothing instead.
std::optional<std::int64_t> margin_as_signed(std::uint64_t margin) {
  if (margin > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(margin);
}

std::optional<std::int64_t> checked_add_signed(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // Signed overflow is undefined in C++, so the builtin detects it instead of testing the sum
  // afterwards.
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

// One state serves the whole certificate, so instance numbers run on from bin to bin.
// snapped_coordinates counts axes, not placements: an item with both x and y between integers adds
// 2, and adds 2 again for every further copy of its bin.
struct ReadState {
  const PreparedIrregularProject& prepared;
  std::vector<std::uint32_t> copy_counters;   // per part type, from 1
  std::vector<std::uint32_t> sheet_counters;  // per stock type, from 0
  std::uint64_t snapped_coordinates = 0;
  std::uint64_t placements_read = 0;
};

// Turns one certificate item into a placement with a provisional position, appending one entry
// each to sheet.layout.placements and sheet.pending. Any error ends the reading of the
// certificate, so the counters need no rollback.
std::expected<void, Error> read_item(ReadState& state, const nlohmann::json& item, const StockSheetType& stock,
                                     std::uint64_t sheet_index, ReadSheet& sheet) {
  const IrregularNestingProject& project = state.prepared.project();
  const auto id = non_negative_integer(item, "id");
  if (!id) return std::unexpected(Error::invalid_certificate("field id is missing"));
  if (*id >= project.parts.size()) return std::unexpected(Error::invalid_certificate(message("unknown item type id ", *id)));
  const auto part_index = static_cast<std::size_t>(*id);
  const IrregularPartType& part = project.parts[part_index];

  if (const auto mirror = item.find("mirror"); mirror != item.end() && mirror->is_boolean() && mirror->get<bool>()) {
    return std::unexpected(Error::unsupported_subset("mirrored certificate items"));
  }
  const auto angle = read_angle(item);
  if (!angle) return std::unexpected(angle.error());
  const OrientationSpec* orientation = nullptr;
  for (const OrientationSpec& allowed : part.allowed_orientations) {
    // Allowed angles are in thousandths of a degree, so 90 is compared as 90,000. The match is
    // exact, with no reduction modulo a full turn: -90 does not match 270,000. The product is
    // formed in 128 bits because 2^63 times 1000 does not fit 64.
    if (static_cast<i128>(allowed.angle_mdeg) == *angle * 1000) {
      orientation = &allowed;
      break;
    }
  }
  if (orientation == nullptr) {
    // The sign is written separately because the magnitude is passed on as an unsigned value.
    return std::unexpected(Error::invalid_certificate(
        message("item type ", *id, " uses forbidden angle ", *angle < 0 ? "-" : "",
                static_cast<u128>(*angle < 0 ? -*angle : *angle))));
  }
  // Indexing with part_index relies on the prepared parts standing in the same order as
  // project.parts.
  if (find_prepared_orientation(state.prepared.geometry().parts[part_index], orientation->id) == nullptr) {
    return std::unexpected(Error::invalid_certificate("prepared orientation is missing"));
  }

  const auto xs = read_certificate_coordinate(item, "x");
  if (!xs) return std::unexpected(xs.error());
  const auto ys = read_certificate_coordinate(item, "y");
  if (!ys) return std::unexpected(ys.error());
  if (xs->size() > 1) state.snapped_coordinates = saturating_add(state.snapped_coordinates, 1);
  if (ys->size() > 1) state.snapped_coordinates = saturating_add(state.snapped_coordinates, 1);

  // Certificate positions are measured from the inner corner of the margins, while layouts count
  // from the sheet corner. With a left margin of 5, x = 10.25 gives the sheet positions 15 and 16.
  const auto left = margin_as_signed(stock.margins.left);
  if (!left) return std::unexpected(Error::conversion_overflow("converting stock left margin"));
  const auto top = margin_as_signed(stock.margins.top);
  if (!top) return std::unexpected(Error::conversion_overflow("converting stock top margin"));

  std::vector<SnapCandidate> candidates;
  // Every x is paired with every y, giving up to four points. A pair's delta is the larger of its
  // two axis deltas, not their sum. Without margins, x = 10.25 and y = 3.5 give (10,3) and (10,4)
  // at 500,000, then (11,3) and (11,4) at 750,000.
  for (const CoordinateCandidate& x : *xs) {
    for (const CoordinateCandidate& y : *ys) {
      const auto sheet_x = checked_add_signed(x.value, *left);
      if (!sheet_x) return std::unexpected(Error::conversion_overflow("converting PackingSolver X placement"));
      const auto sheet_y = checked_add_signed(y.value, *top);
      if (!sheet_y) return std::unexpected(Error::conversion_overflow("converting PackingSolver Y placement"));
      candidates.push_back({*sheet_x, *sheet_y, std::max(x.delta_microunits, y.delta_microunits)});
    }
  }
  std::ranges::stable_sort(candidates, snap_before);
  const auto last = std::unique(candidates.begin(), candidates.end(),
                                [](const SnapCandidate& a, const SnapCandidate& b) { return a.x == b.x && a.y == b.y; });
  candidates.erase(last, candidates.end());

  std::uint32_t& counter = state.copy_counters[part_index];
  // Tested before the increment, so the counter never wraps and instance ids stay unique within a
  // part type.
  if (counter == kCounterMax) return std::unexpected(Error::conversion_overflow("counting item instances"));
  const std::uint32_t number = counter++;

  PolygonPlacement placement;
  placement.part_instance_id = message(part.id, "#", number);
  placement.part_type_id = part.id;
  placement.sheet_index = sheet_index;
  placement.orientation_id = orientation->id;
  // The nearest candidate is only a starting value. If there are several, snap_sheet overwrites it
  // with the one its search settles on.
  placement.translation = Point{candidates.front().x, candidates.front().y};
  placement.order_id = part.order_id;
  sheet.layout.placements.push_back(std::move(placement));
  PendingPlacement pending;
  if (candidates.size() > 1) pending.candidates = std::move(candidates);
  sheet.pending.push_back(std::move(pending));
  return {};
}

std::expected<std::vector<ReadSheet>, Error> read_bins(ReadState& state, const nlohmann::json& certificate) {
  const IrregularNestingProject& project = state.prepared.project();
  if (!certificate.is_object()) return std::unexpected(Error::invalid_certificate("bins are missing"));
  const auto bins = certificate.find("bins");
  if (bins == certificate.end() || !bins->is_array()) {
    return std::unexpected(Error::invalid_certificate("bins are missing"));
  }
  std::vector<ReadSheet> sheets;
  for (const nlohmann::json& bin : *bins) {
    const auto id = non_negative_integer(bin, "id");
    if (!id) return std::unexpected(Error::invalid_certificate("field id is missing"));
    if (*id >= project.stock.size()) return std::unexpected(Error::invalid_certificate(message("unknown bin type id ", *id)));
    const auto stock_index = static_cast<std::size_t>(*id);
    const StockSheetType& stock = project.stock[stock_index];
    // A bin without a copies member stands for one sheet, and copies of 0 produces none.
    std::uint64_t copies = 1;
    if (const auto found = bin.find("copies"); found != bin.end() && found->is_number_integer()) {
      if (const auto value = non_negative_integer(bin, "copies")) copies = *value;
    }
    const auto items = bin.find("items");
    // A bin without items is skipped before anything is counted, so it uses up neither a sheet
    // index nor a stock instance number. It also means each pass of the copies loop reads at least
    // one item, which lets the placement limit stop a huge copies value.
    if (items == bin.end() || !items->is_array() || items->empty()) continue;
    for (std::uint64_t copy = 0; copy < copies; ++copy) {
      std::uint32_t& counter = state.sheet_counters[stock_index];
      if (counter == kCounterMax) return std::unexpected(Error::conversion_overflow("counting stock instances"));
      ReadSheet sheet;
      sheet.stock_index = stock_index;
      // The index is the sheet's position in the returned vector. It holds because a sheet is
      // appended only once all its items have been read.
      sheet.layout.sheet_index = sheets.size();
      sheet.layout.stock_instance_index = counter++;
      sheet.layout.stock_type_id = stock.id;
      sheet.layout.material_id = stock.material_id;
      sheet.layout.source_remnant_id = stock.source_remnant_id;
      sheet.layout.width = stock.width;
      sheet.layout.height = stock.height;
      // The items are read afresh for every copy so that each copy gets its own part instances.
      // Two copies of a bin with three items of one part, read first, give #1 to #6.
      for (const nlohmann::json& item : *items) {
        if (++state.placements_read > kPlacementLimit) {
          return std::unexpected(Error::unsupported_subset("bounded local integer snapping exhausted its search allowance"));
        }
        if (auto read = read_item(state, item, stock, sheet.layout.sheet_index, sheet); !read) {
          return std::unexpected(read.error());
        }
      }
      sheets.push_back(std::move(sheet));
    }
  }
  return sheets;
}

Clock::time_point snap_deadline() {
  const Clock::time_point now = Clock::now();
  const auto allowance = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(kCertificateSnapSeconds));
  // Adding the allowance to a time near the end of the clock's range would overflow, so the
  // deadline is capped at the latest time point.
  if (now > Clock::time_point::max() - allowance) return Clock::time_point::max();
  return now + allowance;
}

// Shared by all sheets of a certificate: trials accumulate and the deadline is fixed once, so many
// sheets cannot multiply the allowance.
struct SnapSearch {
  const IrregularNestingProject& project;
  Clock::time_point deadline;
  std::uint64_t trials = 0;
};

// Chooses one candidate per placement of the sheet and moves them there.
std::expected<std::uint64_t, Error> snap_sheet(SnapSearch& search, const PreparedIrregularGeometry& geometry,
                                               ReadSheet& sheet) {
  const IrregularNestingProject& project = search.project;
  const StockSheetType& stock = project.stock[sheet.stock_index];
  auto& placements = sheet.layout.placements;
  // The result is in placement order, so index i means the same part in orientations, placements,
  // pending and candidates.
  const auto orientations = prepared_polygons_for_items(placements, geometry);
  if (!orientations) return std::unexpected(orientations.error());

  // The usable area is what margins and boundary clearance leave. Signed 128-bit arithmetic
  // matters here: width 10 with margins of 8 on both sides gives right = 2 and left = 8, which no
  // part fits, whereas an unsigned subtraction could wrap to a huge limit.
  const i128 c = project.item_boundary_clearance;
  const i128 left = static_cast<i128>(stock.margins.left) + c;
  const i128 right = static_cast<i128>(stock.width) - (static_cast<i128>(stock.margins.right) + c);
  const i128 top = static_cast<i128>(stock.margins.top) + c;
  const i128 bottom = static_cast<i128>(stock.height) - (static_cast<i128>(stock.margins.bottom) + c);

  const std::size_t n = placements.size();
  std::vector<std::vector<SnapCandidate>> candidates(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<SnapCandidate> all = sheet.pending[i].candidates;
    if (all.empty()) all.push_back({placements[i].translation.x, placements[i].translation.y, 0});
    for (const SnapCandidate& candidate : all) {
      const auto bounds = translate_prepared_bounds(*(*orientations)[i]->prepared, candidate.x, candidate.y);
      if (!bounds) return std::unexpected(Error::validation_failed({describe(bounds.error())}));
      // The limits are inclusive, so a part may touch the edge of the usable area. Since this
      // depends on one placement alone, filtering here spares the search from ever trying such
      // positions.
      if (left <= bounds->min_x && bounds->max_x <= right && top <= bounds->min_y && bounds->max_y <= bottom) {
        candidates[i].push_back(candidate);
      }
    }
    if (candidates[i].empty()) return std::unexpected(Error::validation_failed({"No integer snap stays inside the sheet"}));
  }

  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  // Placements with the fewest choices go first. Fixed ones then sit at the top of the search,
  // where a conflict shows early instead of being rediscovered under every combination of the
  // freer ones. The stable sort keeps certificate order among equals.
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return candidates[a].size() < candidates[b].size(); });

  auto at = [&](std::size_t placement, std::size_t candidate) {
    return Point{candidates[placement][candidate].x, candidates[placement][candidate].y};
  };
  // cursor and choice are indexed by depth in the search, not by placement; order maps a depth to
  // its placement. cursor holds the next candidate to try at a depth, and choice the one accepted
  // there.
  std::vector<std::size_t> cursor(n, 0);
  std::vector<std::optional<std::size_t>> choice(n);
  std::size_t position = 0;
  while (position < n) {
    // Checked once per step of the search, not per candidate, so the trial count can pass the
    // allowance by the few candidates of one placement.
    if (search.trials > kCertificateSnapTrialAllowance || Clock::now() >= search.deadline) {
      return std::unexpected(Error::unsupported_subset("bounded local integer snapping exhausted its search allowance"));
    }
    const std::size_t p = order[position];
    bool accepted = false;
    while (!accepted && cursor[position] < candidates[p].size()) {
      const std::size_t k = cursor[position]++;
      // A trial is one candidate tried, however many pairs are then compared for it.
      ++search.trials;
      bool clear = true;
      // Looks back: every shallower depth has an accepted choice at this point, so dereferencing
      // choice[earlier] is valid.
      for (std::size_t earlier = 0; clear && earlier < position; ++earlier) {
        const std::size_t q = order[earlier];
        auto keeps = part_instances_keep_clearance(*orientations, project, p, at(p, k), q, at(q, *choice[earlier]));
        if (!keeps) return std::unexpected(keeps.error());
        clear = *keeps;
      }
      // Looks ahead: a candidate is dropped at once if some later placement has no position clear
      // of it. This only prunes. Later placements are not compared with each other here, so a
      // candidate that passes can still lead to a dead end.
      for (std::size_t later = position + 1; clear && later < n; ++later) {
        const std::size_t q = order[later];
        bool some = false;
        for (std::size_t m = 0; !some && m < candidates[q].size(); ++m) {
          auto keeps = part_instances_keep_clearance(*orientations, project, p, at(p, k), q, at(q, m));
          if (!keeps) return std::unexpected(keeps.error());
          some = *keeps;
        }
        clear = some;
      }
      if (clear) {
        choice[position] = k;
        accepted = true;
      }
    }
    if (accepted) {
      ++position;
      // The deeper level starts from its first candidate again, because what was refused under an
      // earlier choice may fit under this one.
      if (position < n) cursor[position] = 0;
      continue;
    }
    choice[position].reset();
    // Backtracking clears this depth but leaves the cursor of the depth above alone, so that one
    // resumes after its last candidate. If depth 0 chose candidate 0 and depth 1 finds nothing,
    // depth 0 goes on with candidate 1. Running out at depth 0 means every combination has been
    // ruled out.
    cursor[position] = 0;
    if (position == 0) {
      return std::unexpected(
          Error::validation_failed({"No non-overlapping integer snapping exists in the bounded neighbourhood"}));
    }
    --position;
    choice[position].reset();
  }

  std::uint64_t maximum_delta = 0;
  for (std::size_t position_index = 0; position_index < n; ++position_index) {
    const std::size_t p = order[position_index];
    const SnapCandidate& chosen = candidates[p][*choice[position_index]];
    // Positions are written only after the whole sheet has a solution, so a failed search leaves
    // the provisional translations untouched.
    placements[p].translation = Point{chosen.x, chosen.y};
    maximum_delta = std::max(maximum_delta, chosen.delta_microunits);
  }
  return maximum_delta;
}

}  // namespace

// Returns one candidate for a whole number and otherwise two, nearest first. Callers take a size
// above 1 to mean that the coordinate was snapped. 10.25 gives 10 with 250,000 and then 11 with
// 750,000; -0.25 gives 0 and then -1.
std::expected<std::vector<CoordinateCandidate>, PackingSolverPolygonError> read_certificate_coordinate(
    const nlohmann::json& item, const std::string& key) {
  if (!item.is_object()) return std::unexpected(Error::invalid_certificate("field " + key + " is missing"));
  const auto found = item.find(key);
  if (found == item.end()) return std::unexpected(Error::invalid_certificate("field " + key + " is missing"));
  if (!found->is_number()) return std::unexpected(Error::invalid_certificate("field " + key + " is not numeric"));
  if (found->is_number_integer() && !found->is_number_unsigned()) {
    return std::vector<CoordinateCandidate>{{found->get<std::int64_t>(), 0}};
  }
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::vector<CoordinateCandidate>{{static_cast<std::int64_t>(value), 0}};
    }
  }
  const double f = found->get<double>();
  // Unsigned values too large for 64 signed bits also arrive here, and this limit rejects them.
  if (!std::isfinite(f) || std::fabs(f) > kCoordinateLimit) {
    return std::unexpected(Error::inexact_coordinate(number_text(*found)));
  }
  // |f| <= 10^9 from here on, so every conversion below is in range.
  const double rounded = round_half_away(f);
  // A value this close to an integer counts as that integer with a delta of 0, so floating-point
  // noise is not reported as snapping.
  if (std::fabs(f - rounded) <= kCertificateIntegerTolerance) {
    return std::vector<CoordinateCandidate>{{static_cast<std::int64_t>(rounded), 0}};
  }
  const double low = std::floor(f);
  const double high = std::ceil(f);
  CoordinateCandidate below{static_cast<std::int64_t>(low), delta_microunits(f - low)};
  CoordinateCandidate above{static_cast<std::int64_t>(high), delta_microunits(high - f)};
  // On a tie, as with 10.5, the floor comes first.
  if (above.delta_microunits < below.delta_microunits) return std::vector<CoordinateCandidate>{above, below};
  return std::vector<CoordinateCandidate>{below, above};
}

// Looks up by id, so it does not depend on the order of geometry.parts. The returned pointers
// refer into geometry, which must outlive them.
std::expected<std::vector<const PreparedOrientation*>, PackingSolverPolygonError> prepared_polygons_for_items(
    const std::vector<PolygonPlacement>& placements, const PreparedIrregularGeometry& geometry) {
  std::vector<const PreparedOrientation*> found;
  found.reserve(placements.size());
  for (const PolygonPlacement& placement : placements) {
    const PreparedOrientation* orientation = nullptr;
    for (const PreparedPartType& part : geometry.parts) {
      if (part.part_id == placement.part_type_id) {
        orientation = find_prepared_orientation(part, placement.orientation_id);
        break;
      }
    }
    // Callers dereference prepared without a test of their own, so a null one has to be refused
    // here.
    if (orientation == nullptr || orientation->prepared == nullptr) {
      return std::unexpected(Error::invalid_certificate("prepared orientation is missing"));
    }
    found.push_back(orientation);
  }
  return found;
}

// Positions are passed apart from the orientations so that the search can test trial positions
// without changing the layout.
std::expected<bool, PackingSolverPolygonError> part_instances_keep_clearance(
    const std::vector<const PreparedOrientation*>& orientations, const IrregularNestingProject& project,
    std::size_t i, Point at_i, std::size_t j, Point at_j) {
  if (i >= orientations.size() || j >= orientations.size()) {
    return std::unexpected(Error::invalid_certificate("prepared orientation is missing"));
  }
  // The larger of the two distances applies, not their sum: a kerf of 3 with a clearance of 5 asks
  // for 5.
  const std::uint64_t clearance = std::max(project.kerf, project.item_item_clearance);
  auto keeps = placed_polygons_keep_clearance(*orientations[i]->prepared, at_i, *orientations[j]->prepared, at_j,
                                              clearance);
  // A failed computation is an error, distinct from false, which only says that the parts are too
  // close.
  if (!keeps) return std::unexpected(Error::validation_failed({describe(keeps.error())}));
  return *keeps;
}

std::expected<PackingSolverCertificateResult, PackingSolverPolygonError> finish_packingsolver_layout(
    const PreparedIrregularProject& prepared, std::vector<IrregularSheetLayout> sheets,
    std::uint64_t snapped_coordinate_count, std::uint64_t maximum_snap_delta_microunits) {
  const IrregularNestingProject& project = prepared.project();
  // Metrics are computed from sheets before the vector is moved into the result below.
  auto metrics = compute_irregular_metrics(prepared, sheets);
  if (!metrics) return std::unexpected(Error::validation_failed({describe(metrics.error())}));
  PackingSolverCertificateResult out;
  IrregularSolveResult& result = out.result;
  result.schema_version = project.schema_version;
  result.problem_family = ProblemFamily::Sheet2d;
  result.geometry_mode = GeometryMode::Irregular;
  result.geometry_version = 1;
  result.project_id = project.id;
  result.decoder = "packingsolver_irregular";
  result.sheets = std::move(sheets);
  result.unplaced_part_ids = {};
  result.metrics = *metrics;
  // The validator receives the result itself, so the sheets and metrics have to be in place before
  // this call.
  result.validation = validate_irregular_result(prepared, result);
  if (!result.validation.valid) return std::unexpected(Error::validation_failed(result.validation.errors));
  out.snapped_coordinate_count = snapped_coordinate_count;
  out.maximum_snap_delta_microunits = maximum_snap_delta_microunits;
  return out;
}

// The prepared project has to live until the end, since the reading state and the search both hold
// references into it. Nothing partial is returned: the first failing step or sheet gives its error
// for the whole certificate.
std::expected<PackingSolverCertificateResult, PackingSolverPolygonError> read_packingsolver_certificate(
    const IrregularNestingProject& project, const nlohmann::json& certificate) {
  if (auto subset = check_packingsolver_subset(project); !subset) return std::unexpected(subset.error());
  auto prepared = prepare_irregular_project(project);
  if (!prepared) return std::unexpected(Error::unsupported_subset(describe(prepared.error())));

  // Both counter vectors need one entry per part type and stock type, because read_item and
  // read_bins index them with ids checked only against the project's sizes.
  ReadState state{*prepared, std::vector<std::uint32_t>(project.parts.size(), 1),
                  std::vector<std::uint32_t>(project.stock.size(), 0), 0, 0};
  auto sheets = read_bins(state, certificate);
  if (!sheets) return std::unexpected(sheets.error());

  // The deadline is taken after reading, so time spent on parsing the bins does not count against
  // the snapping allowance.
  SnapSearch search{prepared->project(), snap_deadline(), 0};
  std::uint64_t maximum_delta = 0;
  for (ReadSheet& sheet : *sheets) {
    auto delta = snap_sheet(search, prepared->geometry(), sheet);
    if (!delta) return std::unexpected(delta.error());
    // The largest displacement over all sheets is reported, not a total.
    maximum_delta = std::max(maximum_delta, *delta);
  }
  std::vector<IrregularSheetLayout> layouts;
  layouts.reserve(sheets->size());
  // The order is kept, so each layout's sheet_index still equals its position in the vector.
  for (ReadSheet& sheet : *sheets) layouts.push_back(std::move(sheet.layout));
  return finish_packingsolver_layout(*prepared, std::move(layouts), state.snapped_coordinates, maximum_delta);
}

}  // namespace nesting
