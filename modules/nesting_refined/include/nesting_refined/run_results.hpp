// Copies of the engine's records for the two rectangle problems (the layout
// search and the sheet search): lists of scored entries (the engine's
// candidate records), run records (its batch candidates), and the first run
// record whose state has not been seen yet. States are copied with the
// problem's own clone_state, so a sheet search copy shares the layout and
// prices of its source; everything else is copied by value. Include this
// header only where those engine records are handled.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "refined_engine/batch_candidate.hpp"

namespace nesting::rect_refined {

// A new list of the same length and order.
template <refined::RefinedProblem P>
std::vector<refined::CandidateRecord<P>> clone_run_states(const P& p,
                                                          const std::vector<refined::CandidateRecord<P>>& entries) {
  std::vector<refined::CandidateRecord<P>> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(refined::clone_record(p, e));
  return out;
}

// Owned copies of the referenced entries, in order; the reference list is released.
template <refined::RefinedProblem P>
std::vector<refined::CandidateRecord<P>> collect_run_results(const P& p,
                                                             std::vector<const refined::CandidateRecord<P>*> refs) {
  std::vector<refined::CandidateRecord<P>> out;
  out.reserve(refs.size());
  for (const auto* r : refs)
    if (r) out.push_back(refined::clone_record(p, *r));
  refs.clear();
  refs.shrink_to_fit();
  return out;
}

// A copy of one run record: every field by value, the state by clone_state.
template <refined::RefinedProblem P>
refined::BatchCandidate<P> clone_run_record(const P& p, const refined::BatchCandidate<P>& record) {
  return refined::clone_batch_candidate(p, record);
}

// Advances `it` one record at a time and returns a copy of the first record
// whose state fingerprint is not in `seen`; `it` is left just after it, so a
// further call continues from there. Nothing when every record is seen.
template <refined::RefinedProblem P, class It>
std::optional<refined::BatchCandidate<P>> dedup_run_results(const P& p, It& it, It end,
                                                            const std::unordered_set<std::uint64_t, refined::KeyHash>& seen) {
  while (it != end) {
    const refined::BatchCandidate<P>& record = *it;
    ++it;
    if (seen.contains(p.fingerprint(record.candidate.state))) continue;
    return clone_run_record(p, record);
  }
  return std::nullopt;
}

}  // namespace nesting::rect_refined
