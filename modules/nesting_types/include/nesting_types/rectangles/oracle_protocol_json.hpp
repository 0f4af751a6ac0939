// JSON forms of the oracle exchange: the request is written as compact text
// in its fixed key order (the project as the rectangle project document,
// absent optional values as null); the response is read from text in object
// or array form with the reader's messages ("missing field `{}`",
// "invalid length {}, expected {}", "recursion limit exceeded", ...).
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "nesting_types/json/collections.hpp"
#include "nesting_types/json/codec.hpp"
#include "nesting_types/json/document.hpp"
#include "nesting_types/json/record.hpp"
#include "nesting_types/rectangles/optimality_json.hpp"
#include "nesting_types/rectangles/oracle_protocol.hpp"

namespace nesting::json {

template <>
struct JsonRecord<ExternalFixedPlacement> {
  using P = ExternalFixedPlacement;
  static constexpr std::string_view descriptor = "struct ExternalFixedPlacement";
  static constexpr auto fields = std::tuple{
      required<Str>("part_id", &P::part_id), required<U64>("x", &P::x),
      required<U64>("y", &P::y),             required<U64>("width", &P::width),
      required<U64>("height", &P::height),
  };
};

template <>
struct JsonRecord<ExternalFixedSheet> {
  using S = ExternalFixedSheet;
  static constexpr std::string_view descriptor = "struct ExternalFixedSheet";
  static constexpr auto fields = std::tuple{
      required<Usize>("sheet_index", &S::sheet_index),
      required<Str>("stock_type_id", &S::stock_type_id),
      required<U64>("width", &S::width),
      required<U64>("height", &S::height),
      required<Vec<Str>>("part_ids", &S::part_ids),
      required<Vec<Record<ExternalFixedPlacement>>>("placements", &S::placements),
  };
};

template <>
struct JsonRecord<ExternalPreferredPosition> {
  using P = ExternalPreferredPosition;
  static constexpr std::string_view descriptor = "struct ExternalPreferredPosition";
  static constexpr auto fields = std::tuple{
      required<Usize>("sheet_index", &P::sheet_index),
      required<U64>("x", &P::x),
      required<U64>("y", &P::y),
  };
};

template <>
struct JsonRecord<ExternalProgramCandidate> {
  using C = ExternalProgramCandidate;
  static constexpr std::string_view descriptor = "struct ExternalProgramCandidate";
  static constexpr auto fields = std::tuple{
      required<Vec<Str>>("order_part_ids", &C::order_part_ids),
      defaulted<Vec<Str>>("rotated_part_ids", &C::rotated_part_ids),
      defaulted<NameMap<Usize>>("preferred_sheet_by_part", &C::preferred_sheet_by_part),
      defaulted<NameMap<Record<ExternalPreferredPosition>>>("preferred_position_by_part",
                                                            &C::preferred_position_by_part),
  };
};

template <>
struct JsonRecord<ExternalResidualResponse> {
  using R = ExternalResidualResponse;
  static constexpr std::string_view descriptor = "struct ExternalResidualResponse";
  static constexpr auto fields = std::tuple{
      defaulted<Vec<Record<ExternalProgramCandidate>>>("candidates", &R::candidates),
      optional_trailing<Record<ExternalProof>>("proof", &R::proof),
  };
};

}  // namespace nesting::json

namespace nesting {

// Compact UTF-8 JSON: protocol, kind, project, current_order_part_ids,
// rotated_part_ids, residual_part_ids, fixed_sheets, candidate_limit.
std::string write_oracle_request(const ExternalOracleRequest& request);

// One response value; only whitespace may follow it.
[[nodiscard]] JsonResult<ExternalResidualResponse> parse_oracle_response(std::string_view text);

}  // namespace nesting

// Compiled once, in oracle_protocol_json.cpp; users of this header only link to them.
namespace nesting::json {
extern template struct Record<ExternalFixedPlacement>;
extern template struct Record<ExternalFixedSheet>;
extern template struct Record<ExternalPreferredPosition>;
extern template struct Record<ExternalProgramCandidate>;
extern template struct Record<ExternalResidualResponse>;
}  // namespace nesting::json
