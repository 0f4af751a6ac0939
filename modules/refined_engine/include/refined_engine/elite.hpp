// The elite archive of a worker: a bounded set of the best records offered
// to it, kept spread over the problem's objective space by mapping each
// elite-key component onto eight levels between the observed bounds. It
// gives a diversity-first order of its members and picks far partners for
// recombination and path relinking.
#pragma once

#include <algorithm>
#include <optional>
#include <map>
#include <span>
#include <unordered_set>
#include <vector>

#include "refined_engine/operator_budget.hpp"
#include "refined_engine/problem.hpp"

namespace nesting::refined {

struct EliteBounds {
  u64 dims = 0;
  std::vector<i64> min;
  std::vector<i64> max;
};

// The problem's elite key of one member, taken when the member entered the
// archive, so that ranking the archive again does not ask the problem for
// the keys of states it already holds. It belongs to the member at the same
// position while `known` is set and the fingerprints agree; otherwise the
// key is asked of the problem again.
struct EliteKeyMemo {
  u64 fingerprint = 0;
  std::vector<i64> key;
  bool known = false;
};

template <RefinedProblem P>
struct EliteArchive {
  std::optional<EliteBounds> bounds;
  std::vector<CandidateRecord<P>> members;
  u64 capacity = 0;  // 0 switches the archive off
  u64 occupied_cells = 0;
  std::vector<EliteKeyMemo> keys;  // beside `members`, same order
};

template <RefinedProblem P>
EliteArchive<P> new_elite_archive(u64 capacity) {
  EliteArchive<P> a;
  a.capacity = capacity;
  a.members.reserve(std::min<u64>(capacity, 1024));
  return a;
}

// Widens the archive's bounds by an elite key (an empty key changes nothing).
void elite_bounds_take(std::optional<EliteBounds>& bounds, const std::vector<i64>& key);

// Level 0..7 of component i of an elite key between the bounds (0 when the
// bounds of the component coincide).
u64 elite_level(const EliteBounds& b, std::size_t i, i64 value);

// The cell of an elite key: each component mapped to a level 0..7 between
// the bounds; none without bounds or with a key of another dimension.
std::optional<std::vector<u64>> elite_cell_of(const std::optional<EliteBounds>& bounds,
                                                     const std::vector<i64>& key);

namespace detail {

// Whether the kept key of member i is the member's own.
template <RefinedProblem P>
bool elite_key_current(const EliteArchive<P>& a, std::size_t i) {
  return i < a.keys.size() && a.keys[i].known && a.keys[i].fingerprint == a.members[i].fingerprint;
}

// Brings the kept keys in line with the members, asking the problem only
// for members whose key is not kept.
template <RefinedProblem P>
void sync_elite_keys(EliteArchive<P>& a, const P& p) {
  a.keys.resize(a.members.size());
  for (std::size_t i = 0; i < a.members.size(); ++i)
    if (!elite_key_current(a, i))
      a.keys[i] = EliteKeyMemo{a.members[i].fingerprint, p.elite_key(a.members[i].state), true};
}

// The cell of member i, from its kept key when that is current.
template <RefinedProblem P>
std::optional<std::vector<u64>> member_cell(const EliteArchive<P>& a, const P& p, std::size_t i) {
  if (!a.bounds) return std::nullopt;
  if (elite_key_current(a, i)) return elite_cell_of(a.bounds, a.keys[i].key);
  return elite_cell_of(a.bounds, p.elite_key(a.members[i].state));
}

// Numbers the distinct cells of elite keys in order of first appearance.
// Cells of up to 21 components (three bits per level) are packed into one
// word and looked up in a sorted vector, so that no cell is allocated;
// wider ones are kept in a map.
class EliteCellIndex {
 public:
  struct Entry {
    std::size_t id = 0;
    bool fresh = false;
  };
  explicit EliteCellIndex(const std::optional<EliteBounds>& bounds) : bounds_(bounds) {}
  // The number of the key's cell and whether it was met first now; none
  // when the key has no cell.
  std::optional<Entry> add(const std::vector<i64>& key) {
    if (!bounds_ || key.size() != bounds_->dims) return std::nullopt;
    if (key.size() > 21) {
      auto [it, fresh] = wide_.try_emplace(*elite_cell_of(bounds_, key), count_);
      if (fresh) ++count_;
      return Entry{it->second, fresh};
    }
    u64 code = 0;
    for (std::size_t i = 0; i < key.size(); ++i) code = (code << 3) | elite_level(*bounds_, i, key[i]);
    auto it = std::lower_bound(packed_.begin(), packed_.end(), std::pair<u64, std::size_t>{code, 0},
                               [](const auto& x, const auto& y) { return x.first < y.first; });
    if (it != packed_.end() && it->first == code) return Entry{it->second, false};
    packed_.insert(it, {code, count_});
    return Entry{count_++, true};
  }
  std::size_t size() const { return count_; }

 private:
  const std::optional<EliteBounds>& bounds_;
  std::vector<std::pair<u64, std::size_t>> packed_;
  std::map<std::vector<u64>, std::size_t> wide_;
  std::size_t count_ = 0;
};

// The elite key of member i: the kept one when it is current, else asked of
// the problem into `scratch`.
template <RefinedProblem P>
const std::vector<i64>& member_elite_key(const EliteArchive<P>& a, const P& p, std::size_t i,
                                         std::vector<i64>& scratch) {
  if (elite_key_current(a, i)) return a.keys[i].key;
  scratch = p.elite_key(a.members[i].state);
  return scratch;
}

// Adds a record with its elite key to the archive's members and bounds.
template <RefinedProblem P>
void elite_append(EliteArchive<P>& a, const P& p, CandidateRecord<P>&& r) {
  std::vector<i64> key = p.elite_key(r.state);
  elite_bounds_take(a.bounds, key);
  a.keys.resize(a.members.size());
  a.keys.push_back(EliteKeyMemo{r.fingerprint, std::move(key), true});
  a.members.push_back(std::move(r));
}

}  // namespace detail

// The record's cell key: each component mapped to a level 0..7.
template <RefinedProblem P>
std::optional<std::vector<u64>> elite_entry_key(const EliteArchive<P>& a, const P& p, const CandidateRecord<P>& r) {
  if (!a.bounds) return std::nullopt;
  return elite_cell_of(a.bounds, p.elite_key(r.state));
}

// Level distance of two cells (both present, of the same size).
u64 elite_cells_apart(const std::vector<u64>& x, const std::vector<u64>& y);

template <RefinedProblem P>
std::optional<u64> elite_cell_distance(const EliteArchive<P>& a, const P& p, const CandidateRecord<P>& x,
                                       const CandidateRecord<P>& y) {
  const auto kx = elite_entry_key(a, p, x);
  const auto ky = elite_entry_key(a, p, y);
  if (!kx || !ky) return std::nullopt;
  return elite_cells_apart(*kx, *ky);
}

template <RefinedProblem P>
void update_elite_archive(EliteArchive<P>& a, const P& p) {
  std::vector<CandidateRecord<P>>& m = a.members;
  detail::sync_elite_keys(a, p);
  // Rank; records equal by the record order go by signature, then
  // fingerprint. Positions are sorted, not the records themselves; the
  // stable sort keeps the order of equal records as before.
  std::vector<std::size_t> order(m.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
    const CandidateRecord<P>& x = m[i];
    const CandidateRecord<P>& y = m[j];
    if (auto c = compare_records(p, x, y); c != 0) return c < 0;
    if (x.signature != y.signature) return x.signature < y.signature;
    return x.fingerprint < y.fingerprint;
  });
  std::vector<std::size_t> ranked;  // member positions, first of each fingerprint
  ranked.reserve(m.size());
  {
    std::vector<u64> seen;  // sorted; the archive is small
    seen.reserve(m.size());
    for (std::size_t i : order) {
      auto it = std::lower_bound(seen.begin(), seen.end(), m[i].fingerprint);
      if (it != seen.end() && *it == m[i].fingerprint) continue;
      seen.insert(it, m[i].fingerprint);
      ranked.push_back(i);
    }
  }
  const u64 cap = a.capacity;
  std::vector<bool> keep(ranked.size(), false);
  u64 kept = 0;
  // Ranked entries have distinct fingerprints, so an entry is taken at most once.
  auto take = [&](std::size_t i) {
    if (kept >= cap || keep[i]) return;
    keep[i] = true;
    ++kept;
  };
  std::vector<std::optional<std::size_t>> cells;  // cell numbers of the ranked entries
  detail::EliteCellIndex index(a.bounds);
  if (!a.bounds) {
    std::unordered_set<u64, KeyHash> sigs;
    for (std::size_t i = 0; i < ranked.size() && kept < cap; ++i)
      if (sigs.insert(m[ranked[i]].signature).second) take(i);
  } else {
    const u64 q = std::min<u64>(std::max<u64>(cap / 4, 1), cap);
    for (std::size_t i = 0; i < ranked.size() && i < q; ++i) take(i);
    cells.reserve(ranked.size());
    std::vector<std::size_t> representatives;
    for (std::size_t i = 0; i < ranked.size(); ++i) {
      const auto cell = index.add(a.keys[ranked[i]].key);
      cells.push_back(cell ? std::optional<std::size_t>(cell->id) : std::nullopt);
      if (cell && cell->fresh) representatives.push_back(i);
    }
    // Representatives are in rank order already.
    for (std::size_t i : representatives) take(i);
  }
  for (std::size_t i = 0; i < ranked.size() && kept < cap; ++i) take(i);
  std::vector<CandidateRecord<P>> next;
  std::vector<EliteKeyMemo> next_keys;
  next.reserve(std::max<std::size_t>(m.capacity(), static_cast<std::size_t>(kept)));
  next_keys.reserve(static_cast<std::size_t>(kept));
  std::vector<bool> occupied(index.size(), false);
  u64 occupied_count = 0;
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    if (!keep[i]) continue;
    if (a.bounds && cells[i] && !occupied[*cells[i]]) {
      occupied[*cells[i]] = true;
      ++occupied_count;
    }
    next.push_back(std::move(m[ranked[i]]));
    next_keys.push_back(std::move(a.keys[ranked[i]]));
  }
  // Kept records are taken in rank order, so the members are ordered by compare_records.
  m = std::move(next);
  a.keys = std::move(next_keys);
  a.occupied_cells = a.bounds ? occupied_count : 0;
}

template <RefinedProblem P>
void offer_elite(EliteArchive<P>& a, const P& p, CandidateRecord<P>&& r) {
  if (a.capacity == 0) return;
  detail::elite_append(a, p, std::move(r));
  update_elite_archive(a, p);
}

template <RefinedProblem P>
void offer_elite_batch(EliteArchive<P>& a, const P& p, std::span<const CandidateRecord<P>> records) {
  if (a.capacity == 0) return;
  for (const auto& r : records) detail::elite_append(a, p, clone_record(p, r));
  update_elite_archive(a, p);
}

// Member positions: the best member of every occupied cell first, then the rest.
template <RefinedProblem P>
std::vector<std::size_t> diverse_elite_order(const EliteArchive<P>& a, const P& p) {
  std::vector<std::size_t> order;
  order.reserve(a.members.size());
  if (!a.bounds) {
    for (std::size_t i = 0; i < a.members.size(); ++i) order.push_back(i);
    return order;
  }
  std::vector<bool> listed(a.members.size(), false);
  detail::EliteCellIndex met(a.bounds);
  std::vector<i64> scratch;
  for (std::size_t i = 0; i < a.members.size(); ++i) {
    const auto cell = met.add(detail::member_elite_key(a, p, i, scratch));
    if (cell && cell->fresh) {
      order.push_back(i);
      listed[i] = true;
    }
  }
  for (std::size_t i = 0; i < a.members.size(); ++i)
    if (!listed[i]) order.push_back(i);
  return order;
}

// Among `candidates` (member positions), the one farthest from `current`,
// ties by pair score, scanning from random % n.
template <RefinedProblem P>
std::optional<std::size_t> choose_elite_partner(const P& p, const EliteArchive<P>& a, const CandidateRecord<P>& current,
                                                u64 random, const std::vector<std::size_t>& candidates,
                                                const OperatorBudget& budget) {
  const u64 n = candidates.size();
  if (n == 0) return std::nullopt;
  // The current record's cell is the same for every candidate.
  const std::optional<std::vector<u64>> current_cell = elite_entry_key(a, p, current);
  auto measure = [&](std::size_t idx) {
    const CandidateRecord<P>& c = a.members[idx];
    u64 d = 0;
    if (current_cell)
      if (const auto cell = detail::member_cell(a, p, idx)) d = elite_cells_apart(*cell, *current_cell);
    auto it = budget.phase_stats.pair_stats.find(SignaturePair{current.signature, c.signature});
    const i64 score = it == budget.phase_stats.pair_stats.end() ? 16 : outcome_score(it->second);
    return std::pair<u64, i64>{d, score};
  };
  const u64 start = random % n;
  std::size_t best = candidates[start];
  auto [best_d, best_s] = measure(best);
  for (u64 i = 1; i < n; ++i) {
    const std::size_t idx = candidates[(start + i) % n];
    const auto [d, s] = measure(idx);
    if (d > best_d || (d == best_d && s > best_s)) {
      best = idx;
      best_d = d;
      best_s = s;
    }
  }
  return best;
}

template <RefinedProblem P>
std::optional<std::size_t> pick_elite_partner(const P& p, const EliteArchive<P>& a, const CandidateRecord<P>& current,
                                              u64 random, const OperatorBudget& budget) {
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < a.members.size(); ++i)
    if (a.members[i].fingerprint != current.fingerprint && a.members[i].signature != current.signature)
      candidates.push_back(i);
  if (candidates.empty())
    for (std::size_t i = 0; i < a.members.size(); ++i)
      if (a.members[i].fingerprint != current.fingerprint) candidates.push_back(i);
  return choose_elite_partner(p, a, current, random, candidates, budget);
}

}  // namespace nesting::refined
