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
