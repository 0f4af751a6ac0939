// The self-check report. The PackingSolver member comes from the runtime
// layer: the manifest this build embeds and whether any of its executables
// can be found and verified.
#include "veltrix_app/self_check.hpp"

#include <nlohmann/json.hpp>

#include "nesting_service/services/packingsolver_resolution.hpp"

namespace veltrix::app {

std::string self_check_report() {
  nlohmann::json report = nlohmann::json::object();  // std::map keeps keys in ascending byte order
  report["delivery_variant"] = "desktop";
  report["packing_solver"] = nesting::packing_solver_status();
  report["version"] = std::string(kVersion);
  return report.dump();
}

bool wants_self_check(int argc, const char* const* argv) {
  return argc > 1 && argv[1] != nullptr && std::string_view(argv[1]) == kSelfCheckSwitch;
}

}  // namespace veltrix::app
