// Remnant record: its field table is in the header; reading and writing go
// through the generic entries.
#include "nesting_types/rectangles/remnant_json.hpp"

namespace nesting {

}  // namespace nesting
