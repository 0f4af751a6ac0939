// The "--self-check" report: delivery variant, version and the status of
// the embedded PackingSolver runtime manifest, as one line of compact JSON
// with the keys of every object in ascending order. Reads no file, no
// environment variable and opens nothing.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace veltrix::app {

inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kSelfCheckSwitch = "--self-check";

// {"configured", "manifest", "target"}: configured when the embedded
// manifest parses and names this product and target; manifest is the parsed
// document or null.
nlohmann::json packing_solver_status();

// The report's line, without the line feed.
std::string self_check_report();

// True when argument 1 is exactly "--self-check" (later ones are ignored).
bool wants_self_check(int argc, const char* const* argv);

}  // namespace veltrix::app
