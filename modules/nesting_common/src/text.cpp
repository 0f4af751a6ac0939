// Joining message lists.
#include "nesting_common/text.hpp"

namespace nesting {

std::string join_messages(const std::vector<std::string>& messages) {
  std::string out;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // Placing the separator before every message but the first avoids a trailing one; no messages
    // give "".
    if (i > 0) out += "; ";
    out += messages[i];
  }
  return out;
}

}  // namespace nesting
