// The oracle configuration from the environment and the exchange with an
// oracle process: path checks, the child process, the response's reading
// and import, and the evidence record of each oracle.
#include "oracle/external_oracle.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "nesting_common/utf8.hpp"
#include "oracle/child_process.hpp"
#include "nesting_types/rectangles/oracle_protocol_json.hpp"

namespace nesting::rect_refined {

namespace {

// The value is copied into an owned string at once, so the result does not point into the
// environment block. An unset variable and one set to an empty value both give nullopt.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// Only collects the values. Neither path is checked here, so a bad path still yields a configured
// oracle, and the failure comes out of run_oracle_exchange as that oracle's evidence error.
ExternalOracleConfig make_config(std::string executable, const char* script_variable, std::string name,
                                 OracleKind kind) {
  ExternalOracleConfig config{std::move(executable), {}, std::move(name), kind};
  if (auto script = variable(script_variable)) config.script_arguments.push_back(std::move(*script));
  return config;
}

// An existing regular file, symbolic links followed.
bool is_regular_file(const std::string& path) {
  struct stat info {};
  // Any stat failure, such as a missing file or a directory that may not be searched, counts as
  // "not a regular file"; the mode is read only after stat has succeeded.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Paths are raw bytes and need not be UTF-8. This form is for messages only; the checks and the
// start use the original bytes.
std::string shown(const std::string& path) { return utf8::to_lossy(path); }

}  // namespace

std::vector<ExternalOracleConfig> read_oracle_configuration() {
  std::vector<ExternalOracleConfig> configs;
  if (auto packing = variable(kPackingSolverOracleVariable))
    configs.push_back(make_config(std::move(*packing), kPackingSolverOracleScriptVariable, "packingsolver",
                                  OracleKind::PackingSolver));
  if (auto cp_sat = variable(kCpSatOracleVariable))
    configs.push_back(make_config(std::move(*cp_sat), kCpSatOracleScriptVariable, "cp_sat_no_overlap_2d",
                                  OracleKind::CpSatNoOverlap2d));
  return configs;
}

// Reads the environment anew, so the count matches a later consultation only while the variables
// stay unchanged.
std::uint64_t configured_oracle_count() { return read_oracle_configuration().size(); }

std::expected<OracleExchange, std::string> run_oracle_exchange(const ExternalOracleConfig& config,
                                                               const ExternalOracleRequest& request,
                                                               const LayoutProblem& problem, const LayoutState& state,
                                                               const OracleExchangeSettings& settings) {
  const std::string& exe = config.executable;
  // The empty test must come first, because front() on an empty string is undefined. The same
  // order protects the script check below.
  if (exe.empty() || exe.front() != '/') return std::unexpected(std::string("oracle executable path must be absolute"));
  if (!is_regular_file(exe)) return std::unexpected("oracle executable does not exist: " + shown(exe));
  for (const std::string& script : config.script_arguments)
    if (script.empty() || script.front() != '/' || !is_regular_file(script))
      return std::unexpected("oracle script argument must be an existing absolute file: " + shown(script));
  // Refused before anything runs, with the text a start would give.
  if (::access(exe.c_str(), X_OK) != 0)
    return std::unexpected("could not start " + shown(exe) + ": " + os_error_text(errno));

  ChildExchangeRequest child;
  child.executable = exe;
  // The script goes before the flag, so the executable may be an interpreter that takes the script
  // path as its first argument. Without a script the flag is the only argument.
  child.arguments = config.script_arguments;
  child.arguments.push_back(kOracleFlag);
  child.input = write_oracle_request(request);
  child.limit = settings.limit;
  child.output_cap = settings.output_cap;

  auto ran = run_child_exchange(child);
  if (!ran) {
    using Kind = ChildExchangeError::Kind;
    const ChildExchangeError& e = ran.error();
    const std::string limit_ms = std::to_string(settings.limit.count());
    // Has no default label, so a compiler can warn when a new kind is left out; the return after
    // the switch covers a value outside the enumerators. For OutputTooLarge the detail stands
    // where the number of bytes belongs, so it has to be the bare number.
    switch (e.kind) {
      case Kind::Start: return std::unexpected("could not start " + shown(exe) + ": " + e.detail);
      case Kind::Write: return std::unexpected("could not write oracle request: " + e.detail);
      case Kind::WriteTimeout:
        return std::unexpected("could not write oracle request: the oracle did not read it within the " + limit_ms +
                               " ms protocol limit");
      case Kind::Poll: return std::unexpected("could not poll oracle process: " + e.detail);
      case Kind::Timeout: return std::unexpected("oracle exceeded the " + limit_ms + " ms protocol limit");
      case Kind::Collect: return std::unexpected("oracle process failed: " + e.detail);
      case Kind::OutputTooLarge:
        return std::unexpected("oracle process failed: output exceeds the " + e.detail + " byte limit");
    }
    return std::unexpected(std::string("oracle process failed"));
  }
  // The exit status is judged before the output is parsed, so a well-formed response from a child
  // that then failed is not imported.
  if (!exited_successfully(ran->wait_status))
    return std::unexpected("oracle exited with " + describe_wait_status(ran->wait_status) + ": " +
                           std::string(utf8::trim_white_space(utf8::to_lossy(ran->error_text))));
  auto response = parse_oracle_response(ran->output);
  if (!response) return std::unexpected("oracle returned invalid JSON: " + response.error().message);
  OracleExchange exchange;
  // Uses the request's limit, not the caller's: build_oracle_request has already raised 0 to 1
  // there, so the oracle and the import work with the same number. Rejected candidates do not fail
  // the exchange; a response whose candidates are all rejected still succeeds with no states.
  exchange.import = import_oracle_response(*response, problem, state, request.candidate_limit);
  exchange.proof = std::move(response->proof);
  return exchange;
}

OracleConsultation consult_external_oracles(const LayoutProblem& problem, const LayoutState& state,
                                            const LayoutAnalysis& analysis,
                                            const std::vector<std::uint64_t>& residual, std::uint64_t candidate_limit,
                                            const OracleExchangeSettings& settings) {
  OracleConsultation consultation;
  for (const ExternalOracleConfig& config : read_oracle_configuration()) {
    // Built afresh for each oracle because the kind is part of the request; the other inputs are
    // the same for both.
    const ExternalOracleRequest request =
        build_oracle_request(problem, state, analysis, residual, config.kind, candidate_limit);
    ExternalOracleEvidence evidence;
    evidence.oracle = config.name;
    evidence.kind = config.kind;
    // Runs one after the other and blocks the caller. With two oracles at the default limit of
    // 5000 ms, a consultation can take about 10 seconds.
    auto exchange = run_oracle_exchange(config, request, problem, state, settings);
    if (!exchange) {
      evidence.error = std::move(exchange.error());
    } else {
      evidence.imported_candidates = exchange->import.imported;
      evidence.rejected_candidates = exchange->import.rejected;
      evidence.proof = std::move(exchange->proof);
      // The states carry no oracle name, but each record's imported_candidates tells how many it
      // added. With counts 2 and 3, states 0 to 1 come from the first oracle and 2 to 4 from the
      // second.
      for (LayoutState& s : exchange->import.states) consultation.states.push_back(std::move(s));
    }
    consultation.evidence.push_back(std::move(evidence));
  }
  return consultation;
}

}  // namespace nesting::rect_refined
