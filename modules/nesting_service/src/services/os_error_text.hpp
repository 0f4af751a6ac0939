// The system's message for an errno value, shared by the sources that call
// the system directly (the runtime manifest's file checks, the child
// processes of the external runs).
#pragma once

#include <string>
#include <system_error>

namespace nesting {

inline std::string os_error_text(int error_number) {
  return std::error_code(error_number, std::system_category()).message();
}

}  // namespace nesting
