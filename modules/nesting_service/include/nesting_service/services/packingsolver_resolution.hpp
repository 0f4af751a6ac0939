// Where the PackingSolver executables are looked for at start-up, and the
// "packing_solver" member of the "--self-check" report.
//
// Candidates, in order: the kind's override variable
// (VELTRIX_PACKINGSOLVER_RECTANGLE, _IRREGULAR, _BOX: the file itself),
// NESTING_RUNTIME_DIR/<file>, <resources>/packingsolver/<file>,
// <program dir>/packingsolver/<file>, <program dir>/<file>,
// <program dir>/../packingsolver/<file>, and the build's own
// <source tree>/.build/runtime/linux-x64/<file>. The first candidate that
// exists and verifies wins; a candidate that does not exist is skipped, and
// one that exists but cannot be resolved or verified is reported while the
// later ones are still tried.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "nesting_service/services/packingsolver_manifest.hpp"

namespace nesting {

// The canonical path of the first candidate that verifies against
// `manifest`. Failures: NotDeclared "Missing trusted {} runtime record.",
// the candidates' messages joined with one space (of the kind of the first
// candidate's failure), or NotInstalled "PackingSolver {} is not installed
// for {}." when no candidate exists.
[[nodiscard]] std::expected<std::filesystem::path, PackingSolverError> resolve_packingsolver_runtime(
    const RuntimeManifest& manifest, RuntimeKind kind, const std::optional<std::filesystem::path>& resource_dir);

// The same against the embedded manifest (its failure passes through).
[[nodiscard]] std::expected<std::filesystem::path, PackingSolverError> resolve_packingsolver_runtime(
    RuntimeKind kind, const std::optional<std::filesystem::path>& resource_dir);

// {"configured", "manifest", "target"}: manifest is the embedded text as a
// tree (null when it is not JSON), target "linux-x64", and configured is
// true only when the manifest is accepted and at least one of the three
// executables resolves and verifies, so the report never claims a runtime
// that cannot run.
nlohmann::json packing_solver_status(const std::optional<std::filesystem::path>& resource_dir = std::nullopt);

}  // namespace nesting
