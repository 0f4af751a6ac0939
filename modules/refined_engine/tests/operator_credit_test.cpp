// The two crediting routines of the operator statistics, run side by side
// over one table of provenances: what counts an operator use, an origin
// (with the argument only for origin 5), an outcome class, a label and an
// improvement depth.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "refined_engine/operator_budget.hpp"

namespace nesting::refined {
namespace {

// One row of the table, checked against both routines. The expected keys are compared as whole
// lists, so they must stand in the iteration order of the maps, with a key that is hit twice
// listed once.
struct CreditCase {
  const char* name;
  std::vector<ProvenanceKeys> provenances;  // credited in order into one fresh budget
  std::vector<SearchPhase> origins;         // keys expected in the origin maps
  std::vector<PhaseClassKey> classes;       // keys expected in the (origin, outcome class) maps
  // Has the same type as label_counts, comparator included, because the two maps are compared
  // directly.
  std::map<std::string, u64, std::less<>> labels;
  // An empty value means that no band row may be counted at all.
  std::optional<u8> scheduled_depth;  // band row counted by credit_scheduled_operator
  std::optional<u8> outcome_depth;    // band row counted by credit_operator_outcome
};

// The producer must match the operator that the test looks up later. The default outcome of 0
// falls into class 0, so cases that are not about classes can leave it out.
ProvenanceKeys credit_input(std::optional<SearchPhase> origin, u64 outcome = 0) {
  ProvenanceKeys p;
  p.producer = OperatorKind::adapter(211);
  p.phase_key = origin;
  p.step_size = outcome;
  return p;
}

// Takes the provenance by value and returns the changed copy, so calls can be nested inside the
// table. The first marker is the admitted band and the second the reference band.
ProvenanceKeys with_markers(ProvenanceKeys p, std::optional<u8> first, std::optional<u8> second, bool flag,
                            bool result) {
  p.admitted_band = first;
  p.reference_band = second;
  p.armed = flag;
  p.has_reference_objective = result;
  return p;
}

ProvenanceKeys with_label(ProvenanceKeys p, const char* label) {
  p.label = label;
  return p;
}

// Origin 3 is the one whose labels are counted. Origin 2 serves as the plain case and shows that a
// label beside it is ignored.
const SearchPhase kRebuild = SearchPhase::make(2);
const SearchPhase kRecombine = SearchPhase::make(3);

// The depth cases pin down two different rules. Scheduling needs the flag and reads only the first
// marker. Crediting needs the flag or a result and prefers the second marker, falling back to the
// first. With markers 1 and 3 and the flag set, scheduling counts row 1 and crediting row 3.
std::vector<CreditCase> credit_cases() {
  // In the last two places of a row, empty braces mean the same as std::nullopt. The step sizes 1,
  // 2, 7 and 8 sit on the edges of the classes: 2 opens class 1, 7 is still class 2 and 8 is class
  // 3.
  return {
      {"no origin counts only the use", {credit_input(std::nullopt, 9)}, {}, {}, {}, std::nullopt, std::nullopt},
      {"outcome 1 is class 0", {credit_input(kRebuild, 1)}, {kRebuild}, {{kRebuild, 0}}, {}, {}, {}},
      {"outcome 2 is class 1", {credit_input(kRebuild, 2)}, {kRebuild}, {{kRebuild, 1}}, {}, {}, {}},
      {"outcome 7 is class 2", {credit_input(kRebuild, 7)}, {kRebuild}, {{kRebuild, 2}}, {}, {}, {}},
      {"outcome 8 is class 3", {credit_input(kRebuild, 8)}, {kRebuild}, {{kRebuild, 3}}, {}, {}, {}},
      {"origin 5 keeps its argument",
       {credit_input(SearchPhase::make(5, 1)), credit_input(SearchPhase::make(5, 2))},
       {SearchPhase::make(5, 1), SearchPhase::make(5, 2)},
       {{SearchPhase::make(5, 1), 0}, {SearchPhase::make(5, 2), 0}},
       {},
       {},
       {}},
      {"origin 4 drops its argument",
       {credit_input(SearchPhase::make(4, 1)), credit_input(SearchPhase::make(4, 2))},
       {SearchPhase::make(4)},
       {{SearchPhase::make(4), 0}},
       {},
       {},
       {}},
      {"origin 3 without a label", {credit_input(kRecombine)}, {kRecombine}, {{kRecombine, 0}}, {}, {}, {}},
      {"origin 3 with a label",
       {with_label(credit_input(kRecombine), "pair"), with_label(credit_input(kRecombine), "pair")},
       {kRecombine},
       {{kRecombine, 0}},
       {{"pair", 2}},
       {},
       {}},
      {"a label beside another origin", {with_label(credit_input(kRebuild), "pair")}, {kRebuild}, {{kRebuild, 0}}, {},
       {}, {}},
      {"depth 9 is the fifth counter",
       {with_markers(credit_input(std::nullopt), 9, 9, true, false)}, {}, {}, {}, 4, 4},
      {"both markers: the first scheduled, the second credited",
       {with_markers(credit_input(std::nullopt), 1, 3, true, false)}, {}, {}, {}, 1, 3},
      {"a result without the flag credits the first marker",
       {with_markers(credit_input(std::nullopt), 2, std::nullopt, false, true)}, {}, {}, {}, std::nullopt, 2},
      {"the second marker alone is no scheduled improvement",
       {with_markers(credit_input(std::nullopt), std::nullopt, 3, true, false)}, {}, {}, {}, std::nullopt, 3},
      {"markers without flag or result are no improvement",
       {with_markers(credit_input(std::nullopt), 1, 3, false, false)}, {}, {}, {}, std::nullopt, std::nullopt},
      {"the flag without a marker is no improvement",
       {with_markers(credit_input(std::nullopt), std::nullopt, std::nullopt, true, true)}, {}, {}, {}, std::nullopt,
       std::nullopt},
  };
}

template <class Rows>
std::vector<typename Rows::key_type> keys_of(const Rows& rows) {
  std::vector<typename Rows::key_type> keys;
  // Keys are collected in iteration order and not sorted, so the result is comparable only with
  // lists written in that order.
  for (const auto& [k, row] : rows) keys.push_back(k);
  return keys;
}

TEST(OperatorCredit, BothRoutinesOverTheCaseTable) {
  enum class Routine { Scheduled, Outcome };
  for (const CreditCase& c : credit_cases()) {
    for (const Routine routine : {Routine::Scheduled, Routine::Outcome}) {
      const bool scheduled = routine == Routine::Scheduled;
      SCOPED_TRACE(std::string(c.name) + (scheduled ? " (scheduled)" : " (outcome)"));
      // Each pairing of case and routine starts from a new budget, so counts from one cannot leak
      // into the next. The provenances within a case share it, which is how two uses of one key
      // add up.
      OperatorBudget b = new_operator_budget(16);
      for (const ProvenanceKeys& p : c.provenances) {
        if (scheduled)
          credit_scheduled_operator(b, p);
        else
          credit_operator_outcome(b, p);
      }
      // Selects the column that the routine under test has to fill, so that the same checks serve
      // both.
      auto count = [&](const auto& row) { return scheduled ? row.scheduled : row.credited; };
      const u64 uses = c.provenances.size();
      const OperatorKind op = OperatorKind::adapter(211);
      // Looking up a missing kind inserts a row of zeros, which then fails the comparison with the
      // number of uses.
      EXPECT_EQ(count(b.kind_stats.kind_totals[op]), uses);
      EXPECT_EQ(count(b.kind_stats.kind_recent[op]), uses);

      // The const reference rules out inserting lookups, so the key lists below show just what the
      // routines created. An unwanted extra row fails as surely as a missing one.
      const PhaseStatistics& s = b.phase_stats;
      EXPECT_EQ(keys_of(s.phase_totals), c.origins);
      EXPECT_EQ(keys_of(s.phase_recent), c.origins);
      EXPECT_EQ(keys_of(s.phase_class_totals), c.classes);
      EXPECT_EQ(keys_of(s.phase_class_recent), c.classes);
      u64 origin_counts = 0;
      for (const auto& [k, row] : s.phase_totals) origin_counts += count(row);
      // Summing over the rows covers both ways of storing two uses: origin 5 keeps two keys with 1
      // each, origin 4 one key with 2, and both give 2. Without an origin there are no rows and
      // the sum is 0.
      EXPECT_EQ(origin_counts, c.origins.empty() ? 0 : uses);
      EXPECT_EQ(s.label_counts, c.labels);

      const std::optional<u8> depth = scheduled ? c.scheduled_depth : c.outcome_depth;
      // All five rows are checked, so a count in a wrong row is noticed too. An empty depth
      // compares unequal to each index, which makes the expected count 0 throughout.
      for (u8 i = 0; i < 5; ++i) {
        const u64 expected = depth == i ? 1 : 0;
        // The index is an 8-bit type and would be printed as a character without the conversion to
        // int.
        EXPECT_EQ(count(b.bands[i]), expected) << "depth counter " << int(i);
      }
    }
  }
}

}  // namespace
}  // namespace nesting::refined
