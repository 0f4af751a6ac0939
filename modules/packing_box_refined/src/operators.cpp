// Box moves, their generators and the focus list (see operators.hpp).
#include "operators.hpp"

#include <algorithm>
#include <unordered_set>

#include "packing_box/geometry.hpp"
#include "canonical.hpp"

namespace nesting {
namespace {

// Proposes single changes to a packing program and applies them. An operator call first gets the
// focus list, which puts the copies most worth moving in front, then uses a cursor kept per
// canonical program and operator to pick the next move, so repeated calls step through the
// choices. Applying a move works on a copy and replaces the program only if its canonical form
// differs. Cursors and focus lists are shared state under one mutex, which must not be held while
// calling a function that locks it again.
constexpr std::array<std::uint8_t, 6> kRuleCycle{9, 3, 10, 4, 11, 5};

// Returns the order's length when the value is absent, which is no valid position.
std::uint64_t position_of(const std::vector<std::uint64_t>& order, std::uint64_t value) {
  return static_cast<std::uint64_t>(std::find(order.begin(), order.end(), value) - order.begin());
}

const BoxItem& copy_item(const BoxRefinedProblem& problem, std::uint64_t copy) {
  return problem.project().items[problem.copy_item_types()[copy]];
}

// Lists the moves of one operator in a fixed order, since the cursor is an index into this list.
// With three copies in both the order and the focus list, operator 1 gives 6 relocations and 2
// neighbour swaps, and operator 4 gives 6 relocations times 3 rules, or 18. An unknown index gives
// an empty list.
std::vector<BoxMove> full_neighbourhood(BoxRefinedProblem& problem, const BoxProgram& program, std::uint16_t index,
                                        const std::vector<std::uint64_t>& focus) {
  std::vector<BoxMove> moves;
  const std::vector<std::uint64_t>& order = program.copy_order;
  const std::uint64_t len = order.size();
  switch (index) {
    case 1:
    case 4:
      for (std::uint64_t c : focus) {
        const std::uint64_t j = position_of(order, c);
        for (std::uint64_t k = 0; k < len; ++k) {
          if (k == j) continue;
          if (index == 1) {
            moves.push_back({BoxMoveTag::Relocate, 0, 0, c, k});
          } else {
            for (std::uint8_t r : {3, 4, 5}) moves.push_back({BoxMoveTag::Relocate, 1, r, c, k});
          }
        }
      }
      if (index == 1 && len >= 2) {
        for (std::uint64_t p = 0; p + 1 < len; ++p) moves.push_back({BoxMoveTag::SwapCopies, 0, 0, order[p], order[p + 1]});
      }
      break;
    case 2:
      for (std::uint64_t c : focus) {
        if (c >= problem.copy_count()) continue;
        const BoxItem& item = copy_item(problem, c);
        std::vector<Dimensions> seen;
        for (std::uint64_t k = 0; k < item.orientations.size(); ++k) {
          const Dimensions d = oriented_size(item.dimensions, item.orientations[k]);
          // Orientations that give the same extents are offered once, so a cube yields only its
          // first. The current choice may still be listed; applying it is then refused.
          if (std::find(seen.begin(), seen.end(), d) != seen.end()) continue;
          seen.push_back(d);
          moves.push_back({BoxMoveTag::SetOrientation, 0, 0, c, k});
        }
      }
      break;
    case 3:
      for (std::uint8_t v = 0; v < 12; ++v) {
        if (v != program.placement_rule) moves.push_back({BoxMoveTag::SetRule, v, 0, 0, 0});
      }
      break;
    case 5:
      for (std::size_t i = 0; i < program.container_order.size(); ++i) {
        for (std::size_t j = i + 1; j < program.container_order.size(); ++j) {
          moves.push_back({BoxMoveTag::SwapContainers, 0, 0, program.container_order[i], program.container_order[j]});
        }
      }
      break;
    default: break;
  }
  return moves;
}

// The operator cursors and focus lists the calling thread uses: its worker's
// own, or the problem's when it serves no worker; sized to the units the
// owner may spend.
struct OperatorMemory {
  // Guards both maps. The members are references, so the account or problem behind them must
  // outlive this object.
  std::mutex& mutex;
  std::unordered_map<std::pair<BoxProgram, std::uint16_t>, std::uint64_t, BoxProgramOperatorHash>& cursors;
  std::unordered_map<BoxProgram, std::vector<std::uint64_t>, BoxProgramHash>& focus;
  std::uint64_t cap;
};

// The account's lock covers only the reading of its limit and is released on return, so callers
// must lock the returned mutex before touching the maps. Calling this with that mutex already held
// would lock it twice.
OperatorMemory operator_memory(BoxRefinedProblem& problem) {
  if (BoxWorkerAccount* account = active_box_account(problem)) {
    std::lock_guard lock(account->mutex);
    return {account->mutex, account->operator_cursors, account->focus_memo, std::max<std::uint64_t>(account->limit, 1)};
  }
  return {problem.operator_cursors_mutex, problem.operator_cursors, problem.focus_memo, problem.evaluation_limit.load()};
}

// Computes one move from the cursor instead of building the whole neighbourhood. The remainder by
// the focus length picks the copy and the quotient picks the variation, so each copy gets its turn
// before the next variation starts. With 100 focus copies, cursor 205 means focus entry 5 and
// variation 2.
std::vector<BoxMove> large_order_move(BoxRefinedProblem& problem, const BoxProgram& program, std::uint16_t index) {
  // Has to come before the lock below, because focus_copies takes the same mutex.
  const std::vector<std::uint64_t> focus = focus_copies(problem, program);
  const std::uint64_t len = focus.size();
  if (len == 0) return {};
  const std::pair<BoxProgram, std::uint16_t> key{canonicalize_box_program(problem.project().items, program), index};
  const OperatorMemory memory = operator_memory(problem);
  std::lock_guard lock(memory.mutex);
  // A full cursor map is emptied before a new key enters, which restarts the cursors of all
  // programs in it. This must precede the reference taken on the next line, which clearing would
  // invalidate.
  if (memory.cursors.size() >= saturating_mul(5, memory.cap) && !memory.cursors.contains(key)) memory.cursors.clear();
  std::uint64_t& cursor = memory.cursors[key];
  for (int attempt = 0; attempt < 12; ++attempt) {
    const std::uint64_t v = cursor;
    // Advances before the checks, so a skipped combination is not tried again on the next attempt
    // or call.
    cursor = saturating_add(cursor, 1);
    const std::uint64_t c = focus[v % len];
    const std::uint64_t q = v / len;
    if (c >= problem.copy_count()) continue;
    if (index == 2) {
      const std::uint64_t n = copy_item(problem, c).orientations.size();
      if (n < 2) continue;
      // The step lies between 1 and n - 1, so the result is never the stored choice: choice 4 of 6
      // with q = 2 gives (4 + 1 + 2) % 6 = 1.
      return {{BoxMoveTag::SetOrientation, 0, 0, c, (program.orientation_choices[c] + 1 + (q % (n - 1))) % n}};
    }
    const std::uint64_t i = position_of(program.copy_order, c);
    const std::uint64_t target = relocation_targets(i, program.copy_order.size())[q % 7];
    if (target == i) continue;
    const bool with_rule = index == 4;
    // The rule changes only after all seven targets were used: q from 0 to 6 gives rule 9, and q =
    // 7 gives rule 3.
    const std::uint8_t rule = with_rule ? kRuleCycle[(q / 7) % 6] : 0;
    return {{BoxMoveTag::Relocate, static_cast<std::uint8_t>(with_rule), rule, c, target}};
  }
  return {};
}

}  // namespace

// For i = 0 and n = 100 the targets are 0, 25, 50, 75, 99, 0 and 1. Entries can repeat or equal i,
// so the caller has to skip the copy's own position. An empty order gives zeros.
std::array<std::uint64_t, 7> relocation_targets(std::uint64_t i, std::uint64_t n) {
  const std::uint64_t last = n == 0 ? 0 : n - 1;
  return {0, n / 4, n / 2, (3 * n) / 4, last, i == 0 ? 0 : i - 1, std::min(i + 1, last)};
}

std::vector<BoxMove> apply_box_operator(BoxRefinedProblem& problem, const BoxProgram& program,
                                        std::uint16_t operator_index) {
  // Above 64 copies the operators that work on single copies avoid the full list; operators 3 and
  // 5 do not depend on the number of copies and always use it.
  if (problem.copy_count() > 64 && (operator_index == 1 || operator_index == 2 || operator_index == 4)) {
    return large_order_move(problem, program, operator_index);
  }
  const std::vector<std::uint64_t> focus = focus_copies(problem, program);
  std::vector<BoxMove> moves = full_neighbourhood(problem, program, operator_index, focus);
  if (moves.empty()) return {};
  const std::pair<BoxProgram, std::uint16_t> key{canonicalize_box_program(problem.project().items, program),
                                                 operator_index};
  const OperatorMemory memory = operator_memory(problem);
  std::lock_guard lock(memory.mutex);
  auto it = memory.cursors.find(key);
  if (it == memory.cursors.end()) {
    // When the map is full, a new program gets its first move and no cursor, so repeated calls
    // return that same move until there is room.
    if (memory.cursors.size() >= saturating_mul(5, memory.cap)) return {moves.front()};
    it = memory.cursors.emplace(key, 0).first;
  }
  // The remainder makes the cursor start over after the last move.
  const BoxMove chosen = moves[it->second % moves.size()];
  it->second = saturating_add(it->second, 1);
  return {chosen};
}

// Writes the orientations that the decoder picked into the program and switches to the matching
// rule that is three lower, so a later edit starts from the layout as it was decoded. Unplaced
// copies keep their stored choice. If there is no layout the choices stay as they are, but the
// rule still changes.
void freeze_decoded_orientations(BoxRefinedProblem& problem, BoxProgram& program) {
  const std::uint8_t r = program.placement_rule;
  if (r % 6 < 3) return;
  // The decode must run under the old rule, so the rule is replaced only at the end.
  if (const SharedBoxLayout layout = decode_box_program_cached(problem, program)) {
    for (const PackedContainer& container : layout->containers) {
      for (const BoxPlacement& placement : container.placements) {
        const auto id = problem.copy_ids.find(placement.item);
        if (id == problem.copy_ids.end()) {
          record_box_failure(problem, "Packing search met a box copy that the order does not have");
          continue;
        }
        const auto& allowed = copy_item(problem, id->second).orientations;
        const auto k = std::find(allowed.begin(), allowed.end(), placement.orientation);
        if (k == allowed.end()) {
          record_box_failure(problem, "Packing search met an orientation that the box does not allow");
          continue;
        }
        program.orientation_choices[id->second] = static_cast<std::uint64_t>(k - allowed.begin());
      }
    }
  }
  // Rule 10 becomes 10 - 4 + 1 = 7, and rule 5 becomes 5 - 5 + 2 = 2.
  program.placement_rule = static_cast<std::uint8_t>(r - (r % 6) + (r % 3));
}

// Returns false and leaves the program untouched when the move is out of range, names something
// absent or changes nothing. Moves name copies and container types by value, not by position; only
// a relocation's target is a position.
bool apply_move_to_program(BoxRefinedProblem& problem, BoxProgram& program, const BoxMove& move) {
  BoxProgram p = program;
  std::vector<std::uint64_t>& order = p.copy_order;
  switch (move.tag) {
    case BoxMoveTag::SetOrientation: {
      const std::uint64_t c = move.a;
      if (c >= problem.copy_count()) return false;
      const std::uint64_t n = copy_item(problem, c).orientations.size();
      if (n < 2 || move.b >= n) return false;
      freeze_decoded_orientations(problem, p);
      // Compared after freezing, because the decoded orientation can differ from the choice stored
      // before.
      if (p.orientation_choices[c] == move.b) return false;
      p.orientation_choices[c] = move.b;
      break;
    }
    case BoxMoveTag::SwapContainers: {
      if (move.a == move.b) return false;
      auto a = std::find(p.container_order.begin(), p.container_order.end(), move.a);
      if (a == p.container_order.end()) return false;
      auto b = std::find(p.container_order.begin(), p.container_order.end(), move.b);
      if (b == p.container_order.end()) return false;
      std::iter_swap(a, b);
      break;
    }
    case BoxMoveTag::SetRule: {
      const std::uint8_t v = move.first;
      if (v > 11) return false;
      // Freezing is needed only when leaving a rule with remainder 3 or more for one below 3. It
      // also changes the rule, so the requested one is set afterwards.
      if (v % 6 < 3 && p.placement_rule % 6 >= 3) freeze_decoded_orientations(problem, p);
      p.placement_rule = v;
      break;
    }
    case BoxMoveTag::Relocate: {
      if (move.b >= order.size() || (move.first == 1 && move.second > 11)) return false;
      auto c = std::find(order.begin(), order.end(), move.a);
      if (c == order.end()) return false;
      order.erase(c);
      // The target counts positions after the removal: moving A to 2 in A B C D gives B C A D. The
      // check against the full length above keeps the insertion point within the shortened list.
      order.insert(order.begin() + static_cast<std::ptrdiff_t>(move.b), move.a);
      if (move.first == 1) p.placement_rule = move.second;
      break;
    }
    case BoxMoveTag::SwapCopies: {
      if (move.a == move.b) return false;
      auto a = std::find(order.begin(), order.end(), move.a);
      auto b = std::find(order.begin(), order.end(), move.b);
      if (a == order.end() || b == order.end()) return false;
      std::iter_swap(a, b);
      break;
    }
    case BoxMoveTag::NativeRebuild: return false;
  }
  BoxProgram canonical = canonicalize_box_program(problem.project().items, p);
  // Comparing canonical forms lets the caller skip a move that ends in the same program, without
  // spending an evaluation on it.
  if (canonical == program) return false;
  program = std::move(canonical);
  return true;
}

// Larger keys mean boxes closer to the entrance, or higher up when the project has none. An
// unknown copy counts as having no size.
std::array<std::uint64_t, 3> placement_entrance_key(const BoxRefinedProblem& problem, const PackedContainer& container,
                                                    const BoxPlacement& placement) {
  Dimensions d{};
  if (const auto id = problem.copy_ids.find(placement.item); id != problem.copy_ids.end()) {
    d = oriented_size(copy_item(problem, id->second).dimensions, placement.orientation);
  }
  const Dimensions& o = placement.origin;
  const std::uint64_t top = saturating_add(o.z, d.z);
  if (!problem.project().entrance) return {top, saturating_add(o.x, d.x), saturating_add(o.y, d.y)};
  Dimensions size{};
  for (const ContainerType& type : problem.project().containers) {
    if (type.id == container.container_id) size = type.dimensions;
  }
  std::uint64_t first = 0;
  switch (*problem.project().entrance) {
    case EntranceFace::XMax: first = saturating_add(o.x, d.x); break;
    // For an entrance at the low end the distance is measured from the far side: in a container of
    // length 10, a box at x = 2 gets 8 and one at x = 7 gets 3.
    case EntranceFace::XMin: first = saturating_sub(size.x, o.x); break;
    case EntranceFace::YMax: first = saturating_add(o.y, d.y); break;
    case EntranceFace::YMin: first = saturating_sub(size.y, o.y); break;
  }
  return {first, top, saturating_add(o.x, o.y)};
}

// Orders copies by how promising they are to move: unplaced ones first, then those of the last
// container back to the first, closest to the entrance first, then whatever remains of the copy
// order. Without a layout the result is simply the copy order.
std::vector<std::uint64_t> focus_copies(BoxRefinedProblem& problem, const BoxProgram& program) {
  const OperatorMemory memory = operator_memory(problem);
  {
    // The lock is dropped before the decode, so two threads may build the same list.
    std::lock_guard lock(memory.mutex);
    if (const auto it = memory.focus.find(program); it != memory.focus.end()) return it->second;
  }
  std::vector<std::uint64_t> list;
  std::unordered_set<std::uint64_t> listed;
  if (const SharedBoxLayout layout = decode_box_program_cached(problem, program)) {
    for (const ItemRef& ref : layout->unplaced) {
      if (const auto id = problem.copy_ids.find(ref); id != problem.copy_ids.end()) {
        list.push_back(id->second);
        listed.insert(id->second);
      }
    }
    for (auto container = layout->containers.rbegin(); container != layout->containers.rend(); ++container) {
      std::vector<const BoxPlacement*> placements;
      for (const BoxPlacement& p : container->placements) placements.push_back(&p);
      std::stable_sort(placements.begin(), placements.end(), [&](const BoxPlacement* a, const BoxPlacement* b) {
        return placement_entrance_key(problem, *container, *a) > placement_entrance_key(problem, *container, *b);
      });
      for (const BoxPlacement* p : placements) {
        const auto id = problem.copy_ids.find(p->item);
        if (id != problem.copy_ids.end() && listed.insert(id->second).second) list.push_back(id->second);
      }
    }
  }
  for (std::uint64_t c : program.copy_order) {
    if (listed.insert(c).second) list.push_back(c);
  }
  {
    std::lock_guard lock(memory.mutex);
    // At the cap no further lists are stored; they are rebuilt on each call.
    if (memory.focus.size() < memory.cap) memory.focus[program] = list;
  }
  return list;
}

// Appends the orderings of the first n entries that keep those before depth fixed, so a call from
// depth 0 gives n! lists. For 1, 2, 3 they come as 123, 132, 213, 231, 321, 312. The list needs at
// least n entries.
void enumerate_permutations(std::vector<std::uint64_t>& list, std::size_t n, std::size_t depth,
                            std::vector<std::vector<std::uint64_t>>& out) {
  if (depth == n) {
    out.emplace_back(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n));
    return;
  }
  for (std::size_t i = depth; i < n; ++i) {
    std::swap(list[depth], list[i]);
    enumerate_permutations(list, n, depth + 1, out);
    // Undoes the swap, so the next round starts from the same order and the caller gets its list
    // back unchanged.
    std::swap(list[depth], list[i]);
  }
}

}  // namespace nesting
