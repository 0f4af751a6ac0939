// Keys of the operator statistics: the producer kind of a candidate
// (OperatorKind), the main loop's operator slot (SearchPhase) and the step
// class of a step size. Indexes take part only where the kind carries one,
// so keys are normalised on construction and compare as plain pairs.
#pragma once

#include <compare>
#include <optional>
#include <string>

#include "refined_engine/types.hpp"

namespace nesting::refined {

enum class OperatorTag : u16 { Seed = 0, Guided = 1, Local = 2, Random = 3, Kick = 4, Exact = 5, Adapter = 6 };

struct OperatorKind {
  u16 tag = 0;
  u16 index = 0;  // kept 0 unless tag is Adapter

  static constexpr OperatorKind make(OperatorTag t, u16 idx = 0) {
    return OperatorKind{static_cast<u16>(t), t == OperatorTag::Adapter ? idx : u16{0}};
  }
  static constexpr OperatorKind seed() { return make(OperatorTag::Seed); }
  static constexpr OperatorKind guided() { return make(OperatorTag::Guided); }
  static constexpr OperatorKind local() { return make(OperatorTag::Local); }
  static constexpr OperatorKind random() { return make(OperatorTag::Random); }
  static constexpr OperatorKind kick() { return make(OperatorTag::Kick); }
  static constexpr OperatorKind exact() { return make(OperatorTag::Exact); }
  static constexpr OperatorKind adapter(u16 idx) { return make(OperatorTag::Adapter, idx); }

  friend constexpr auto operator<=>(const OperatorKind&, const OperatorKind&) = default;
};


inline constexpr u16 kNoPhaseTag = 0xFFFF;
inline constexpr u16 kIndexedRepairIndex = 59303;

// Operator slot of the main loop: 0 polish, 1 perturbation, 2 repair,
// 3 recombination, 4 path relinking, 5 repair with an index.
struct SearchPhase {
  u16 tag = 0;
  u16 index = 0;  // kept 0 unless tag is 5

  static constexpr SearchPhase make(u16 t, u16 idx = 0) { return SearchPhase{t, t == 5 ? idx : u16{0}}; }
  friend constexpr auto operator<=>(const SearchPhase&, const SearchPhase&) = default;
};

// Step class of a step size: 0 for 0-1, 1 for 2-3, 2 for 4-7, 3 for 8 and more.
constexpr u8 step_class(u64 step_size) {
  if (step_size <= 1) return 0;
  if (step_size <= 3) return 1;
  if (step_size <= 7) return 2;
  return 3;
}

struct PhaseClassKey {
  SearchPhase phase;
  u8 step_class = 0;
  friend constexpr auto operator<=>(const PhaseClassKey&, const PhaseClassKey&) = default;
};

struct SignaturePair {
  u64 parent = 0;
  u64 partner = 0;
  friend constexpr auto operator<=>(const SignaturePair&, const SignaturePair&) = default;
};

// The operator keys of a candidate packed in one word: producer tag bits
// 0-15, producer index 16-31, phase tag 32-47 (0xFFFF when absent), phase
// index 48-63.
constexpr u64 operator_keys_word(OperatorKind producer, std::optional<SearchPhase> phase) {
  const u64 ptag = phase ? phase->tag : kNoPhaseTag;
  const u64 pidx = phase ? phase->index : 0;
  return static_cast<u64>(producer.tag) | (static_cast<u64>(producer.index) << 16) | (ptag << 32) | (pidx << 48);
}

}  // namespace nesting::refined
