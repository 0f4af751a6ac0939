// The self-check report and the embedded runtime manifest. The manifest
// lists the PackingSolver executables this build accepts; none is shipped
// with this build, so its digests are zero and no file ever matches them.
#include "veltrix_app/self_check.hpp"

#include <cstring>

#include <nlohmann/json.hpp>

namespace veltrix::app {

namespace {
constexpr std::string_view kManifest = R"({
  "schema_version": 1,
  "product": "vuvozaz_ivovori",
  "target": "linux-x64",
  "runtimes": {
    "rectangle": {
      "filename": "packingsolver_rectangle",
      "upstream_commit": "0000000000000000000000000000000000000000",
      "sha256": "0000000000000000000000000000000000000000000000000000000000000000"
    },
    "irregular": {
      "filename": "packingsolver_irregular",
      "upstream_commit": "0000000000000000000000000000000000000000",
      "sha256": "0000000000000000000000000000000000000000000000000000000000000000"
    },
    "box": {
      "filename": "packingsolver_box",
      "upstream_commit": "0000000000000000000000000000000000000000",
      "sha256": "0000000000000000000000000000000000000000000000000000000000000000"
    }
  }
}
)";

bool manifest_is_configured(const nlohmann::json& m) {
  if (!m.is_object()) return false;
  for (const char* key : {"schema_version", "product", "target", "runtimes"})
    if (!m.contains(key)) return false;
  if (!m["runtimes"].is_object()) return false;
  for (const auto& [name, record] : m["runtimes"].items()) {
    if (!record.is_object()) return false;
    for (const char* key : {"filename", "upstream_commit", "sha256"})
      if (!record.contains(key) || !record[key].is_string()) return false;
  }
  return m["schema_version"] == 1 && m["product"] == "vuvozaz_ivovori" && m["target"] == "linux-x64";
}
}  // namespace

nlohmann::json packing_solver_status() {
  nlohmann::json manifest = nlohmann::json::parse(kManifest, nullptr, /*allow_exceptions=*/false);
  const bool parsed = !manifest.is_discarded();
  nlohmann::json status = nlohmann::json::object();
  status["configured"] = parsed && manifest_is_configured(manifest);
  status["manifest"] = parsed ? manifest : nlohmann::json(nullptr);
  status["target"] = "linux-x64";
  return status;
}

std::string self_check_report() {
  nlohmann::json report = nlohmann::json::object();  // std::map keeps keys in ascending byte order
  report["delivery_variant"] = "desktop";
  report["packing_solver"] = packing_solver_status();
  report["version"] = std::string(kVersion);
  return report.dump();
}

bool wants_self_check(int argc, const char* const* argv) {
  return argc > 1 && argv[1] != nullptr && std::string_view(argv[1]) == kSelfCheckSwitch;
}

}  // namespace veltrix::app
