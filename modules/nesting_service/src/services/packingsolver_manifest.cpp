// Reading the embedded runtime manifest and verifying executables against
// it: the file is opened once, hashed through that descriptor with
// OpenSSL's SHA-256 in 64 KiB chunks, and kept open for the run.
#include "nesting_service/services/packingsolver_manifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "nesting_common/utf8.hpp"
#include "os_error_text.hpp"

namespace nesting {
namespace {

std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

// A SHA-256 computation in progress.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
      EVP_MD_CTX_free(ctx_);
      ctx_ = nullptr;
    }
  }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  bool update(const void* data, std::size_t n) { return ctx_ && EVP_DigestUpdate(ctx_, data, n) == 1; }
  std::expected<std::string, std::string> finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ctx_ || EVP_DigestFinal_ex(ctx_, digest, &length) != 1) return std::unexpected("SHA-256 is not available");
    return hex(digest, length);
  }

 private:
  EVP_MD_CTX* ctx_;
};

std::string invalid(std::string_view why) { return "Invalid embedded PackingSolver manifest: " + std::string(why); }

// The JSON text as a tree; a key repeated inside one object is an error.
std::expected<nlohmann::json, std::string> parse_strict(std::string_view text) {
  std::vector<std::set<std::string>> open_objects;
  std::string repeated;
  const auto callback = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& value) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) open_objects.emplace_back();
    else if (event == E::object_end && !open_objects.empty()) open_objects.pop_back();
    else if (event == E::key && !open_objects.empty() && !open_objects.back().insert(value.get<std::string>()).second &&
             repeated.empty())
      repeated = value.get<std::string>();
    return true;
  };
  try {
    nlohmann::json tree = nlohmann::json::parse(text.begin(), text.end(), callback);
    if (!repeated.empty()) return std::unexpected("duplicate key \"" + repeated + "\"");
    return tree;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<std::string, std::string> string_member(const nlohmann::json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::unexpected("missing field \"" + std::string(key) + "\"");
  if (!it->is_string()) return std::unexpected("field \"" + std::string(key) + "\" must be a string");
  return it->get<std::string>();
}

std::expected<RuntimeManifest, std::string> read_manifest_tree(const nlohmann::json& tree) {
  if (!tree.is_object()) return std::unexpected(std::string("the manifest must be an object"));
  RuntimeManifest manifest;
  const auto version = tree.find("schema_version");
  if (version == tree.end()) return std::unexpected(std::string("missing field \"schema_version\""));
  if (!version->is_number_unsigned() || version->get<std::uint64_t>() > UINT32_MAX)
    return std::unexpected(std::string("field \"schema_version\" must be an unsigned 32-bit integer"));
  manifest.schema_version = static_cast<std::uint32_t>(version->get<std::uint64_t>());
  auto product = string_member(tree, "product");
  if (!product) return std::unexpected(product.error());
  manifest.product = std::move(*product);
  auto target = string_member(tree, "target");
  if (!target) return std::unexpected(target.error());
  manifest.target = std::move(*target);
  const auto runtimes = tree.find("runtimes");
  if (runtimes == tree.end()) return std::unexpected(std::string("missing field \"runtimes\""));
  if (!runtimes->is_object()) return std::unexpected(std::string("field \"runtimes\" must be an object"));
  for (const auto& [name, record] : runtimes->items()) {
    if (!record.is_object()) return std::unexpected("runtime \"" + name + "\" must be an object");
    RuntimeRecord r;
    for (auto [field, slot] : {std::pair{"filename", &r.filename}, std::pair{"upstream_commit", &r.upstream_commit},
                               std::pair{"sha256", &r.sha256}}) {
      auto text = string_member(record, field);
      if (!text) return std::unexpected(text.error());
      *slot = std::move(*text);
    }
    manifest.runtimes.emplace(name, std::move(r));
  }
  return manifest;
}

}  // namespace

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

std::string_view runtime_kind_name(RuntimeKind kind) {
  switch (kind) {
    case RuntimeKind::Rectangle:
      return "rectangle";
    case RuntimeKind::Irregular:
      return "irregular";
    case RuntimeKind::Box:
      return "box";
  }
  return "unknown";
}

std::expected<RuntimeManifest, std::string> parse_runtime_manifest(std::string_view text) {
  auto tree = parse_strict(text);
  if (!tree) return std::unexpected(invalid(tree.error()));
  auto manifest = read_manifest_tree(*tree);
  if (!manifest) return std::unexpected(invalid(manifest.error()));
  if (manifest->schema_version != 1 || manifest->product != "vuvozaz_ivovori" || manifest->target != kRuntimeTarget)
    return std::unexpected(std::string("Embedded PackingSolver manifest does not match this product and target."));
  return manifest;
}

const std::expected<RuntimeManifest, std::string>& runtime_manifest() {
  static const std::expected<RuntimeManifest, std::string> outcome =
      parse_runtime_manifest(embedded_runtime_manifest_text());
  return outcome;
}

std::expected<VerifiedExecutable, std::string> open_verified_executable(const RuntimeManifest& manifest,
                                                                        RuntimeKind kind,
                                                                        const std::filesystem::path& path) {
  const std::string_view name = runtime_kind_name(kind);
  const auto record = manifest.runtimes.find(name);
  if (record == manifest.runtimes.end())
    return std::unexpected("The " + std::string(name) + " runtime is not declared in the trusted manifest.");
  const std::string& native = path.native();
  const std::string shown = utf8::to_lossy(native);
  if (native.find('\0') != std::string::npos)
    return std::unexpected("Runtime " + shown + " cannot be opened: file name contained an unexpected NUL byte");
  int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR) fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("Runtime " + shown + " cannot be opened: " + os_error_text(errno));
  auto file = std::make_shared<const FileHandle>(fd);

  struct stat info{};
  if (::fstat(fd, &info) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("PackingSolver runtime must be a regular file."));

  Sha256 digest;
  std::vector<unsigned char> buffer(65536);
  bool interpreted = false;
  bool first = true;
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) break;
    if (first) interpreted = n >= 2 && buffer[0] == '#' && buffer[1] == '!';
    first = false;
    if (!digest.update(buffer.data(), static_cast<std::size_t>(n)))
      return std::unexpected(std::string("SHA-256 is not available"));
    offset += n;
  }
  auto computed = digest.finish();
  if (!computed) return std::unexpected(computed.error());
  if (*computed != record->second.sha256)
    return std::unexpected("PackingSolver " + std::string(name) + " executable does not match the trusted " +
                           manifest.target + " SHA-256.");
  return VerifiedExecutable{{manifest.target, record->second.upstream_commit, std::move(*computed)},
                            path,
                            std::move(file),
                            interpreted};
}

std::expected<VerifiedRuntime, std::string> verify_packingsolver_executable(const RuntimeManifest& manifest,
                                                                            RuntimeKind kind,
                                                                            const std::filesystem::path& path) {
  auto opened = open_verified_executable(manifest, kind, path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return std::move(opened->runtime);
}

std::expected<VerifiedRuntime, std::string> verify_runtime_at_path(RuntimeKind kind,
                                                                   const std::filesystem::path& path) {
  const auto& manifest = runtime_manifest();
  if (!manifest) return std::unexpected(manifest.error());
  return verify_packingsolver_executable(*manifest, kind, path);
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes.data(), bytes.size());
  return digest.finish().value_or(std::string());
}

}  // namespace nesting
