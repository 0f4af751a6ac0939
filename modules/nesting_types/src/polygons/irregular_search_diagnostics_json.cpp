// Polygon decode and search diagnostics codecs: thin entries over the
// descriptions in irregular_search_diagnostics.hpp.
#include "nesting_types/polygons/irregular_search_diagnostics_json.hpp"

namespace nesting {

using json::Record;

void serialize_irregular_decode_diagnostics(json::JsonWriter& writer, std::string_view key,
                                            const IrregularDecodeDiagnostics& diagnostics) {
  writer.key(key);
  Record<IrregularDecodeDiagnostics>::write(writer, diagnostics);
}

void serialize_irregular_search_diagnostics(json::JsonWriter& writer, const IrregularSearchDiagnostics& diagnostics) {
  writer.key("search_diagnostics");
  Record<IrregularSearchDiagnostics>::write(writer, diagnostics);
}

}  // namespace nesting

// The record codecs of the descriptions in the header, instantiated once for
// the whole library; callers see only their declarations.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
template struct Record<IrregularDecodeDiagnostics>;
template struct Record<IrregularSearchDiagnostics>;
}  // namespace nesting::json
