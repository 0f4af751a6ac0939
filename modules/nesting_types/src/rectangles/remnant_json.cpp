// Remnant record: its field table is in the header; reading and writing go
// through the generic entries.
#include "nesting_types/rectangles/remnant_json.hpp"

namespace nesting {

}  // namespace nesting

// The record codecs of the descriptions in the header, instantiated once for
// the whole library; callers see only their declarations.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
template struct Record<Remnant>;
}  // namespace nesting::json
