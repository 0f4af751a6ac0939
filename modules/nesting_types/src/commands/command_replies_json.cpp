// Command reply records: their field tables are in the header; writing goes
// through the generic entries.
#include "nesting_types/commands/command_replies_json.hpp"

namespace nesting {

}  // namespace nesting

// The record codecs of the descriptions in the header, instantiated once for
// the whole library; callers see only their declarations.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
template struct Record<HealthReport>;
template struct Record<ProjectSummary>;
template struct Record<UnreadableProject>;
template struct Record<ProjectPage>;
template struct Record<RunHistoryItem>;
template struct Record<RunHistoryPage>;
template struct Record<ImportReviewContour>;
template struct Record<ImportReview>;
}  // namespace nesting::json
