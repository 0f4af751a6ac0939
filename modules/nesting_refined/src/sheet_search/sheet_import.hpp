// Sheet import: whole sheets copied from one sheet search state into
// another. The single operation underneath, rebuild_around_sheet, puts a
// given sheet into a state unchanged (relabelled with the state's own part
// identities), takes off the sheets that held those parts, and lets the sheet
// fill place what is left over. Two engine hooks use it: the improvement
// walks a better guide state and imports, one after the other, each guide
// sheet that the current state lacks; the recombination imports, each into a
// fresh copy of one parent, the sheets of the other parent that the first
// lacks, the largest first. Both hand their states back as run records and
// change nothing shared but the problem's counters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sheet_search/sheet_search_problem.hpp"
#include "refined_engine/operator_keys.hpp"

namespace nesting::rect_refined {

// Signatures of sheets that a rebuild must not take off.
using ExcludedSignatures = std::set<std::uint64_t>;

// Origin codes of the run records made here.
inline constexpr std::uint16_t kImportImprovementOrigin = 4;
inline constexpr std::uint16_t kImportRecombinationOrigin = 3;

// The state with `sheet` (a sheet of another state) put in unchanged, the
// sheets that held its parts taken off and their other parts placed again by
// the sheet fill; none when the sheet is empty, its part types cannot be
// covered by sheets outside `excluded`, or no fill succeeds.
std::optional<SheetSearchState> rebuild_around_sheet(const SheetSearchProblem& problem, const SheetSearchState& state,
                                                     const SheetLayout& sheet, const ExcludedSignatures& excluded);

// One step over `sheets` from `cursor`: the index of the next sheet whose
// signature is not excluded and which holds at least one of `ids`; `cursor`
// is left just after it (at the end when there is none).
std::optional<std::size_t> next_overlapping_sheet(const std::vector<SheetLayout>& sheets, std::size_t& cursor,
                                                  const ExcludedSignatures& excluded,
                                                  const std::set<std::string>& ids);

// What the engine hands the two import hooks: the parent's identity words
// (its fingerprint, its signature and the signature of the other state), how
// many records the call may add (for the recombination: how many imports it
// may try), the most imports one improvement chains (also the width value of
// the records), and the parent's objective.
struct SheetImportParams {
  std::uint64_t fingerprint = 0;
  std::uint64_t signature = 0;
  std::uint64_t partner_signature = 0;
  std::uint64_t candidate_allowance = 0;
  std::uint64_t import_limit = 0;
  LayoutObjective objective;
};

// One run record of an import hook: the new state with what the engine
// books about where it came from.
struct SheetImportRecord {
  std::uint64_t parent_fingerprint = 0;
  std::uint64_t parent_signature = 0;
  std::uint64_t partner_signature = 0;
  LayoutObjective parent_objective;
  LayoutObjective objective;  // the new state's
  std::uint64_t width = 0;    // the import limit
  refined::OperatorKind op = refined::OperatorKind::adapter(0);
  std::uint16_t origin = 0;   // kImportImprovementOrigin or kImportRecombinationOrigin
  SheetSearchState state;
};

// Imports, one after the other, the guide's sheets that `state` lacks,
// each rebuild starting from the previous result, and appends one record per
// result; at most `candidate_allowance` records and `import_limit` imports.
void sheet_search_improve(const SheetSearchProblem& problem, const SheetSearchState& state,
                          const SheetSearchState& guide, const SheetImportParams& params,
                          std::vector<SheetImportRecord>& out);

// Imports into `a` each sheet of `b` that `a` lacks (largest used area
// first, B's order on equal area), every try from the unchanged `a`, and
// appends one record per result; at most `candidate_allowance` tries.
void sheet_search_recombine(const SheetSearchProblem& problem, const SheetSearchState& a, const SheetSearchState& b,
                            const SheetImportParams& params, std::vector<SheetImportRecord>& out);

}  // namespace nesting::rect_refined
