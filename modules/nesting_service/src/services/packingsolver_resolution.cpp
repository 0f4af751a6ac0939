// Locating the PackingSolver executables: the candidate list of each kind,
// tried in order, and the self-check status built on it.
#include "nesting_service/services/packingsolver_resolution.hpp"

#include <cstdlib>
#include <system_error>
#include <vector>

#ifndef VELTRIX_SOURCE_ROOT
#define VELTRIX_SOURCE_ROOT ""
#endif

namespace nesting {
namespace {

// Each kind has its own variable, so one executable can be overridden while the other two are
// still found through the rest of the list.
const char* override_variable(RuntimeKind kind) {
  switch (kind) {
    case RuntimeKind::Rectangle:
      return "VELTRIX_PACKINGSOLVER_RECTANGLE";
    case RuntimeKind::Irregular:
      return "VELTRIX_PACKINGSOLVER_IRREGULAR";
    case RuntimeKind::Box:
      return "VELTRIX_PACKINGSOLVER_BOX";
  }
  return "";
}

// An unset variable gives nullopt, so the caller adds no candidate for it. The path holds its own
// copy of the text, so a later change to the environment does not reach it.
std::optional<std::filesystem::path> environment_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::filesystem::path(value);
}

// Builds the search order, explicit settings first and the source tree last. Nothing is checked
// here: entries may be missing or repeat a place, and the resolver tests them in turn. For an
// executable at /opt/app/bin/svc, the entries taken from its location are
// /opt/app/bin/packingsolver/FILE, /opt/app/bin/FILE and /opt/app/packingsolver/FILE.
std::vector<std::filesystem::path> candidates(RuntimeKind kind, const std::string& file,
                                              const std::optional<std::filesystem::path>& resource_dir) {
  std::vector<std::filesystem::path> list;
  // This variable names the executable itself, so the manifest's file name is not appended, unlike
  // every entry below.
  if (auto exact = environment_path(override_variable(kind))) list.push_back(*exact);
  if (auto dir = environment_path("NESTING_RUNTIME_DIR")) list.push_back(*dir / file);
  if (resource_dir) list.push_back(*resource_dir / "packingsolver" / file);
  std::error_code ec;
  // The error_code overload does not throw on a failed read: where the link cannot be read, only
  // the entries relative to the executable are left out.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && self.has_parent_path()) {
    const std::filesystem::path dir = self.parent_path();
    list.push_back(dir / "packingsolver" / file);
    list.push_back(dir / file);
    // The parent of a root directory is the root itself, so without the inequality test an
    // executable directly under / would list /packingsolver/FILE twice.
    if (dir.has_parent_path() && dir.parent_path() != dir) list.push_back(dir.parent_path() / "packingsolver" / file);
  }
  const std::filesystem::path source_root(VELTRIX_SOURCE_ROOT);
  if (!source_root.empty()) list.push_back(source_root / ".build" / "runtime" / std::string(kRuntimeTarget) / file);
  return list;
}

}  // namespace

// Returns the first candidate that exists, resolves and passes verification against the manifest.
// Failures are gathered on the way and surface only if no candidate succeeds, so a bad early entry
// is not reported when a later one works.
std::expected<std::filesystem::path, PackingSolverError> resolve_packingsolver_runtime(
    const RuntimeManifest& manifest, RuntimeKind kind, const std::optional<std::filesystem::path>& resource_dir) {
  using Kind = PackingSolverError::Kind;
  const std::string name(runtime_kind_name(kind));
  const auto record = manifest.runtimes.find(name);
  // Without a record there is no file name to search for, so this ends before any path is touched.
  if (record == manifest.runtimes.end())
    return std::unexpected(PackingSolverError{Kind::NotDeclared, "Missing trusted " + name + " runtime record."});
  std::string messages;  // every failed candidate's message
  Kind first_kind = Kind::NotInstalled;  // the first failed candidate's kind
  for (const std::filesystem::path& candidate : candidates(kind, record->second.filename, resource_dir)) {
    std::error_code ec;
    const std::filesystem::file_status found = std::filesystem::status(candidate, ec);
    if (ec || !std::filesystem::exists(found)) continue;  // missing, a dangling link, or not reachable: not installed there
    // A candidate that exists but cannot be resolved is reported, and the
    // next candidate is still tried: one unreadable directory on the list
    // must not hide a good executable further down.
    std::filesystem::path canonical = std::filesystem::canonical(candidate, ec);
    PackingSolverError failure;
    if (ec) {
      failure = PackingSolverError::io(ec.message());
    } else {
      auto verified = verify_packingsolver_executable(manifest, kind, canonical);
      // The path returned is the one that was verified, with links already resolved, not the
      // candidate as listed.
      if (verified) return canonical;
      failure = std::move(verified.error());
    }
    // Empty text marks the first failure. Two failures reading A and B give the message "A B" with
    // the kind of A.
    if (messages.empty()) first_kind = failure.kind;
    else messages += ' ';
    messages += failure.message;
  }
  // Text here means something was found but rejected; no text means no candidate existed at all.
  if (!messages.empty()) return std::unexpected(PackingSolverError{first_kind, std::move(messages)});
  return std::unexpected(PackingSolverError{
      Kind::NotInstalled, "PackingSolver " + name + " is not installed for " + std::string(kRuntimeTarget) + "."});
}

std::expected<std::filesystem::path, PackingSolverError> resolve_packingsolver_runtime(
    RuntimeKind kind, const std::optional<std::filesystem::path>& resource_dir) {
  const auto& manifest = runtime_manifest();
  if (!manifest) return std::unexpected(manifest.error());
  return resolve_packingsolver_runtime(*manifest, kind, resource_dir);
}

// One usable kind is enough for configured to be true, and the search stops there. The reasons for
// failed kinds are dropped, and a manifest that did not load leaves the flag false.
nlohmann::json packing_solver_status(const std::optional<std::filesystem::path>& resource_dir) {
  bool configured = false;
  if (const auto& manifest = runtime_manifest(); manifest) {
    for (RuntimeKind kind : {RuntimeKind::Rectangle, RuntimeKind::Irregular, RuntimeKind::Box})
      if (resolve_packingsolver_runtime(*manifest, kind, resource_dir)) {
        configured = true;
        break;
      }
  }
  const std::string_view text = embedded_runtime_manifest_text();
  // With exceptions off, malformed text yields a discarded value, which is reported below as null
  // instead of ending the status call.
  nlohmann::json tree = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  nlohmann::json status = nlohmann::json::object();  // keys in ascending order
  status["configured"] = configured;
  status["manifest"] = tree.is_discarded() ? nlohmann::json(nullptr) : std::move(tree);
  status["target"] = std::string(kRuntimeTarget);
  return status;
}

}  // namespace nesting
