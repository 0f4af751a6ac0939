// The rectangle result document: the document record (three header keys
// ahead of the result's seven members) read by the generic record codec, the
// header check, and the writers that put the constant header first.
#include "nesting_types/rectangles/solve_result_json.hpp"

#include <string>

#include "nesting_types/rectangles/project_enums_json.hpp"
#include "nesting_types/rectangles/solve_metrics_json.hpp"

namespace nesting {

namespace {

// The document as read: the header keys beside the result's members.
struct SolveResultDocument : SolveResultWire {
  std::uint32_t schema_version = 2;
  ProblemFamily problem_family = ProblemFamily::Sheet2d;
  GeometryMode geometry_mode = GeometryMode::Rectangular;
};

std::uint32_t default_schema_version() { return 2; }

}  // namespace

}  // namespace nesting

namespace nesting::json {
template <>
struct JsonRecord<SolveResultDocument> {
  using D = SolveResultDocument;
  static constexpr std::string_view descriptor = "struct SolveResultWire";
  static constexpr std::string_view null_text = json::kResultNullText;  // a result document
  static constexpr auto fields = std::tuple{
      defaulted<U32>("schema_version", &D::schema_version, &default_schema_version),
      defaulted<Enum<ProblemFamily>>("problem_family", &D::problem_family),
      defaulted<Enum<GeometryMode>>("geometry_mode", &D::geometry_mode),
      required<Str>("project_id", &D::project_id),
      required<Str>("decoder", &D::decoder),
      required<Vec<Record<SheetLayout>>>("sheets", &D::sheets),
      defaulted<Vec<Str>>("unplaced_part_ids", &D::unplaced_part_ids),
      required<Record<SolveMetrics>>("metrics", &D::metrics),
      defaulted<Vec<Record<SheetCutPlan>>>("cut_plans", &D::cut_plans),
      required<Record<ValidationReport>>("validation", &D::validation),
  };
};
}  // namespace nesting::json

namespace nesting {

namespace {

using DocumentCodec = json::Record<SolveResultDocument>;

// The header rules, checked after the whole document has been read; the
// message of the first rule that fails.
std::string header_failure(const SolveResultDocument& doc) {
  if (doc.schema_version != 2)
    return "unsupported result schema version " + std::to_string(doc.schema_version) + "; expected 2";
  if (doc.problem_family != ProblemFamily::Sheet2d) return "rectangular result requires problem_family sheet_2d";
  if (doc.geometry_mode != GeometryMode::Rectangular) return "rectangular result requires geometry_mode rectangular";
  return {};
}

// Reads a document at the reader's position; a failed header check is
// returned with the position when `positioned` is set.
JsonStatus read_document(json::JsonReader& r, SolveResultWire& out, bool positioned) {
  SolveResultDocument doc;
  if (auto s = DocumentCodec::read(r, doc); !s) return s;
  if (std::string failure = header_failure(doc); !failure.empty())
    return std::unexpected(positioned ? r.positioned(std::move(failure)) : JsonError{std::move(failure)});
  out = std::move(static_cast<SolveResultWire&>(doc));
  return {};
}

JsonStatus read_document_value(nlohmann::json&& value, SolveResultWire& out) {
  auto doc = json::from_tree_with<DocumentCodec>(std::move(value));
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (std::string failure = header_failure(*doc); !failure.empty()) return std::unexpected(JsonError{std::move(failure)});
  out = std::move(static_cast<SolveResultWire&>(*doc));
  return {};
}


}  // namespace

void serialize_solve_result_wire(json::JsonWriter& w, const SolveResultWire& result) {
  w.begin_object();
  w.key("schema_version");
  w.u64(2);
  serialize_problem_family(w, ProblemFamily::Sheet2d);
  serialize_geometry_mode(w, GeometryMode::Rectangular);
  w.key("project_id");
  w.string(result.project_id);
  w.key("decoder");
  w.string(result.decoder);
  w.key("sheets");
  json::Vec<json::Record<SheetLayout>>::write(w, result.sheets);
  w.key("unplaced_part_ids");
  json::Vec<json::Str>::write(w, result.unplaced_part_ids);
  serialize_solve_metrics(w, result.metrics);
  serialize_cut_plans(w, result.cut_plans);
  serialize_validation_report(w, result.validation);
  w.end_object();
}

void serialize_refined_result_entry(json::JsonWriter& w, const SolveResultWire& result) {
  w.key("refined");
  serialize_solve_result_wire(w, result);
}

nlohmann::json solve_result_to_value(const SolveResultWire& result) {
  nlohmann::json obj = nlohmann::json::object();
  json::insert_member(obj, "schema_version", nlohmann::json(std::uint64_t{2}));
  serialize_problem_family_to_value(obj, ProblemFamily::Sheet2d);
  serialize_geometry_mode_to_value(obj, GeometryMode::Rectangular);
  json::insert_member(obj, "project_id", nlohmann::json(result.project_id));
  json::insert_member(obj, "decoder", nlohmann::json(result.decoder));
  json::insert_member(obj, "sheets", json::Vec<json::Record<SheetLayout>>::to_value(result.sheets));
  json::insert_member(obj, "unplaced_part_ids", json::Vec<json::Str>::to_value(result.unplaced_part_ids));
  serialize_solve_metrics_to_value(obj, result.metrics);
  serialize_cut_plans_to_value(obj, result.cut_plans);
  serialize_validation_report_to_value(obj, result.validation);
  return obj;
}

JsonResult<SolveResultWire> deserialize_solve_result_wire(json::JsonReader& r) {
  SolveResultWire out;
  if (auto s = read_document(r, out, false); !s) return std::unexpected(std::move(s.error()));
  return out;
}

JsonResult<SolveResultWire> deserialize_solve_result_wire_from_value(nlohmann::json value) {
  return json::from_tree_with<json::SolveResultCodec>(std::move(value));
}

JsonResult<std::vector<SolveResultWire>> deserialize_solve_result_list(json::JsonReader& r) {
  std::vector<SolveResultWire> out;
  if (auto s = json::Vec<json::SolveResultCodec>::read(r, out); !s) return std::unexpected(std::move(s.error()));
  return out;
}

}  // namespace nesting

namespace nesting::json {

JsonStatus SolveResultCodec::read(JsonReader& r, SolveResultWire& out) { return read_document(r, out, true); }
JsonStatus SolveResultCodec::from_value(nlohmann::json&& value, SolveResultWire& out) {
  return read_document_value(std::move(value), out);
}
void SolveResultCodec::write(JsonWriter& w, const SolveResultWire& v) { serialize_solve_result_wire(w, v); }
nlohmann::json SolveResultCodec::to_value(const SolveResultWire& v) { return solve_result_to_value(v); }

}  // namespace nesting::json

// The record codecs of the descriptions in the header, instantiated once for
// the whole library; callers see only their declarations.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
template struct Record<Placement>;
template struct Record<SheetLayout>;
}  // namespace nesting::json
