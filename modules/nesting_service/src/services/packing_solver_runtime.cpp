// The rectangle run's preconditions.
#include "nesting_service/services/packing_solver_runtime.hpp"

#include <system_error>

#include "nesting_common/text.hpp"
#include "nesting_core/validation.hpp"

namespace nesting {

// Decides whether a project may go to the rectangle solver: nullopt means yes, otherwise the text
// says why not. General validation comes first and reports its errors joined; the later checks
// stop at the first one that fails, so a project with several problems names only the earliest.
std::optional<std::string> check_rectangle_runtime_support(const NestingProjectWire& project) {
  ValidationReport report = validate_nesting_project(project);
  if (!report.valid) return join_messages(report.errors);
  if (project.machine.require_guillotine)
    return "PackingSolver rectangle does not certify guillotine cuts; select Guillotine BSSF or Refined.";
  for (const PartType& part : project.parts)
    if (part.grain_direction != GrainDirection::None)
      return "PackingSolver rectangle currently requires parts without grain constraints; select Refined for "
             "grain-aware nesting.";
  if (total_part_instances(project) > 4096 || project.stock.size() > 128)
    return "PackingSolver rectangle supports at most 4096 instances and 128 stock types.";
  constexpr std::uint64_t kCoordinateLimit = 2000000000;
  const auto over = [&](std::uint64_t v) {
    // Saturates instead of wrapping: with kerf 5, UINT64_MAX - 2 would wrap to 2 and pass the
    // limit.
    const std::uint64_t sum = v > UINT64_MAX - project.kerf ? UINT64_MAX : v + project.kerf;
    // The limit itself is allowed: with kerf 3, 1999999997 passes and 1999999998 fails.
    return sum > kCoordinateLimit;
  };
  for (const PartType& part : project.parts)
    if (over(part.width) || over(part.height)) return "PackingSolver rectangle coordinate limit exceeded.";
  for (const StockSheetType& stock : project.stock)
    if (over(stock.width) || over(stock.height)) return "PackingSolver rectangle coordinate limit exceeded.";
  return std::nullopt;
}

}  // namespace nesting
