// Why a PackingSolver run, or one of its steps, gave no result: reading the
// embedded manifest, locating and verifying an executable, preparing the
// run directory, starting and supervising the child, and taking its
// certificate. The record holds the kind of failure and the whole text that
// callers show or store; callers tell failures apart by the kind, never by
// the text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace nesting {

struct PackingSolverError {
  enum class Kind : std::uint8_t {
    // The polygon run's own failures, with the texts of their makers below.
    Unavailable,        // "PackingSolver is unavailable: {}": a step before or around the child failed
    Certificate,        // the order's instance or the layout a certificate gave was refused: its own text
    Analysis,           // "PackingSolver result analysis failed: {}"
    Stage,              // "PackingSolver {stage}: {}": a file or directory of the run
    JsonSerialization,  // "PackingSolver JSON serialization failed: {}"
    Exited,             // the executable ended with a failure status
    Cancelled,          // the cancel flag stopped the run before it had a result
    // The failures of the layer's steps and of the rectangle and box runs.
    TimedOut,        // the deadline stopped the run before it had a result
    NoValidResult,   // the executable finished without a certificate that passed validation
    ResultTooLarge,  // a file the executable writes for the run grew past the size that is read
    StartFailed,     // the child could not be started
    ManifestInvalid,  // the embedded manifest was refused
    NotDeclared,     // the manifest has no record of the runtime
    NotInstalled,    // no executable of the runtime was found or configured
    NotRegularFile,  // the executable path names something other than a regular file
    NotVerified,     // the executable's SHA-256 does not match the manifest, or could not be computed
    OrderRefused,    // the order cannot be given to the run (its checks, its margins, its memory allowance)
    Io,              // the system refused a file, directory or process operation: its text
  };
  Kind kind = Kind::Unavailable;
  std::string message;  // the text shown or stored, whole

  static PackingSolverError unavailable(std::string_view detail) {
    return {Kind::Unavailable, "PackingSolver is unavailable: " + std::string(detail)};
  }
  static PackingSolverError certificate(std::string text) { return {Kind::Certificate, std::move(text)}; }
  static PackingSolverError analysis(std::string_view detail) {
    return {Kind::Analysis, "PackingSolver result analysis failed: " + std::string(detail)};
  }
  static PackingSolverError stage(std::string_view name, std::string_view detail) {
    return {Kind::Stage, "PackingSolver " + std::string(name) + ": " + std::string(detail)};
  }
  static PackingSolverError json_serialization(std::string_view detail) {
    return {Kind::JsonSerialization, "PackingSolver JSON serialization failed: " + std::string(detail)};
  }
  static PackingSolverError exited(int exit_status, std::string_view output) {
    return {Kind::Exited, "PackingSolver exited with " + std::to_string(exit_status) + ": " + std::string(output)};
  }
  static PackingSolverError cancelled() { return {Kind::Cancelled, "PackingSolver run was cancelled"}; }
  static PackingSolverError io(std::string text) { return {Kind::Io, std::move(text)}; }
};

// The text a caller shows or stores.
inline const std::string& describe(const PackingSolverError& error) { return error.message; }

}  // namespace nesting
