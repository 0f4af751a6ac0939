// The elite archive of a worker: a bounded set of the best records offered
// to it, kept spread over the problem's objective space by mapping each
// elite-key component onto eight levels between the observed bounds. It
// gives a diversity-first order of its members and picks far partners for
// recombination and path relinking.
#pragma once

#include <algorithm>
#include <optional>
#include <set>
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

template <RefinedProblem P>
struct EliteArchive {
  std::optional<EliteBounds> bounds;
  std::vector<CandidateRecord<P>> members;
  u64 capacity = 0;  // 0 switches the archive off
  u64 occupied_cells = 0;
};

template <RefinedProblem P>
EliteArchive<P> new_elite_archive(u64 capacity) {
  EliteArchive<P> a;
  a.capacity = capacity;
  a.members.reserve(std::min<u64>(capacity, 1024));
  return a;
}

template <RefinedProblem P>
void elite_objective_bounds(EliteArchive<P>& a, const P& p, const CandidateRecord<P>& r) {
  const std::vector<i64> key = p.elite_key(r.state);
  if (key.empty()) return;
  if (!a.bounds) {
    a.bounds = EliteBounds{key.size(), key, key};
    return;
  }
  if (key.size() != a.bounds->dims) return;
  for (std::size_t i = 0; i < key.size(); ++i) {
    a.bounds->min[i] = std::min(a.bounds->min[i], key[i]);
    a.bounds->max[i] = std::max(a.bounds->max[i], key[i]);
  }
}

// The record's cell key: each component mapped to a level 0..7.
template <RefinedProblem P>
std::optional<std::vector<u64>> elite_entry_key(const EliteArchive<P>& a, const P& p, const CandidateRecord<P>& r) {
  if (!a.bounds) return std::nullopt;
  const std::vector<i64> key = p.elite_key(r.state);
  if (key.size() != a.bounds->dims) return std::nullopt;
  std::vector<u64> levels(key.size());
  for (std::size_t i = 0; i < key.size(); ++i) {
    const i128 lo = a.bounds->min[i];
    const i128 hi = a.bounds->max[i];
    if (hi == lo) continue;
    const i128 level = (static_cast<i128>(key[i]) - lo) * 7 / (hi - lo);
    levels[i] = static_cast<u64>(std::clamp<i128>(level, 0, 7));
  }
  return levels;
}

template <RefinedProblem P>
std::optional<u64> elite_cell_distance(const EliteArchive<P>& a, const P& p, const CandidateRecord<P>& x,
                                       const CandidateRecord<P>& y) {
  const auto kx = elite_entry_key(a, p, x);
  const auto ky = elite_entry_key(a, p, y);
  if (!kx || !ky) return std::nullopt;
  u64 d = 0;
  for (std::size_t i = 0; i < kx->size(); ++i) d += (*kx)[i] > (*ky)[i] ? (*kx)[i] - (*ky)[i] : (*ky)[i] - (*kx)[i];
  return d;
}

template <RefinedProblem P>
void update_elite_archive(EliteArchive<P>& a, const P& p) {
  std::vector<CandidateRecord<P>>& m = a.members;
  // Rank; records equal by the record order go by signature, then fingerprint.
  std::stable_sort(m.begin(), m.end(), [&](const CandidateRecord<P>& x, const CandidateRecord<P>& y) {
    if (auto c = compare_records(p, x, y); c != 0) return c < 0;
    if (x.signature != y.signature) return x.signature < y.signature;
    return x.fingerprint < y.fingerprint;
  });
  std::vector<CandidateRecord<P>> ranked;
  ranked.reserve(m.size());
  {
    std::unordered_set<u64, KeyHash> seen;
    for (auto& r : m)
      if (seen.insert(r.fingerprint).second) ranked.push_back(std::move(r));
  }
  const u64 cap = a.capacity;
  std::vector<bool> keep(ranked.size(), false);
  std::unordered_set<u64, KeyHash> kept_fps;
  u64 kept = 0;
  auto take = [&](std::size_t i) {
    if (kept >= cap || keep[i] || kept_fps.count(ranked[i].fingerprint)) return;
    keep[i] = true;
    kept_fps.insert(ranked[i].fingerprint);
    ++kept;
  };
  std::vector<std::optional<std::vector<u64>>> cells;
  if (!a.bounds) {
    std::unordered_set<u64, KeyHash> sigs;
    for (std::size_t i = 0; i < ranked.size() && kept < cap; ++i)
      if (sigs.insert(ranked[i].signature).second) take(i);
  } else {
    const u64 q = std::min<u64>(std::max<u64>(cap / 4, 1), cap);
    for (std::size_t i = 0; i < ranked.size() && i < q; ++i) take(i);
    cells.reserve(ranked.size());
    std::set<std::vector<u64>> met;
    std::vector<std::size_t> representatives;
    for (std::size_t i = 0; i < ranked.size(); ++i) {
      cells.push_back(elite_entry_key(a, p, ranked[i]));
      if (cells.back() && met.insert(*cells.back()).second) representatives.push_back(i);
    }
    // Representatives are in rank order already.
    for (std::size_t i : representatives) take(i);
  }
  for (std::size_t i = 0; i < ranked.size() && kept < cap; ++i) take(i);
  m.clear();
  std::set<std::vector<u64>> occupied;
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    if (!keep[i]) continue;
    if (a.bounds && cells[i]) occupied.insert(*cells[i]);
    m.push_back(std::move(ranked[i]));
  }
  // Kept records are taken in rank order, so `m` is ordered by compare_records.
  a.occupied_cells = a.bounds ? occupied.size() : 0;
}

template <RefinedProblem P>
void offer_elite(EliteArchive<P>& a, const P& p, CandidateRecord<P>&& r) {
  if (a.capacity == 0) return;
  elite_objective_bounds(a, p, r);
  a.members.push_back(std::move(r));
  update_elite_archive(a, p);
}

template <RefinedProblem P>
void offer_elite_batch(EliteArchive<P>& a, const P& p, std::span<const CandidateRecord<P>> records) {
  if (a.capacity == 0) return;
  for (const auto& r : records) {
    CandidateRecord<P> copy = clone_record(p, r);
    elite_objective_bounds(a, p, copy);
    a.members.push_back(std::move(copy));
  }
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
  std::set<std::vector<u64>> met;
  for (std::size_t i = 0; i < a.members.size(); ++i) {
    const auto cell = elite_entry_key(a, p, a.members[i]);
    if (cell && met.insert(*cell).second) {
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
  auto measure = [&](std::size_t idx) {
    const CandidateRecord<P>& c = a.members[idx];
    const u64 d = elite_cell_distance(a, p, c, current).value_or(0);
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
