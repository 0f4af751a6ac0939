// The "--self-check" report: delivery variant, version and the status of
// the PackingSolver runtimes (the embedded manifest, and whether an
// executable was found and verified), as one line of compact JSON with the
// keys of every object in ascending order. Writes nothing.
#pragma once

#include <string>
#include <string_view>

namespace veltrix::app {

inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kSelfCheckSwitch = "--self-check";

// The report's line, without the line feed.
std::string self_check_report();

// True when argument 1 is exactly "--self-check" (later ones are ignored).
bool wants_self_check(int argc, const char* const* argv);

}  // namespace veltrix::app
