// Tests of the adapter diagnostics: every key written in order, every field
// defaulting when absent in both forms, and the reader messages.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "docs_test_util.hpp"
#include "nesting_types/rectangles/adapter_diagnostics_json.hpp"

namespace nesting {
namespace {

using doc_test::read_whole;
using doc_test::without_position;

// The serializer writes a key with its value, which is valid only inside an object, so the braces
// opened and closed here turn the entry into a complete document that inner can take apart again.
std::string write_entry(const AdapterDiagnostics& d) {
  std::string out;
  json::JsonWriter w(out);
  w.begin_object();
  serialize_adapter_diagnostics(w, d);
  w.end_object();
  return out;
}

// The object after the "adapter_diagnostics" key.
std::string inner(const std::string& entry) {
  // The first colon is the one after the outer key. The length leaves out everything up to that
  // colon and the one closing brace of the entry: for {"k":{}} of 8 characters the colon is at 4,
  // and substr(5, 2) gives {}.
  const std::size_t colon = entry.find(':');
  return entry.substr(colon + 1, entry.size() - colon - 2);
}

TEST(AdapterDiagnosticsDoc, WritesAllKeysAndRoundTrips) {
  AdapterDiagnostics d;
  d.native_source_constructions = 1;
  d.native_geometry_enabled = true;
  // The largest 64-bit value changes if a codec passes it through a signed integer or a double, so
  // it guards the whole unsigned range.
  d.native_work_used = std::numeric_limits<std::uint64_t>::max();
  d.primary_objective_certificates = 85;
  const std::string text = write_entry(d);
  // rfind with start position 0 can match only at the beginning of the text, which makes this a
  // prefix check.
  EXPECT_EQ(text.rfind(R"({"adapter_diagnostics":{"native_source_constructions":1,"native_source_ssk_calls":0,)", 0),
            0u);
  EXPECT_NE(text.find(R"("native_duplicate_subproblems_skipped":0,"native_geometry_enabled":true,)"
                      R"("native_geometry_candidates":0,)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("native_work_used":18446744073709551615,"native_work_limit":0,"construction_candidates":0)"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with(R"("search_target_checks":0,"primary_objective_certificates":85}})"));
  // A tree holds one entry per key, so a size of 85 means 85 distinct names were written.
  nlohmann::json tree = nlohmann::json::parse(inner(text));
  EXPECT_EQ(tree.size(), 85u);
  EXPECT_EQ(read_whole(inner(text), deserialize_adapter_diagnostics), d);
  EXPECT_EQ(read_whole(inner(write_entry(AdapterDiagnostics{})), deserialize_adapter_diagnostics),
            AdapterDiagnostics{});
}

TEST(AdapterDiagnosticsDoc, EveryFieldDefaults) {
  EXPECT_EQ(read_whole("{}", deserialize_adapter_diagnostics), AdapterDiagnostics{});
  // No field is required, so an array without elements reads like an empty object.
  EXPECT_EQ(read_whole("[]", deserialize_adapter_diagnostics), AdapterDiagnostics{});
  AdapterDiagnostics only;
  only.native_knapsack_calls = 3;
  EXPECT_EQ(read_whole(R"({"native_knapsack_calls":3,"unknown":{"a":[1,2]}})", deserialize_adapter_diagnostics),
            only);
  // The array form: the sixth element is the flag, the seventh the next counter.
  AdapterDiagnostics six;
  // The values 1 to 5 differ, so two counters swapped in the field order would show.
  six.native_source_constructions = 1;
  six.native_source_ssk_calls = 2;
  six.native_source_ssk_requested_width = 3;
  six.native_source_ssk_completed_width = 4;
  six.native_duplicate_subproblems_skipped = 5;
  six.native_geometry_enabled = true;
  EXPECT_EQ(read_whole("[1,2,3,4,5,true]", deserialize_adapter_diagnostics), six);
  six.native_geometry_candidates = 7;
  EXPECT_EQ(read_whole("[1,2,3,4,5,true,7]", deserialize_adapter_diagnostics), six);
  // All 85 elements.
  std::string full = "[";
  // Each element holds its own index, except index 5, where the flag needs a boolean: the text
  // begins [0,1,2,3,4,false,6. The closing bracket is left off so that the checks below can end
  // the array after 85 elements or add one more.
  for (int i = 0; i < 85; ++i) full += (i ? "," : "") + std::string(i == 5 ? "false" : std::to_string(i));
  auto all = read_whole(full + "]", deserialize_adapter_diagnostics);
  ASSERT_TRUE(all.has_value()) << all.error().message;
  EXPECT_EQ(all->primary_objective_certificates, 84u);
  auto extra = read_whole(full + ",0]", deserialize_adapter_diagnostics);
  ASSERT_FALSE(extra.has_value());
  EXPECT_EQ(without_position(extra.error().message), "trailing characters");
}

TEST(AdapterDiagnosticsDoc, ReaderMessages) {
  // Null is a value of the wrong type and does not count as an absent field. The integer
  // 18446744073709551616 is one above the largest unsigned 64-bit value and is reported as a
  // floating point number.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"native_work_used":1,"native_work_used":2})", "duplicate field `native_work_used`"},
      {R"({"native_geometry_enabled":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"native_knapsack_calls":null})", "invalid type: unit value, expected usize"},
      {R"({"native_geometry_enabled":null})", "invalid type: unit value, expected a boolean"},
      {R"({"native_knapsack_calls":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"native_knapsack_calls":2.5})", "invalid type: floating point `2.5`, expected usize"},
      {R"({"native_knapsack_calls":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected usize"},
      {R"("x")", R"(invalid type: string "x", expected struct AdapterDiagnostics)"},
      {R"({"native_knapsack_calls":1)", "EOF while parsing an object"},
  };
  for (const auto& [text, message] : cases) {
    auto r = read_whole(text, deserialize_adapter_diagnostics);
    // A result that holds a value has no error to ask for, so the test must stop here when an
    // input reads without failure.
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(without_position(r.error().message), message) << text;
  }
}

}  // namespace
}  // namespace nesting
