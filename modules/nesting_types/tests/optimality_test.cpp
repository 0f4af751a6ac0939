// Tests of the optimality certificate and the oracle evidence: exact text,
// round trips, defaults and required positions of both forms, the two
// enumerations and the reader messages.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "docs_test_util.hpp"
#include "nesting_types/rectangles/optimality_json.hpp"

namespace nesting {
namespace {

using doc_test::read_whole;
using doc_test::without_position;

// Writes certificates and lists of oracle evidence as single object entries, compares the text,
// then cuts out the value and reads it back. The writers under test emit a key with its value,
// while the readers take only the value, and the first two helpers bridge that gap. The message
// tests go through a third helper that yields "ok" or the reader's message without its position.
// The largest 64-bit value is used throughout to show that big integers survive exactly.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Opens an object, lets the callback add its key and value, and closes the object again. The
// callback needs this frame because a key with its value is not a JSON document by itself.
template <class F>
std::string write_entry(F&& f) {
  std::string out;
  json::JsonWriter w(out);
  w.begin_object();
  f(w);
  w.end_object();
  return out;
}

// Cuts the value out of a one-entry object by dropping everything up to the first colon and the
// final brace. For {"a":15} the size is 8 and the colon is at 4, so 2 characters from index 5
// remain: 15. It works only if the text has a single entry and no colon in its key.
std::string inner(const std::string& entry) {
  const std::size_t colon = entry.find(':');
  return entry.substr(colon + 1, entry.size() - colon - 2);
}

// Positions are removed, so cases can be put together from pieces without counting columns.
template <class Read>
std::string outcome(std::string_view text, Read&& read) {
  auto r = read_whole(text, read);
  return r ? "ok" : without_position(r.error().message);
}

TEST(OptimalityDoc, CertificateTextAndRoundTrip) {
  NestingOptimalityCertificate c;  // policy 1, nothing certified, bound cost 0
  const std::string text = write_entry([&](json::JsonWriter& w) { serialize_optimality_certificate(w, c); });
  // Zero and false fields are written out too, and the absent evaluation number becomes null, so
  // the keys are the same for every certificate.
  EXPECT_EQ(text,
            R"({"optimality":{"full_objective_certified":false,"policy":"certified_primary_objective",)"
            R"("primary_lower_bound":{"certifiable":false,"required_part_area":0,"material_cost_micros":0,)"
            R"("used_sheet_count":0,"cost_granularity_micros":0},"primary_objective_certified":false,)"
            R"("search_terminated_early":false,"first_certified_adapter_evaluation":null}})");
  EXPECT_EQ(read_whole(inner(text), deserialize_optimality_certificate), c);
  // Each field differs from the default certificate above. The value 18446744073709551615 would be
  // rounded if it passed through a double on the way.
  const NestingOptimalityCertificate full{true, OptimalityPolicy::BudgetOnly,
                                          PrimaryObjectiveLowerBound{true, kMax, 5, kMax, 1}, true, true, kMax};
  const std::string t2 = write_entry([&](json::JsonWriter& w) { serialize_optimality_certificate(w, full); });
  EXPECT_EQ(read_whole(inner(t2), deserialize_optimality_certificate), full);
  // The array of the six values reads like the object.
  EXPECT_EQ(read_whole(R"([true,"budget_only",[true,18446744073709551615,5,18446744073709551615,1],true,true,)"
                       R"(18446744073709551615])",
                       deserialize_optimality_certificate),
            full);
}

TEST(OptimalityDoc, CertificateMessages) {
  // A complete, valid bound, so that a case using it can fail only because of what stands around
  // it.
  const std::string bound = R"({"certifiable":true,"required_part_area":1,"material_cost_micros":2,)"
                            R"("used_sheet_count":3,"cost_granularity_micros":1})";
  // The object form may leave out the first and the last field, but the array form is stricter. An
  // empty array reports length 1, since element 0 has a default and the policy at index 1 does
  // not. Five elements are refused although the sixth may be null. A bad value is reported as soon
  // as it is met, before missing fields are looked for: the unknown policy case lacks other
  // required fields as well.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"policy":"budget_only","primary_lower_bound":)" + bound +
           R"(,"primary_objective_certified":true,"search_terminated_early":false})",
       "ok"},
      {R"({"policy":"budget_only","primary_lower_bound":)" + bound + R"(,"primary_objective_certified":true})",
       "missing field `search_terminated_early`"},
      {R"({"primary_objective_certified":true})", "missing field `policy`"},
      {"[]", "invalid length 1, expected struct NestingOptimalityCertificate with 6 elements"},
      {R"([false,"budget_only",)" + bound + ",true,true]",
       "invalid length 5, expected struct NestingOptimalityCertificate with 6 elements"},
      {R"([false,"budget_only",)" + bound + ",true,true,null]", "ok"},
      {R"({"policy":"certified","primary_lower_bound":)" + bound + "}",
       "unknown variant `certified`, expected `budget_only` or `certified_primary_objective`"},
      {R"({"policy":"budget_only","primary_lower_bound":null})",
       "invalid type: unit value, expected struct PrimaryObjectiveLowerBound"},
      {"null", "invalid type: unit value, expected struct NestingOptimalityCertificate"},
      {R"({"policy":"budget_only","primary_lower_bound":[true,1,2,3]})",
       "invalid length 4, expected struct PrimaryObjectiveLowerBound with 5 elements"},
      {R"({"policy":"budget_only","primary_lower_bound":[true,1,2,-1,0]})",
       "invalid value: integer `-1`, expected usize"},
      {R"({"policy":"budget_only","primary_lower_bound":[true,1,1.5,1,0]})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"policy":"budget_only","policy":"budget_only"})", "duplicate field `policy`"},
      {R"({"policy":1})", "expected value"},
  };
  for (const auto& [text, message] : cases)
    EXPECT_EQ(outcome(text, deserialize_optimality_certificate), message) << text;
  // The policy may also be written as an object with the variant as its key and null as its
  // content.
  EXPECT_EQ(outcome(R"({"certified_primary_objective":null})", deserialize_optimality_policy), "ok");
}

TEST(OptimalityDoc, EvidenceTextAndRoundTrip) {
  // The entries cover a proof without an error, an error without a proof, and empty strings with a
  // proof whose bounds are both absent. The error text ends in a byte that is not valid UTF-8.
  const std::vector<ExternalOracleEvidence> list = {
      {"packingsolver", OracleKind::PackingSolver, 3, 1, ExternalProof{"OPTIMAL", 2, kMax}, std::nullopt},
      {"cp_sat_no_overlap_2d", OracleKind::CpSatNoOverlap2d, 0, 0, std::nullopt, "timeout \"x\"\n\xFF"},
      {"", OracleKind::PackingSolver, kMax, 0, ExternalProof{"", std::nullopt, std::nullopt}, std::nullopt},
  };
  const std::string text =
      write_entry([&](json::JsonWriter& w) { serialize_external_oracle_evidence(w, list); });
  EXPECT_TRUE(text.starts_with(
            R"({"external_oracle_evidence":[{"oracle":"packingsolver","kind":"packing_solver","imported_candidates":3,)"
            R"("rejected_candidates":1,"proof":{"status":"OPTIMAL","lower_bound_sheets":2,"best_bound_cost_micros":)"
            R"(18446744073709551615},"error":null},)"));
  // The spelling of the kind has no underscore before "2d", unlike the free-form oracle name in
  // the same entry.
  EXPECT_NE(text.find(R"("kind":"cp_sat_no_overlap2d")"), std::string::npos);
  // The list is read through the generic vector reader, as the evidence reader used further down
  // handles one entry.
  auto back = read_whole(inner(text), [](json::JsonReader& r) {
    return json::read_with<json::Vec<json::Record<ExternalOracleEvidence>>>(r);
  });
  ASSERT_TRUE(back.has_value()) << back.error().message;
  ASSERT_EQ(back->size(), 3u);
  // The first and third entries must come back unchanged. The second can't, because its invalid
  // byte is written as the replacement character U+FFFD, so only its error text is compared.
  EXPECT_EQ((*back)[0], list[0]);
  EXPECT_EQ((*back)[1].error, "timeout \"x\"\n\xEF\xBF\xBD");  // invalid UTF-8 replaced
  EXPECT_EQ((*back)[2], list[2]);
  // An empty list still writes its key, with an empty array.
  EXPECT_EQ(write_entry([](json::JsonWriter& w) { serialize_external_oracle_evidence(w, {}); }),
            R"({"external_oracle_evidence":[]})");
}

TEST(OptimalityDoc, EvidenceMessages) {
  // In array form proof and error must be present, if only as null, so four or five elements are
  // too few, while the object form may omit both. The nested proof is more lenient: ["done"] is
  // enough, since its two bounds default, but an empty array lacks the required status.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"oracle":"o","kind":"packing_solver","imported_candidates":0,"rejected_candidates":0})", "ok"},
      {R"(["o","packing_solver",0,0])", "invalid length 4, expected struct ExternalOracleEvidence with 6 elements"},
      {R"(["o","packing_solver",0,0,null])",
       "invalid length 5, expected struct ExternalOracleEvidence with 6 elements"},
      {R"(["o","packing_solver",0,0,null,null])", "ok"},
      {R"({"oracle":"o","kind":"cp_sat_no_overlap_2d","imported_candidates":0,"rejected_candidates":0})",
       "unknown variant `cp_sat_no_overlap_2d`, expected `packing_solver` or `cp_sat_no_overlap2d`"},
      {R"({"oracle":"cp_sat_no_overlap2d","kind":"cp_sat_no_overlap2d","imported_candidates":0,)"
       R"("rejected_candidates":0})",
       "ok"},
      {R"({"oracle":"o","kind":"packing_solver","imported_candidates":-1,"rejected_candidates":0})",
       "invalid value: integer `-1`, expected usize"},
      {R"({"oracle":"o","kind":"packing_solver","rejected_candidates":0})", "missing field `imported_candidates`"},
      {R"(["o","packing_solver",0,0,["done"],null])", "ok"},
      {R"(["o","packing_solver",0,0,[],null])", "invalid length 0, expected struct ExternalProof with 3 elements"},
      {R"(["o","packing_solver",0,0,{"lower_bound_sheets":1},null])", "missing field `status`"},
      {R"(["o","packing_solver",0,0,"proof",null])", R"(invalid type: string "proof", expected struct ExternalProof)"},
      {R"(["o","packing_solver",0,0,null,5])", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& [text, message] : cases)
    EXPECT_EQ(outcome(text, deserialize_external_oracle_evidence), message) << text;
  auto proof = read_whole(R"(["done",3])", deserialize_external_proof);
  ASSERT_TRUE(proof.has_value());
  EXPECT_EQ(*proof, (ExternalProof{"done", 3, std::nullopt}));
  // Null is a successful read of an absent proof. The outer has_value tells that reading worked,
  // the inner one whether there is a proof.
  auto null_proof = read_whole("null", deserialize_external_proof);
  ASSERT_TRUE(null_proof.has_value());
  EXPECT_FALSE(null_proof->has_value());
  EXPECT_EQ(read_whole(R"("cp_sat_no_overlap2d")", deserialize_oracle_kind), OracleKind::CpSatNoOverlap2d);
}

}  // namespace
}  // namespace nesting
