// Polygon Random Factory metadata documents: null as absent, both forms,
// round trips, the exact text and tree key orders, and the reader messages.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "docs_test_util.hpp"
#include "nesting_types/json/writer.hpp"
#include "nesting_types/polygons/random_factory_metadata_json.hpp"

namespace nesting {
namespace {

using doc_test::ErrorCase;
using doc_test::parse_tree;
using doc_test::read_whole;

// The values follow the record's field order, so 9 is quantity_min and 3 is quantity_max, and
// concave_percent is 150. The tests below expect these to come back unchanged, which pins down
// that the codec does not compare the two quantities or cap the percentage at 100.
const IrregularRandomFactoryMetadata kMeta{RandomFactoryPreset::Medium, 42, 12, 9, 3, 150, 10, 400};

// The serializer writes both the key and the value, so it needs an object already open on the
// writer. The result is the whole wrapping object, and a caller that wants only the record must
// take out the random_factory member first.
std::string write_entry(const std::optional<IrregularRandomFactoryMetadata>& m) {
  std::string out;
  json::JsonWriter w(out);
  w.begin_object();
  serialize_irregular_random_factory_metadata(w, m);
  w.end_object();
  return out;
}

TEST(RandomFactoryMetadataTest, WritesNullOrTheRecordInDeclaredOrder) {
  EXPECT_EQ(write_entry(std::nullopt), R"({"random_factory":null})");
  // The text writer emits the fields in the order of the record, while the tree form further down
  // comes out sorted by key because nlohmann::json keeps its object members in a sorted map. The
  // same record therefore has two exact texts.
  EXPECT_EQ(write_entry(kMeta),
            R"({"random_factory":{"preset":"medium","seed":42,"part_type_count":12,"quantity_min":9,)"
            R"("quantity_max":3,"concave_percent":150,"minimum_part_size":10,"maximum_part_size":400}})");
  // The tree serializer adds its member to an object the caller supplies, just as the text one
  // writes into an open object.
  nlohmann::json obj = nlohmann::json::object();
  serialize_irregular_random_factory_metadata_to_value(obj, kMeta);
  EXPECT_EQ(json::write_json_tree(obj),
            R"({"random_factory":{"concave_percent":150,"maximum_part_size":400,"minimum_part_size":10,)"
            R"("part_type_count":12,"preset":"medium","quantity_max":3,"quantity_min":9,"seed":42}})");
  // An absent record still produces the member, with a null value, rather than an empty object.
  nlohmann::json none = nlohmann::json::object();
  serialize_irregular_random_factory_metadata_to_value(none, std::nullopt);
  EXPECT_EQ(json::write_json_tree(none), R"({"random_factory":null})");
}

TEST(RandomFactoryMetadataTest, RoundTripsAndAcceptedForms) {
  // Besides null and kMeta, the list holds the largest values of the integer widths: 2^64-1 for
  // seed and maximum_part_size, 2^32-1 for quantity_max and 255 for concave_percent. A narrower
  // type or a detour through a double would change them.
  const std::vector<std::optional<IrregularRandomFactoryMetadata>> values = {
      std::nullopt, kMeta,
      IrregularRandomFactoryMetadata{RandomFactoryPreset::Large, 18446744073709551615ull, 0, 0, 4294967295u, 255,
                                     0, 18446744073709551615ull},
      IrregularRandomFactoryMetadata{}};
  for (const auto& m : values) {
    const std::string text = write_entry(m);
    // Going through a tree isolates the member's value and also sorts its keys, so the text reader
    // sees the fields in a different order from the one write_entry produced.
    const std::string entry = parse_tree(text)["random_factory"].dump();
    // The reader yields an optional record inside its result. For null, t is a success that holds
    // an empty optional, so the assertion checks that the read worked and the comparison checks
    // whether a record is there.
    auto t = read_whole(entry, deserialize_irregular_random_factory_metadata);
    ASSERT_TRUE(t) << text << ": " << t.error().message;
    EXPECT_EQ(*t, m);
    nlohmann::json obj = nlohmann::json::object();
    serialize_irregular_random_factory_metadata_to_value(obj, m);
    auto v = deserialize_irregular_random_factory_metadata_from_value(obj["random_factory"]);
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, m);
  }
  // Three liberties in one input: the fields come in reverse order, the unknown key stock_width is
  // skipped, and the preset is written as a one-member map with a null value instead of a plain
  // string.
  const char* reversed =
      R"({"stock_width":3,"maximum_part_size":400,"minimum_part_size":10,"concave_percent":150,"quantity_max":3,)"
      R"("quantity_min":9,"part_type_count":12,"seed":42,"preset":{"medium":null}})";
  // The array form has no keys, so its elements must stand in the declared order of the fields.
  const char* as_array = R"(["medium",42,12,9,3,150,10,400])";
  for (const char* text : {reversed, as_array}) {
    auto t = read_whole(text, deserialize_irregular_random_factory_metadata);
    ASSERT_TRUE(t) << text << ": " << t.error().message;
    EXPECT_EQ(*t, kMeta);
    auto v = deserialize_irregular_random_factory_metadata_from_value(parse_tree(text));
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, kMeta);
  }
}

TEST(RandomFactoryMetadataTest, ReaderMessages) {
  // A row gives the input, the message of the text reader and, where the tree reader behaves
  // differently, a further string. With nine elements the text reader stops after the eighth and
  // finds trailing characters, while the tree reader knows the full length and reports 9. A
  // repeated key is visible only in text, since a tree object holds one value per key. The first
  // row lacks both seed and quantity_max, and the message names the one declared first.
  const std::vector<ErrorCase> cases = {
      {R"({"preset":"small","part_type_count":1,"quantity_min":1,"concave_percent":1,"minimum_part_size":1,)"
       R"("maximum_part_size":1})",
       "missing field `seed`"},
      {R"(["small",1,1,1,1,1,1])", "invalid length 7, expected struct IrregularRandomFactoryMetadata with 8 elements"},
      {R"(["small",1,1,1,1,256,1,1])", "invalid value: integer `256`, expected u8"},
      {R"(["small",-1,1,1,1,1,1,1])", "invalid value: integer `-1`, expected u64"},
      {R"(["small",1,1,1.5,1,1,1,1])", "invalid type: floating point `1.5`, expected u32"},
      {R"(["Medium",1,1,1,1,1,1,1])", "unknown variant `Medium`, expected one of `small`, `medium`, `large`"},
      {R"(["small",1,1,1,1,1,1,1,1])", "trailing characters", "invalid length 9, expected fewer elements in array"},
      {R"({"seed":1,"seed":2})", "duplicate field `seed`", ""},
      {R"("small")", "invalid type: string \"small\", expected struct IrregularRandomFactoryMetadata"},
      {R"({"preset":null})", "expected value", "invalid type: null, expected string or map"},
  };
  for (const auto& c : cases)
    doc_test::expect_errors(c, deserialize_irregular_random_factory_metadata,
                            deserialize_irregular_random_factory_metadata_from_value);
  // The preset reader also works on its own, on a bare string outside any record.
  auto p = deserialize_random_factory_preset_from_value(parse_tree(R"("large")"));
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, RandomFactoryPreset::Large);
}

}  // namespace
}  // namespace nesting
