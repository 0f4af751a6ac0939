// The CSV files exchanged with the external box packing executable: the
// order written as items.csv and bins.csv, and the executable's
// certificate.csv read back into a box layout. A certificate is checked row
// by row against the order, expanded into containers and placements and
// accepted only when the independent validator passes it (support is
// reported, not required); a certificate is never accepted in part.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "nesting_types/boxes/box_project.hpp"
#include "nesting_types/boxes/box_result.hpp"

namespace nesting {

struct BoxExchangeFiles {
  std::string items;  // items.csv
  std::string bins;   // bins.csv
};

// The order's two files, or the project's validation messages joined with
// "; ", or the memory allowance's message.
[[nodiscard]] std::expected<BoxExchangeFiles, std::string> write_packingsolver_box_csv(const BoxProject& project);

// The largest certificate the run reads: the memory allowance, or less for a
// small order (requested copies × 512 + 1024 bytes).
[[nodiscard]] std::expected<std::uint64_t, std::string> certificate_byte_allowance(const BoxProject& project);

// The certificate as a finished layout (algorithm "packingsolver_box"), or
// the first rule it breaks.
[[nodiscard]] std::expected<BoxResult, std::string> import_packingsolver_box_certificate(const BoxProject& project,
                                                                                         std::string_view certificate);

}  // namespace nesting
