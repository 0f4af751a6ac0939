// Drawing the layout of a finished selected-algorithm job: the job's run is
// turned back into the typed project and result of its family, the result is
// checked by the family's independent validator, and only a valid result is
// drawn. Nothing is written.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "nesting_service/services/selected_job_service.hpp"

namespace nesting {

// The SVG text of the job's layout, or the one text that says why there is
// none: the service's error ("job not found: {}", a store error), "Result is
// not ready", a reader message, the rectangle validator's messages joined
// with "; ", or the polygon or box drawing's error.
[[nodiscard]] std::expected<std::string, std::string> selected_result_for_svg_export(const SelectedJobService& service,
                                                                                     std::string_view job_id);

}  // namespace nesting
