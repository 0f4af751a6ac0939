// The rectangle project document: the document record (three header keys
// ahead of the project's six fields) read and written by the generic record
// codec, the header check, and the named entries of the nested records.
#include "nesting_types/rectangles/nesting_project_json.hpp"

namespace nesting {

// Reads and writes the rectangle project document, either as text or as a JSON tree. Both parse
// paths fill a NestingProjectDocument through DocumentCodec, pass it to check_header and then move
// its fields into the NestingProjectWire that callers receive, without the header. Writing puts
// the fixed header back: write_nesting_project and nesting_project_to_value emit it directly,
// while nesting_project_into_value goes through from_project and the record codec. The key set is
// therefore spelled out in several places that have to change together.
std::string default_unit() { return "mm"; }

namespace {

// The document as read and written: header keys plus the project's fields.
struct NestingProjectDocument {
  // from_project leaves the three header fields alone, so these initializers are the header that
  // nesting_project_into_value writes. They have to keep satisfying check_header.
  std::uint32_t schema_version = 2;
  ProblemFamily problem_family = ProblemFamily::Sheet2d;
  GeometryMode geometry_mode = GeometryMode::Rectangular;
  std::string id;
  std::string unit;
  std::uint64_t kerf = 0;
  MachineConfig machine;
  std::vector<StockSheetType> stock;
  std::vector<PartType> parts;
};

// Supplies the version when the key is absent, so a document without schema_version passes
// check_header as version 2. The same number also stands in the struct initializer, the check with
// its message, and both direct writers.
std::uint32_t default_schema_version() { return 2; }

}  // namespace

}  // namespace nesting

namespace nesting::json {
// A specialization has to be declared in the template's own namespace, which is why nesting is
// closed and reopened around it. It must also come before the first use that instantiates the
// document's codec.
template <>
struct JsonRecord<NestingProjectDocument> {
  // The text names NestingProjectWire, the type callers get, and not the internal document struct.
  static constexpr std::string_view descriptor = "struct NestingProjectWire";
  // Just id, stock and parts must be present. A missing unit becomes "mm" through default_unit,
  // whereas the struct's own initial value would be an empty string. A field added here also needs
  // a place in into_project, from_project and the two direct writers.
  static constexpr auto fields = std::tuple{
      defaulted<U32>("schema_version", &NestingProjectDocument::schema_version, &default_schema_version),
      defaulted<Enum<ProblemFamily>>("problem_family", &NestingProjectDocument::problem_family),
      defaulted<Enum<GeometryMode>>("geometry_mode", &NestingProjectDocument::geometry_mode),
      required<Str>("id", &NestingProjectDocument::id),
      defaulted<Str>("unit", &NestingProjectDocument::unit, &default_unit),
      defaulted<U64>("kerf", &NestingProjectDocument::kerf),
      defaulted<Record<MachineConfig>>("machine", &NestingProjectDocument::machine),
      required<Vec<Record<StockSheetType>>>("stock", &NestingProjectDocument::stock),
      required<Vec<Record<PartType>>>("parts", &NestingProjectDocument::parts),
  };
};
}  // namespace nesting::json

namespace nesting {

namespace {

using DocumentCodec = json::Record<NestingProjectDocument>;

// The header rules, checked after the whole record has been read.
JsonStatus check_header(const NestingProjectDocument& doc) {
  // The first failing rule decides the message, so a document with both a wrong version and a
  // wrong family reports the version.
  if (doc.schema_version != 2)
    return std::unexpected(JsonError{"unsupported project schema version " + std::to_string(doc.schema_version) +
                                     "; expected 2"});
  if (doc.problem_family != ProblemFamily::Sheet2d)
    return std::unexpected(JsonError{"rectangular project requires problem_family sheet_2d"});
  if (doc.geometry_mode != GeometryMode::Rectangular)
    return std::unexpected(JsonError{"rectangular project requires geometry_mode rectangular"});
  return {};
}

// The header values are dropped here, so check_header has to run first; afterwards nothing records
// what they were.
NestingProjectWire into_project(NestingProjectDocument&& doc) {
  NestingProjectWire p;
  p.id = std::move(doc.id);
  p.unit = std::move(doc.unit);
  p.kerf = doc.kerf;
  p.machine = doc.machine;
  p.stock = std::move(doc.stock);
  p.parts = std::move(doc.parts);
  return p;
}

NestingProjectDocument from_project(NestingProjectWire project) {
  NestingProjectDocument doc;
  doc.id = std::move(project.id);
  doc.unit = std::move(project.unit);
  doc.kerf = project.kerf;
  doc.machine = project.machine;
  doc.stock = std::move(project.stock);
  doc.parts = std::move(project.parts);
  return doc;
}

}  // namespace

// finish() comes last, so text that fails both the header check and finish() reports the header
// error. No project is built until all three steps succeed.
JsonResult<NestingProjectWire> parse_nesting_project_json(std::string_view text) {
  json::JsonReader reader(text);
  NestingProjectDocument doc;
  if (auto s = DocumentCodec::read(reader, doc); !s) return std::unexpected(std::move(s.error()));
  if (auto s = check_header(doc); !s) return std::unexpected(std::move(s.error()));
  if (auto s = reader.finish(); !s) return std::unexpected(std::move(s.error()));
  return into_project(std::move(doc));
}

// The tree is consumed by the codec, and there is no finish() step because no reader over text is
// involved. The header rules are the same as for text.
JsonResult<NestingProjectWire> deserialize_nesting_project_wire_from_value(nlohmann::json value) {
  auto doc = json::from_tree_with<DocumentCodec>(std::move(value));
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (auto s = check_header(*doc); !s) return std::unexpected(std::move(s.error()));
  return into_project(std::move(*doc));
}

std::string write_nesting_project_json(const NestingProjectWire& project) {
  std::string out;
  // A size guess to limit reallocation, not a bound: 2 stock entries and 10 parts reserve 256 +
  // 160 * 12 = 2176 bytes, and the string still grows if needed.
  out.reserve(256 + 160 * (project.stock.size() + project.parts.size()));
  json::JsonWriter w(out);
  write_nesting_project(w, project);
  return out;
}

// Emits one complete object, so it can also serve as the value after a key, as
// write_oracle_request uses it for "project".
void write_nesting_project(json::JsonWriter& w, const NestingProjectWire& project) {
  // Written field by field from the project so that nothing is copied.
  w.begin_object();
  w.key("schema_version");
  w.u64(2);
  serialize_problem_family(w, ProblemFamily::Sheet2d);
  serialize_geometry_mode(w, GeometryMode::Rectangular);
  w.key("id");
  w.string(project.id);
  w.key("unit");
  w.string(project.unit);
  w.key("kerf");
  w.u64(project.kerf);
  serialize_machine_entry(w, project.machine);
  serialize_stock_entry(w, project.stock);
  serialize_part_types(w, project.parts);
  w.end_object();
}

nlohmann::json nesting_project_to_value(const NestingProjectWire& project) {
  nlohmann::json obj = nlohmann::json::object();
  // The explicit unsigned type makes the tree store the version as number_unsigned; a plain 2
  // would be stored as a signed integer.
  json::insert_member(obj, "schema_version", nlohmann::json(std::uint64_t{2}));
  serialize_problem_family_to_value(obj, ProblemFamily::Sheet2d);
  serialize_geometry_mode_to_value(obj, GeometryMode::Rectangular);
  json::insert_member(obj, "id", nlohmann::json(project.id));
  json::insert_member(obj, "unit", nlohmann::json(project.unit));
  json::insert_member(obj, "kerf", nlohmann::json(project.kerf));
  serialize_machine_config_entry_to_value(obj, project.machine);
  serialize_stock_to_value(obj, project.stock);
  serialize_part_types_to_value(obj, project.parts);
  return obj;
}

// Takes the project's strings and lists by move, so the caller should not rely on their contents
// afterwards. Use nesting_project_to_value when the project is still needed.
nlohmann::json nesting_project_into_value(NestingProjectWire&& project) {
  return DocumentCodec::to_value(from_project(std::move(project)));
}

// ------------------------------------------------------------ stock

void serialize_stock_entry(json::JsonWriter& w, const std::vector<StockSheetType>& stock) {
  w.key("stock");
  w.begin_array();
  for (const auto& s : stock) write_stock_sheet_type_json(w, s);
  w.end_array();
}
void serialize_stock_to_value(nlohmann::json& object, const std::vector<StockSheetType>& stock) {
  // Starting from array() keeps an empty stock list as []; a default-constructed value would stay
  // null if nothing were pushed.
  nlohmann::json arr = nlohmann::json::array();
  for (const auto& s : stock) arr.push_back(stock_sheet_type_to_value(s));
  json::insert_member(object, "stock", std::move(arr));
}
// The member is passed on even when the quantity is empty, leaving the form of an absent value to
// the Opt codec.
void serialize_available_quantity_to_value(nlohmann::json& object, const std::optional<std::uint32_t>& quantity) {
  json::insert_member(object, "available_quantity", json::Opt<json::U32>::to_value(quantity));
}

// ------------------------------------------------------------ parts

void serialize_part_types(json::JsonWriter& w, const std::vector<PartType>& parts) {
  w.key("parts");
  json::Vec<json::Record<PartType>>::write(w, parts);
}
void serialize_part_types_to_value(nlohmann::json& object, const std::vector<PartType>& parts) {
  json::insert_member(object, "parts", json::Vec<json::Record<PartType>>::to_value(parts));
}

// ------------------------------------------------------ margins, machine

void serialize_margins(json::JsonWriter& w, const Margins& m) {
  w.key("margins");
  json::Record<Margins>::write(w, m);
}
void serialize_margins_to_value(nlohmann::json& object, const Margins& m) {
  json::insert_member(object, "margins", json::Record<Margins>::to_value(m));
}

void serialize_machine_entry(json::JsonWriter& w, const MachineConfig& m) {
  w.key("machine");
  write_machine_config_json(w, m);
}
void serialize_machine_config_entry_to_value(nlohmann::json& object, const MachineConfig& m) {
  json::insert_member(object, "machine", machine_config_to_value(m));
}

}  // namespace nesting

// The record codecs of the descriptions in the header, instantiated once for
// the whole library; callers see only their declarations.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
// These four are the nested records that the document's machine, stock and parts fields depend on.
template struct Record<Margins>;
template struct Record<MachineConfig>;
template struct Record<StockSheetType>;
template struct Record<PartType>;
}  // namespace nesting::json
