// The catch-all of the flat entries: each unit keeps its own per-thread
// error text and hands it here with the text to use when the exception
// carries none. Nothing here throws.
#pragma once

#include <string>

namespace native {

// Stores `text` in `slot`; an allocation failure leaves the slot as it was.
void store_error_text(std::string& slot, const std::string& text) noexcept;

// Stores the text of the exception being handled (call inside a catch
// block), or `fallback` for an exception without text.
void store_current_exception_text(std::string& slot, const char* fallback) noexcept;

}  // namespace native
