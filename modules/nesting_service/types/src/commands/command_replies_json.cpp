// Command reply writers over the reply records' field tables.
#include "nesting_types/commands/command_replies_json.hpp"

namespace nesting {

std::string write_health_report_json(const HealthReport& r) { return json::write_document<json::Record<HealthReport>>(r); }
std::string write_project_summary_json(const ProjectSummary& s) {
  return json::write_document<json::Record<ProjectSummary>>(s);
}
std::string write_project_page_json(const ProjectPage& p) { return json::write_document<json::Record<ProjectPage>>(p); }
std::string write_run_history_page_json(const RunHistoryPage& p) {
  return json::write_document<json::Record<RunHistoryPage>>(p);
}
std::string write_job_snapshot_list_json(const std::vector<JobSnapshot>& s) {
  return json::write_document<json::Vec<json::Record<JobSnapshot>>>(s);
}
std::string write_import_review_json(const ImportReview& r) { return json::write_document<json::Record<ImportReview>>(r); }

}  // namespace nesting

// The record codecs of the descriptions in the header, instantiated once for
// the whole library; callers see only their declarations.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
template struct Record<HealthReport>;
template struct Record<ProjectSummary>;
template struct Record<ProjectPage>;
template struct Record<RunHistoryItem>;
template struct Record<RunHistoryPage>;
template struct Record<ImportReviewContour>;
template struct Record<ImportReview>;
}  // namespace nesting::json
