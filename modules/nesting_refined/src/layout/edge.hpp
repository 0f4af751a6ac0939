// Edge alignment candidates and guided moves of the layout search. Hints are
// read from the analysis of a decoded layout (a part that fits a gap, a
// part to eject from a weak sheet, two touching parts that could share a
// cut, a smaller stock type for a sheet's opener, parts of the weakest sheet
// or beside elongated gaps), merged, ranked and trimmed to a kind-balanced
// short list; each hint becomes one to three concrete sequence moves, of
// which a small, varied selection is kept after dropping moves that are
// invalid or would change nothing on the current state.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "nesting_core/analysis.hpp"
#include "layout/layout_problem.hpp"
#include "layout/moves.hpp"

namespace nesting::rect_refined {

enum class EdgeKind : std::uint8_t {
  Contact = 0,
  GapFit = 1,
  Ejection = 2,
  CutAlignment = 3,
  SmallerStock = 4,
  Promote = 5,
};

// One hint. flag: the contact axis (Contact, CutAlignment), rotated 0/1
// (GapFit) or the promotion reason 0 weak sheet, 1 sheet opener, 2 beside an
// elongated gap (Promote). a: the part (first part of a pair). b: the second
// part, the gap's sheet (GapFit), the weak sheet (Ejection) or the stock
// type index (SmallerStock). c: the gap id (GapFit) or target sheet
// (Ejection). Unused fields are 0.
struct EdgeCandidate {
  EdgeKind kind = EdgeKind::Contact;
  std::uint8_t flag = 0;
  std::uint16_t width_code = 0;
  std::uint16_t height_code = 0;
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::uint64_t c = 0;
  std::int64_t score = 0;
  bool operator==(const EdgeCandidate&) const = default;
};

// The order of magnitude and the top eight bits of a size in 16 bits:
// 0 for 0, else (e << 8) | min(v >> max(e - 7, 0), 255) with e the highest set bit.
std::uint16_t size_code(std::uint64_t v);

// Candidates by identity (every field but the score), with their best score.
using EdgeCandidateMap =
    std::map<std::tuple<std::uint8_t, std::uint8_t, std::uint16_t, std::uint16_t, std::uint64_t, std::uint64_t,
                        std::uint64_t>,
             std::int64_t>;

// Inserts the candidate with `score`, or raises the score of an equal one to the larger.
void merge_edge_candidate(EdgeCandidateMap& map, const EdgeCandidate& candidate, std::int64_t score);

// At most `limit` distinct candidates, best first, at most 8 GapFit, 8
// Ejection and 4 of every other kind.
std::vector<EdgeCandidate> edge_alignment_candidates(const LayoutProblem& problem, const LayoutAnalysis& analysis,
                                                     std::size_t limit);

// The neighbourhood record of a candidate: same kind number and flag, the
// gap size codes as measures, a as part, the second index (the partner, the
// gap's sheet, the target sheet or the stock type) as target, the score as
// weight. A Promote becomes a Fallback candidate with its reason.
NeighbourhoodCandidate to_neighbourhood_candidate(const EdgeCandidate& candidate);

// The candidate a neighbourhood record stands for, completed from the
// analysis: a GapFit's gap is the first insertion position of the part on
// that sheet with that rotation whose gap has the recorded size codes; an
// Ejection's weak sheet is the part's current sheet. None when the record
// no longer matches the analysis.
std::optional<EdgeCandidate> from_neighbourhood_candidate(const NeighbourhoodCandidate& candidate,
                                                          const LayoutAnalysis& analysis);

// Move classes, in the first byte of a guided MoveCandidate's source.
enum class MoveClass : std::uint8_t {
  GapTarget = 0,
  Ejection = 1,
  Adjacency = 2,
  ContactBlock = 3,
  StockPreference = 4,
  Rotation = 5,
  Relocation = 6,
};

std::uint8_t move_class_of(const MoveCandidate& candidate);

// Zero to three moves for one candidate, each with its base priority and class.
std::vector<MoveCandidate> moves_from_edge_candidate(const LayoutState& state, const EdgeCandidate& candidate,
                                                     const LayoutAnalysis& analysis,
                                                     const std::vector<PartInstance>& parts);

struct GuidedSelection {
  std::vector<MoveCandidate> selected;  // in selection order
  std::uint64_t examined = 0;
  std::uint64_t rejected = 0;
};

// Drops repeated moves and moves that are invalid or change nothing on the
// state, ranks the rest (priority descending, then the FNV-1a hash of the
// move's text), takes the best of each class (classes 1, 0, 2, ..., 6), then
// fills up to `limit` within the class quotas.
GuidedSelection select_guided_moves(const LayoutState& state, const LayoutAnalysis& analysis,
                                    std::vector<MoveCandidate> candidates, std::size_t limit);

}  // namespace nesting::rect_refined
