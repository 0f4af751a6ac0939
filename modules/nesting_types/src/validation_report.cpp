// The part instance limit check shared by the project validations.
#include "nesting_types/validation_report.hpp"

#include "nesting_common/text.hpp"

namespace nesting {

void check_part_instance_limit(std::uint64_t requested, std::vector<std::string>& errors) {
  if (requested > kMaxPartInstances)
    errors.push_back(
        message("project requests ", requested, " part instances, more than the limit of ", kMaxPartInstances));
}

}  // namespace nesting
