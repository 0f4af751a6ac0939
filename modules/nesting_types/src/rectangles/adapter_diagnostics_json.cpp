// Named entries of the adapter diagnostics over the generic record codec.
#include "nesting_types/rectangles/adapter_diagnostics_json.hpp"

namespace nesting {

void serialize_adapter_diagnostics(json::JsonWriter& w, const AdapterDiagnostics& diagnostics) {
  w.key("adapter_diagnostics");
  json::Record<AdapterDiagnostics>::write(w, diagnostics);
}

JsonResult<AdapterDiagnostics> deserialize_adapter_diagnostics(json::JsonReader& r) {
  AdapterDiagnostics v;
  if (auto s = json::Record<AdapterDiagnostics>::read(r, v); !s) return std::unexpected(std::move(s.error()));
  return v;
}

}  // namespace nesting

// The record codecs of the descriptions in the header, instantiated once for
// the whole library; callers see only their declarations.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
template struct Record<AdapterDiagnostics>;
}  // namespace nesting::json
