// Storing the text of a failed entry.
#include "error_text.hpp"

#include <exception>

namespace native {

void store_error_text(std::string& slot, const std::string& text) noexcept {
  try {
    slot = text;
  } catch (...) {
  }
}

void store_current_exception_text(std::string& slot, const char* fallback) noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    store_error_text(slot, e.what());
  } catch (...) {
    store_error_text(slot, fallback);
  }
}

}  // namespace native
