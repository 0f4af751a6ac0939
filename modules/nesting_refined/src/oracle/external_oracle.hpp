// The optional external oracles: which are configured (read from the
// environment at every call), and one consultation that runs each
// configured oracle once as a child process for one request/response
// exchange and imports its candidates as layout states. Every failure ends
// up as the error of that oracle's evidence record; nothing here fails as
// a whole and nothing runs when no oracle is configured.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "nesting_core/analysis.hpp"
#include "oracle/external_protocol.hpp"
#include "layout/layout_problem.hpp"

namespace nesting::rect_refined {

inline constexpr const char* kPackingSolverOracleVariable = "VELTRIX_PACKINGSOLVER_ORACLE";
inline constexpr const char* kPackingSolverOracleScriptVariable = "VELTRIX_PACKINGSOLVER_ORACLE_SCRIPT";
inline constexpr const char* kCpSatOracleVariable = "VELTRIX_CPSAT_ORACLE";
inline constexpr const char* kCpSatOracleScriptVariable = "VELTRIX_CPSAT_ORACLE_SCRIPT";
inline constexpr const char* kOracleFlag = "--veltrix-json-v1";
// Bound of one exchange, from the start of the process to its end.
inline constexpr std::chrono::milliseconds kOracleProtocolLimit{5000};

struct ExternalOracleConfig {
  std::string executable;                    // bytes as the environment gives them
  std::vector<std::string> script_arguments; // empty or one path
  std::string name;                          // "packingsolver" or "cp_sat_no_overlap_2d"
  OracleKind kind = OracleKind::PackingSolver;
  bool operator==(const ExternalOracleConfig&) const = default;
};

// At most two oracles, the PackingSolver one first; empty values count as unset.
std::vector<ExternalOracleConfig> read_oracle_configuration();
std::uint64_t configured_oracle_count();

struct OracleExchangeSettings {
  std::chrono::milliseconds limit = kOracleProtocolLimit;
  std::size_t output_cap = 64u << 20;  // bytes of standard output accepted
};

struct OracleExchange {
  OracleImport import;
  std::optional<ExternalProof> proof;
};

// One exchange with one oracle: checks the executable and script paths
// (absolute, an existing regular file, the executable runnable by us),
// runs "executable [script] --veltrix-json-v1" without a shell, writes the
// request, reads and imports the response. The message of a failure is
// the evidence's error text.
[[nodiscard]] std::expected<OracleExchange, std::string> run_oracle_exchange(
    const ExternalOracleConfig& config, const ExternalOracleRequest& request, const LayoutProblem& problem,
    const LayoutState& state, const OracleExchangeSettings& settings = {});

struct OracleConsultation {
  std::vector<LayoutState> states;               // oracle order, then response order
  std::vector<ExternalOracleEvidence> evidence;  // one per configured oracle
};

// Consults every configured oracle in order; a failure of one does not stop the next.
OracleConsultation consult_external_oracles(const LayoutProblem& problem, const LayoutState& state,
                                            const LayoutAnalysis& analysis,
                                            const std::vector<std::uint64_t>& residual, std::uint64_t candidate_limit,
                                            const OracleExchangeSettings& settings = {});

}  // namespace nesting::rect_refined
