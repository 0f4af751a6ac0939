// Fingerprints, signatures, elite keys, learning contexts and move keys of
// layout states.
#include "layout/identity.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <string>
#include <tuple>
#include <type_traits>

#include "nesting_common/checked.hpp"
#include "layout/evaluation.hpp"
#include "layout/hashing.hpp"
#include "layout/sheet_encoding.hpp"

namespace nesting::rect_refined {
namespace {

// Starting value of the prefix fold, so even a layout with no sheets gives a non-zero running
// value before the sheet count and decoder are mixed in.
constexpr std::uint64_t kPrefixSeed = 0x517cc1b727220a95ULL;
constexpr std::uint64_t kI64Cap = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// The test for 64 is needed because shifting a 64-bit value by its full width is undefined. For k
// = 8, 0x1234 becomes 0x34.
constexpr std::uint64_t low_bits(std::uint64_t v, unsigned k) { return k >= 64 ? v : v & ((std::uint64_t{1} << k) - 1); }
// Puts a tag in bits 56 to 63. Tags must stay at or below 0xFF, since higher bits are shifted out.
constexpr std::uint64_t top_byte(std::uint64_t t) { return t << 56; }

// The signature of a part index; 0 for an index outside the part list.
std::uint64_t sig(const LayoutProblem& problem, std::uint64_t part) {
  // Callers can pass indices unchecked. All indices past the end share the value 0, so they cannot
  // be told apart in a key.
  const auto& parts = problem.parts();
  return part < parts.size() ? part_signature(parts[part]) : 0;
}

}  // namespace

std::uint64_t part_signature(const PartInstance& part) {
  std::uint64_t h = fnv1a_bytes(kFnvOffsetBasis, part.part_type_id);
  // Width and height get different rotations, so a part and its turned twin do not cancel into the
  // same value. The instance id stays out, which is what lets identical parts share a signature.
  h = h ^ rotl64(part.width, 13) ^ rotl64(part.height, 31);
  if (part.material_id) h = fnv1a_bytes(h, *part.material_id);
  return h;
}

std::uint64_t quantise_measure(std::uint64_t measure) {
  if (measure == 0) return 0;
  // Zero has to return before this line: countl_zero would give 64 and the subtraction would wrap.
  // For 1000 the highest bit is e = 9, shift is 2 and m is 250, giving 9 * 256 + 250 = 2554. The
  // values 1000 to 1003 all land there, while measures below 256 have shift 0 and stay exact.
  const unsigned e = 63u - static_cast<unsigned>(std::countl_zero(measure));
  const unsigned shift = e > 7 ? e - 7 : 0;
  const std::uint64_t m = (measure >> shift) & 0xFF;
  return (static_cast<std::uint64_t>(e) << 8) | m;
}

std::uint64_t part_pair_signature(const std::vector<PartInstance>& parts, std::uint64_t i, std::uint64_t j,
                                  std::uint64_t flag, std::uint64_t measure) {
  const std::uint64_t a = i < parts.size() ? part_signature(parts[i]) : 0;
  const std::uint64_t b = j < parts.size() ? part_signature(parts[j]) : 0;
  // Sorting the two signatures makes (i, j) and (j, i) equal. The unequal rotations below keep two
  // identical parts from cancelling each other out in the XOR.
  const std::uint64_t lo = std::min(a, b);
  const std::uint64_t hi = std::max(a, b);
  std::uint64_t r = (flag << 53) ^ rotl64(lo, 11) ^ rotl64(hi, 37);
  if (measure != 0) r ^= rotl64(quantise_measure(measure), 47);
  return r;
}

std::uint64_t layout_problem_fingerprint(const LayoutState& state) {
  // A physical layout takes precedence: order, rotations, directives and decoder then have no
  // influence on the fingerprint, so two genomes carrying the same encoded sheets match.
  if (state.physical_layout) {
    SipHasher13 h;
    encode_sheets(h, *state.physical_layout);
    return h.finish();
  }
  std::uint64_t h = kFnvOffsetBasis;
  for (std::size_t i = 0; i < state.order.size(); ++i) h = fnv_word(h, rotl64(state.order[i], i % 63));
  // Index and rotation bit share one word: entry 3 folds in 7 when rotated and 6 when not. Any
  // non-zero rotation counts as 1.
  for (std::size_t i = 0; i < state.rotations.size(); ++i)
    h = fnv_word(h, 2 * static_cast<std::uint64_t>(i) + (state.rotations[i] != 0 ? 1 : 0));
  for (std::size_t i = 0; i < state.stock_order.size(); ++i) h = fnv_word(h, rotl64(state.stock_order[i], i % 63));
  for (std::size_t i = 0; i < state.directives.size(); ++i)
    h = fnv_word(h, rotl64(directive_code(state.directives[i]), i % 63));
  return h ^ (static_cast<std::uint64_t>(state.decoder) << 47);
}

std::uint64_t layout_problem_prefix_signature(const LayoutProblem& problem, const LayoutState& state,
                                              std::uint64_t n) {
  // A request for 0 sheets is treated as 1, so the signature reflects at least the first sheet or
  // order entry if there is one.
  const std::uint64_t count = std::max<std::uint64_t>(n, 1);
  const LayoutEvaluation evaluation = layout_problem_evaluate(problem, state);
  std::uint64_t t = kPrefixSeed;
  if (evaluation.layout) {
    const auto& sheets = evaluation.layout->sheets;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count, sheets.size()));
    for (std::size_t k = 0; k < take; ++k) {
      const SheetLayout& sheet = sheets[k];
      std::vector<std::uint64_t> signatures;
      std::uint64_t placed = 0;
      using Tuple = std::tuple<const std::string*, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t>;
      // The tuples point at the type ids instead of copying the strings. The pointers stay valid
      // because evaluation holds the layout for the whole loop.
      std::vector<Tuple> tuples;
      for (const Placement& p : sheet.placements) {
        // A placement whose instance id the problem does not know adds no signature, but still
        // counts in the area and in the tuples.
        if (auto index = problem.part_index(p.part_instance_id)) signatures.push_back(sig(problem, *index));
        placed = saturating_add(placed, saturating_mul(p.width, p.height));
        tuples.emplace_back(&p.part_type_id, p.x, p.y, p.width, p.height);
      }
      std::sort(signatures.begin(), signatures.end());
      // The comparison reads the strings behind the pointers. Ordering by address would make the
      // signature vary between runs. Together with the sort above it removes the influence of
      // placement order within the sheet.
      std::sort(tuples.begin(), tuples.end(), [](const Tuple& a, const Tuple& b) {
        return std::tie(*std::get<0>(a), std::get<1>(a), std::get<2>(a), std::get<3>(a), std::get<4>(a)) <
               std::tie(*std::get<0>(b), std::get<1>(b), std::get<2>(b), std::get<3>(b), std::get<4>(b));
      });
      // Fill is measured in fortieths, or steps of 2.5 percent: 15000 placed on a 100 by 200 sheet
      // gives 600000 / 20000 = 30. The lower limit of 1 avoids division by zero for a sheet
      // without area.
      const std::uint64_t fill =
          saturating_mul(40, placed) / std::max<std::uint64_t>(saturating_mul(sheet.width, sheet.height), 1);
      std::uint64_t s = rotl64(sheet.width, 13) ^ rotl64(sheet.height, 31) ^ fill;
      for (std::uint64_t g : signatures) s = rotl64(s, 9) ^ g;
      // The type id only decides the order of the tuples here; position and size are what enter
      // the value.
      for (const Tuple& u : tuples)
        s = rotl64(s, 7) ^ rotl64(std::get<1>(u), 3) ^ rotl64(std::get<2>(u), 19) ^ rotl64(std::get<3>(u), 31) ^
            rotl64(std::get<4>(u), 47);
      // Rotating the running value before each sheet makes the order of sheets count.
      t = s ^ rotl64(t, 11);
    }
    // This is the full sheet count, not the number taken, so layouts that agree on their first
    // sheets but differ in length get different values.
    t ^= rotl64(sheets.size(), 41);
  } else {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count, state.order.size()));
    for (std::size_t i = 0; i < take; ++i) t = sig(problem, state.order[i]) ^ rotl64(t, 7);
    // The complement sets the order-based value apart from one built from sheets.
    t = ~t;
  }
  return t ^ (static_cast<std::uint64_t>(state.decoder) << 53);
}

void layout_problem_elite_key(const LayoutProblem& problem, const LayoutState& state,
                              std::vector<std::uint64_t>& key) {
  const LayoutEvaluation evaluation = layout_problem_evaluate(problem, state);
  // The key receives either all five values or none, and earlier contents are kept, so callers
  // must not assume a fixed length.
  if (!evaluation.layout) return;
  const SolveMetrics& m = evaluation.layout->metrics;
  const ReusableWasteMetrics waste = cached_reusable_waste_metrics(problem, *evaluation.layout);
  key.push_back(m.used_sheet_count);
  // Whole percent: 873456 ppm becomes 87, so small differences in utilisation share a key.
  key.push_back(m.utilization_ppm / 10000);
  // Costs and offcut sizes are capped at the largest signed 64-bit value, so they still fit a
  // signed integer.
  key.push_back(std::min(m.material_cost_micros, kI64Cap));
  key.push_back(std::min(waste.largest_reusable_rect_width, kI64Cap));
  key.push_back(std::min(waste.largest_reusable_rect_height, kI64Cap));
}

void layout_problem_learning_context(const LayoutProblem& problem, const LayoutState& state,
                                     std::vector<std::uint64_t>& features) {
  const auto analysis = layout_analysis_of(problem, state);
  if (analysis) {
    for (const PartContact& c : analysis->contacts) {
      const std::uint64_t pair =
          part_pair_signature(problem.parts(), c.first_index, c.second_index, static_cast<std::uint64_t>(c.kind), c.gap);
      // Keeping 60 bits and setting bit 61 puts the top byte between 0x20 and 0x2F. The gap was
      // quantised in the pair signature, so nearly equal gaps can yield the same feature.
      features.push_back(low_bits(pair, 60) | (std::uint64_t{1} << 61));
    }
    for (const SheetAnalysis& sheet : analysis->sheets) {
      // Utilisation is grouped in steps of 2.5 percent: 873456 ppm gives 34, times 512 is 17408.
      // Sorting the signatures below makes the feature independent of the order of parts in the
      // sheet.
      std::uint64_t s = (sheet.utilization_ppm / 25000) * 512 ^ top_byte(0x21);
      std::vector<std::uint64_t> signatures;
      for (std::size_t part : sheet.part_instances) signatures.push_back(sig(problem, part));
      std::sort(signatures.begin(), signatures.end());
      for (std::uint64_t g : signatures) s = rotl64(s, 5) ^ g;
      features.push_back(s);
    }
  } else {
    // Without an analysis, neighbours in the order stand in for contacts. Unlike contact features
    // these are directed: A before B differs from B before A. Writing i + 1 < size avoids the wrap
    // that size - 1 would cause on an empty order.
    for (std::size_t i = 0; i + 1 < state.order.size(); ++i)
      features.push_back((low_bits(sig(problem, state.order[i]), 28) << 28) |
                         low_bits(sig(problem, state.order[i + 1]), 28) | (std::uint64_t{1} << 61));
  }
  for (std::size_t i = 0; i < state.rotations.size(); ++i)
    if (state.rotations[i] != 0) features.push_back(static_cast<std::uint64_t>(i) | top_byte(0x30));
  features.push_back(static_cast<std::uint64_t>(state.decoder) + top_byte(0x38));
  // Stock order 2, 5 packs as 2 * 2^20 + 5 = 2097157 under its tag. The two entries stay separate
  // as long as the second is below 2^20.
  for (std::size_t i = 0; i + 1 < state.stock_order.size(); ++i)
    features.push_back((state.stock_order[i] << 20) | state.stock_order[i + 1] | top_byte(0x3C));
  for (std::size_t j = 0; j < state.directives.size(); ++j) {
    // Directives are indexed by part, and empty ones add nothing, so a state without directives
    // gets no features from this loop.
    if (state.directives[j].kind == DirectiveKind::None) continue;
    features.push_back((low_bits(sig(problem, j), 56) ^ rotl64(directive_code(state.directives[j]), 17)) |
                       top_byte(0x3D));
  }
}

std::uint64_t layout_problem_candidate_key(const LayoutProblem& problem, const NeighbourhoodCandidate& c) {
  const std::uint64_t s = sig(problem, c.part);
  // Adding 1 keeps the top four bits non-zero even for the kind whose value is 0.
  const std::uint64_t kind_bits = (static_cast<std::uint64_t>(c.kind) + 1) << 60;
  switch (c.kind) {
    case CandidateKind::ContactPair:
      // The low 60 bits and the kind bits do not overlap, so this addition equals an OR. Contact
      // and cut alignment keys for the same pair therefore differ only by kind.
      return low_bits(part_pair_signature(problem.parts(), c.part, c.target, c.flag, 0), 60) + kind_bits;
    case CandidateKind::GapFit:
      return (((static_cast<std::uint64_t>(c.measure_a) << 32) | (static_cast<std::uint64_t>(c.measure_b) << 16) |
               c.flag) ^
              low_bits(s, 52)) |
             kind_bits;
    case CandidateKind::SheetEjection:
      return low_bits(s, 60) | kind_bits;
    case CandidateKind::CutAlignment:
      return low_bits(part_pair_signature(problem.parts(), c.part, c.target, c.flag, 0), 60) | kind_bits;
    case CandidateKind::StockChoice: {
      const auto& stock = problem.project().stock;
      std::uint64_t k = low_bits(s, 48);
      // Stock is identified by size and cost rather than index, so interchangeable stock types
      // share a key. A target past the end leaves only the part and the kind.
      if (c.target < stock.size()) {
        const StockSheetType& st = stock[c.target];
        k ^= rotl64(st.width, 19) ^ rotl64(st.height, 37) ^ rotl64(st.cost_micros, 7);
      }
      return k | kind_bits;
    }
    case CandidateKind::Fallback:
      return (low_bits(s, 56) ^ ((static_cast<std::uint64_t>(c.flag) + 1) << 52)) | kind_bits;
  }
  return kind_bits;
}

std::optional<std::uint64_t> layout_problem_sequence_move_key(const LayoutProblem& problem, const SequenceMove& move) {
  return std::visit(
      [&](const auto& m) -> std::optional<std::uint64_t> {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, seq::Swap> || std::is_same_v<T, seq::Relocate> ||
                      std::is_same_v<T, seq::RelocateBlock> || std::is_same_v<T, seq::Reverse>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, seq::ToggleRotation>) {
          // The part index itself is used here, not its signature, so two identical parts have
          // separate keys for this move.
          return m.part | top_byte(0x60);
        } else if constexpr (std::is_same_v<T, seq::ChangeDecoder>) {
          return static_cast<std::uint64_t>(m.decoder) | top_byte(0x78);
        } else if constexpr (std::is_same_v<T, seq::SwapStockPreference>) {
          return m.right | (m.left << 28) | top_byte(0x7C);
        } else if constexpr (std::is_same_v<T, seq::PlaceAdjacent>) {
          // Different rotations keep the roles apart: placing A beside B is not the same key as
          // placing B beside A. AlignCut below goes through the pair signature and ignores that
          // order.
          return rotl64(sig(problem, m.part), 9) ^ rotl64(sig(problem, m.partner), 31) ^
                 (static_cast<std::uint64_t>(m.side) + top_byte(0x81));
        } else if constexpr (std::is_same_v<T, seq::TargetGap>) {
          return sig(problem, m.part) ^ top_byte(0x82) ^ (static_cast<std::uint64_t>(m.rotated) << 47);
        } else if constexpr (std::is_same_v<T, seq::EjectFromSheet>) {
          return sig(problem, m.part) ^ top_byte(0x83);
        } else if constexpr (std::is_same_v<T, seq::AlignCut>) {
          return part_pair_signature(problem.parts(), m.part, m.partner, static_cast<std::uint64_t>(m.axis), 0) ^
                 top_byte(0x84);
        } else if constexpr (std::is_same_v<T, seq::RelocateContactBlock>) {
          return rotl64(sig(problem, m.anchor), 11) ^ rotl64(sig(problem, m.partner), 37) ^ top_byte(0x85);
        } else if constexpr (std::is_same_v<T, seq::EjectionChain>) {
          return rotl64(sig(problem, m.first), 13) ^ rotl64(sig(problem, m.second), 41) ^ top_byte(0x86);
        } else if constexpr (std::is_same_v<T, seq::ClearDirective>) {
          return sig(problem, m.part) ^ top_byte(0x87);
        } else {
          // A new move type added to the variant fails to compile here until it is given a key of
          // its own.
          static_assert(std::is_same_v<T, seq::Geometry>);
          return std::visit(
              [&](const auto& g) -> std::uint64_t {
                using G = std::decay_t<decltype(g)>;
                if constexpr (std::is_same_v<G, plan::Compact>) {
                  // Only the axis and the tag enter, so all compacting moves along one axis share
                  // a key, whichever sheets they touch. The next three plans follow the same
                  // pattern.
                  return g.axis + top_byte(0x91);
                } else if constexpr (std::is_same_v<G, plan::FreeStrip>) {
                  return g.axis + top_byte(0x92);
                } else if constexpr (std::is_same_v<G, plan::Repack>) {
                  return g.axis + top_byte(0x93);
                } else if constexpr (std::is_same_v<G, plan::Evacuate>) {
                  return g.axis + top_byte(0x94);
                } else if constexpr (std::is_same_v<G, plan::Insert>) {
                  return rotl64(sig(problem, g.part), 7) ^ (g.axis + top_byte(0x95));
                } else {
                  static_assert(std::is_same_v<G, plan::Rebuild>);
                  // A rebuild is identified by its suffix and its choice alone; no part signature
                  // is involved.
                  return rotl64(g.suffix, 8) ^ rotl64(g.choice.beam_width, 24) ^ g.choice.axis ^
                         (static_cast<std::uint64_t>(g.choice.patterns) << 16) ^
                         (static_cast<std::uint64_t>(g.choice.reduce_sheets) << 32) ^ top_byte(0x96);
                }
              },
              m.plan);
        }
      },
      move);
}

}  // namespace nesting::rect_refined
