// Command reply records: their field tables are in the header; writing goes
// through the generic entries.
#include "nesting_types/commands/command_replies_json.hpp"

namespace nesting {

}  // namespace nesting
