// Box external run codecs: thin entries over the record description.
#include "nesting_types/boxes/box_external_run_json.hpp"

#include "nesting_types/json/record.hpp"

namespace nesting {

}  // namespace nesting

// The record codecs of the descriptions in the header, instantiated once for
// the whole library; callers see only their declarations.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
template struct Record<BoxExternalRun>;
}  // namespace nesting::json
