// Reading the embedded runtime manifest and verifying executables against
// it with OpenSSL's SHA-256 in 64 KiB chunks. For a run the file is copied
// into a sealed memory file, and that copy is hashed and kept for the run:
// the bytes that run are the bytes whose digest matched.
#include "nesting_service/services/packingsolver_manifest.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <optional>
#include <utility>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "nesting_common/utf8.hpp"
#include "os_error_text.hpp"
#include "owned_fd.hpp"

namespace nesting {
namespace {

// Decides whether a file on disk is the executable the manifest describes, and returns facts about
// it or a descriptor of a sealed copy. Manifest text passes through parse_strict and
// read_manifest_tree, and the embedded one is read once per process. A check finds the record for
// a runtime kind, opens the file, hashes it through the descriptor and compares digests as text.
// They are written in lower case here, so the manifest must use lower case too. RuntimeFileCheck
// remembers its last answer under a mutex to spare repeated hashing.
std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    // High half first: the byte 0x3A becomes "3a".
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

PackingSolverError digest_unavailable() {
  return {PackingSolverError::Kind::NotVerified, "SHA-256 is not available"};
}

// A SHA-256 computation in progress.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    // A context that cannot be set up is freed and set to null, so null is the single mark of
    // failure: update() then returns false and finish() an error. The destructor needs no test,
    // since EVP_MD_CTX_free accepts null.
    if (ctx_ && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
      EVP_MD_CTX_free(ctx_);
      ctx_ = nullptr;
    }
  }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  // The context is owned through a raw pointer; a copy would free it a second time.
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  bool update(const void* data, std::size_t n) { return ctx_ && EVP_DigestUpdate(ctx_, data, n) == 1; }
  // Ends the computation, so it is called once, after the last update(). SHA-256 gives 32 bytes,
  // hence 64 characters.
  std::expected<std::string, PackingSolverError> finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ctx_ || EVP_DigestFinal_ex(ctx_, digest, &length) != 1) return std::unexpected(digest_unavailable());
    return hex(digest, length);
  }

 private:
  EVP_MD_CTX* ctx_;
};

PackingSolverError invalid(std::string_view why) {
  return {PackingSolverError::Kind::ManifestInvalid, "Invalid embedded PackingSolver manifest: " + std::string(why)};
}

// The JSON text as a tree; a key repeated inside one object is an error.
std::expected<nlohmann::json, PackingSolverError> parse_strict(std::string_view text) {
  // One set of keys for each object still open, the innermost last. The same key may thus appear
  // at different depths, as in {"a":{"b":1},"b":2}, while {"b":1,"b":2} is refused. Without this
  // the parser would accept the repeated key silently.
  std::vector<std::set<std::string>> open_objects;
  std::string repeated;
  const auto callback = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& value) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) open_objects.emplace_back();
    else if (event == E::object_end && !open_objects.empty()) open_objects.pop_back();
    else if (event == E::key && !open_objects.empty() && !open_objects.back().insert(value.get<std::string>()).second &&
             repeated.empty())
      repeated = value.get<std::string>();
    // False would drop the value from the tree; the callback only watches.
    return true;
  };
  try {
    nlohmann::json tree = nlohmann::json::parse(text.begin(), text.end(), callback);
    // Looked at after the whole text has parsed, so a syntax error is reported in preference to a
    // repeated key. The key named is the first one found repeated.
    if (!repeated.empty()) return std::unexpected(invalid("duplicate key \"" + repeated + "\""));
    return tree;
  } catch (const std::exception& e) {
    return std::unexpected(invalid(e.what()));
  }
}

// Tells a missing field from one of the wrong type. An empty string is accepted.
std::expected<std::string, PackingSolverError> string_member(const nlohmann::json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::unexpected(invalid("missing field \"" + std::string(key) + "\""));
  if (!it->is_string()) return std::unexpected(invalid("field \"" + std::string(key) + "\" must be a string"));
  return it->get<std::string>();
}

std::expected<RuntimeManifest, PackingSolverError> read_manifest_tree(const nlohmann::json& tree) {
  if (!tree.is_object()) return std::unexpected(invalid("the manifest must be an object"));
  RuntimeManifest manifest;
  const auto version = tree.find("schema_version");
  if (version == tree.end()) return std::unexpected(invalid("missing field \"schema_version\""));
  // The parser stores a plain non-negative integer as unsigned, so -1, 1.0 and "1" are refused.
  // The range test must precede the cast, which would turn 4294967296 into 0.
  if (!version->is_number_unsigned() || version->get<std::uint64_t>() > UINT32_MAX)
    return std::unexpected(invalid("field \"schema_version\" must be an unsigned 32-bit integer"));
  manifest.schema_version = static_cast<std::uint32_t>(version->get<std::uint64_t>());
  auto product = string_member(tree, "product");
  if (!product) return std::unexpected(product.error());
  manifest.product = std::move(*product);
  auto target = string_member(tree, "target");
  if (!target) return std::unexpected(target.error());
  manifest.target = std::move(*target);
  const auto runtimes = tree.find("runtimes");
  if (runtimes == tree.end()) return std::unexpected(invalid("missing field \"runtimes\""));
  if (!runtimes->is_object()) return std::unexpected(invalid("field \"runtimes\" must be an object"));
  // Names are not compared with the known kinds here, and further fields are ignored; a kind that
  // is absent shows up later, in trusted_record. Nor is the form of the digest text checked: a
  // malformed one equals no computed digest.
  for (const auto& [name, record] : runtimes->items()) {
    if (!record.is_object()) return std::unexpected(invalid("runtime \"" + name + "\" must be an object"));
    RuntimeRecord r;
    // Each pair carries a pointer into `r`, so copying the pairs still fills the record itself.
    // `r` is moved from only after the loop.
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

constexpr std::size_t kChunk = 65536;

// The pointer leads into the manifest's own map, so the manifest must outlive its use.
std::expected<const RuntimeRecord*, PackingSolverError> trusted_record(const RuntimeManifest& manifest,
                                                                       RuntimeKind kind) {
  const std::string_view name = runtime_kind_name(kind);
  const auto record = manifest.runtimes.find(name);
  if (record == manifest.runtimes.end())
    return std::unexpected(PackingSolverError{
        PackingSolverError::Kind::NotDeclared,
        "The " + std::string(name) + " runtime is not declared in the trusted manifest."});
  return &record->second;
}

// The status is read through the descriptor, not the path, so it describes the very file that is
// hashed even if the path is replaced meanwhile.
struct OpenedRuntimeFile {
  OwnedFd fd;
  struct stat info{};
};

// Opens a runtime file for reading (following links) without waiting on
// it: a FIFO or a device put where an executable belongs must not hold the
// caller, so the open does not block and anything but a regular file is
// refused before a byte is read.
std::expected<OpenedRuntimeFile, PackingSolverError> open_runtime_file(const std::filesystem::path& path) {
  const std::string& native = path.native();
  const std::string shown = utf8::to_lossy(native);
  // c_str() ends at the first NUL for the system call, so such a path would open a different,
  // shorter name.
  if (native.find('\0') != std::string::npos)
    return std::unexpected(
        PackingSolverError::io("Runtime " + shown + " cannot be opened: file name contained an unexpected NUL byte"));
  int fd;
  do fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return std::unexpected(PackingSolverError::io("Runtime " + shown + " cannot be opened: " + os_error_text(errno)));
  OpenedRuntimeFile file;
  // Ownership is taken before fstat, so the error returns below close the descriptor.
  file.fd = OwnedFd(fd);
  if (::fstat(fd, &file.info) != 0) return std::unexpected(PackingSolverError::io(os_error_text(errno)));
  if (!S_ISREG(file.info.st_mode))
    return std::unexpected(
        PackingSolverError{PackingSolverError::Kind::NotRegularFile, "PackingSolver runtime must be a regular file."});
  return file;
}

// SHA-256 of everything readable through `fd` from offset 0, in 64 KiB
// chunks through one buffer; `bytes`, when given, receives the count hashed.
std::expected<std::string, PackingSolverError> hash_descriptor(int fd, std::uint64_t* bytes = nullptr) {
  Sha256 digest;
  std::vector<unsigned char> buffer(kChunk);
  // pread works from this offset and leaves the descriptor's own position alone, so one descriptor
  // can be hashed and then copied from the start. A file of 150000 bytes is read as 65536, 65536
  // and 18928 bytes, then 0 ends the loop.
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0) {
      // The offset has not moved yet, so an interrupted read is repeated at the same place.
      if (errno == EINTR) continue;
      return std::unexpected(PackingSolverError::io(os_error_text(errno)));
    }
    if (n == 0) break;
    if (!digest.update(buffer.data(), static_cast<std::size_t>(n))) return std::unexpected(digest_unavailable());
    offset += n;
  }
  // Written only after a complete read; on a read error the caller's value stays as it was.
  if (bytes) *bytes = static_cast<std::uint64_t>(offset);
  return digest.finish();
}

// An empty optional means the digest matches; a value is the refusal to return. The comparison is
// exact, including letter case.
std::optional<PackingSolverError> compare_digest(const RuntimeManifest& manifest, RuntimeKind kind,
                                                 const RuntimeRecord& record, const std::string& digest) {
  if (digest == record.sha256) return std::nullopt;
  return PackingSolverError{PackingSolverError::Kind::NotVerified,
                            "PackingSolver " + std::string(runtime_kind_name(kind)) +
                                " executable does not match the trusted " + manifest.target + " SHA-256."};
}

#ifndef MFD_EXEC
// Supplies the flag where the system headers lack it. Whether the running kernel accepts it is
// found out in sealed_copy.
#define MFD_EXEC 0x0010U
#endif

// The file's bytes, at most `limit` of them, copied into an anonymous
// memory file that is then sealed against every change (write, grow,
// shrink, and further seals): whatever happens to the file afterwards, the
// copy stays as it was read. The copy is executable (MFD_EXEC where the
// kernel knows it) and closed on exec.
std::expected<OwnedFd, PackingSolverError> sealed_copy(int source, std::uint64_t limit) {
  int fd = ::memfd_create("packingsolver", MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
  // EINVAL is the answer of a kernel that does not know the flag, so the call is repeated without
  // it. Other errors are not retried.
  if (fd < 0 && errno == EINVAL) fd = ::memfd_create("packingsolver", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return std::unexpected(PackingSolverError::io(os_error_text(errno)));
  OwnedFd copy(fd);
  std::vector<char> buffer(kChunk);
  // With the limit one above the hashed size, an unchanged file ends at n == 0. For 100000 hashed
  // bytes the reads ask for 65536, 34465 and 1 and get 65536, 34464 and 0. A file that grew fills
  // the extra byte, which changes the digest of the copy.
  for (off_t offset = 0; static_cast<std::uint64_t>(offset) < limit;) {
    const std::uint64_t left = limit - static_cast<std::uint64_t>(offset);
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left));
    const ssize_t n = ::pread(source, buffer.data(), want, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(PackingSolverError::io(os_error_text(errno)));
    }
    if (n == 0) break;
    // A write may take fewer bytes than offered, so the rest is offered again until the whole
    // chunk is in the copy.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(copy.fd, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(PackingSolverError::io(os_error_text(errno)));
      }
      done += w;
    }
    offset += n;
  }
  // Sealing has to come last, because the write seal would refuse the writes above.
  if (::fcntl(copy.fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
    return std::unexpected(PackingSolverError::io(os_error_text(errno)));
  return copy;
}

}  // namespace

FileHandle::~FileHandle() {
  // A negative value stands for no descriptor.
  if (fd_ >= 0) ::close(fd_);
}

// These names are also the keys looked up in the manifest's runtimes, so a change here needs the
// same change there.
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

std::expected<RuntimeManifest, PackingSolverError> parse_runtime_manifest(std::string_view text) {
  auto tree = parse_strict(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  auto manifest = read_manifest_tree(*tree);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  // All three values must agree. A well-formed manifest for another product, target or schema is
  // refused as a whole, before any record is used.
  if (manifest->schema_version != 1 || manifest->product != "vuvozaz_ivovori" || manifest->target != kRuntimeTarget)
    return std::unexpected(PackingSolverError{
        PackingSolverError::Kind::ManifestInvalid,
        "Embedded PackingSolver manifest does not match this product and target."});
  return manifest;
}

const std::expected<RuntimeManifest, PackingSolverError>& runtime_manifest() {
  // Initialised once, on the first call, even when several threads ask together. A failure is kept
  // as well, so later calls return the same error, and the reference stays valid until static
  // objects are destroyed.
  static const std::expected<RuntimeManifest, PackingSolverError> outcome =
      parse_runtime_manifest(embedded_runtime_manifest_text());
  return outcome;
}

std::expected<VerifiedExecutable, PackingSolverError> open_verified_executable(const RuntimeManifest& manifest,
                                                                               RuntimeKind kind,
                                                                               const std::filesystem::path& path) {
  auto record = trusted_record(manifest, kind);
  if (!record) return std::unexpected(std::move(record.error()));
  auto file = open_runtime_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  // The file is checked first, so a wrong (perhaps huge) file is refused
  // without being copied; the copy then takes no more than was hashed (one
  // byte more shows that the file grew meanwhile).
  std::uint64_t size = 0;
  auto first = hash_descriptor(file->fd.fd, &size);
  if (!first) return std::unexpected(std::move(first.error()));
  if (auto refused = compare_digest(manifest, kind, **record, *first)) return std::unexpected(std::move(*refused));
  auto sealed = sealed_copy(file->fd.fd, size + 1);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  // From here on only the sealed copy is used, so the file on disk can be let go.
  file->fd.reset();
  // What decides is the digest of the sealed copy itself: the bytes that
  // will run.
  auto digest = hash_descriptor(sealed->fd);
  if (!digest) return std::unexpected(std::move(digest.error()));
  if (auto refused = compare_digest(manifest, kind, **record, *digest)) return std::unexpected(std::move(*refused));
  // Notes whether the copy starts with "#!", the mark of a script run by an interpreter. A file
  // shorter than two bytes counts as not interpreted.
  char head[2] = {};
  const bool interpreted = ::pread(sealed->fd, head, 2, 0) == 2 && head[0] == '#' && head[1] == '!';
  // Takes the descriptor out of `sealed`, so that FileHandle becomes its one owner and it is not
  // closed on return. It stays open until the last shared pointer to the handle is gone.
  const int fd = std::exchange(sealed->fd, -1);
  return VerifiedExecutable{{manifest.target, (*record)->upstream_commit, std::move(*digest)},
                            path,
                            std::make_shared<const FileHandle>(fd),
                            interpreted};
}

// Hashes the file in place, without a copy. The answer covers the bytes read at that moment and
// holds no descriptor, so a run uses open_verified_executable instead.
std::expected<VerifiedRuntime, PackingSolverError> verify_packingsolver_executable(const RuntimeManifest& manifest,
                                                                                   RuntimeKind kind,
                                                                                   const std::filesystem::path& path) {
  auto record = trusted_record(manifest, kind);
  if (!record) return std::unexpected(std::move(record.error()));
  auto file = open_runtime_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto digest = hash_descriptor(file->fd.fd);
  if (!digest) return std::unexpected(std::move(digest.error()));
  if (auto refused = compare_digest(manifest, kind, **record, *digest)) return std::unexpected(std::move(*refused));
  return VerifiedRuntime{manifest.target, (*record)->upstream_commit, std::move(*digest)};
}

std::expected<VerifiedRuntime, PackingSolverError> verify_runtime_at_path(RuntimeKind kind,
                                                                          const std::filesystem::path& path) {
  const auto& manifest = runtime_manifest();
  if (!manifest) return std::unexpected(manifest.error());
  return verify_packingsolver_executable(*manifest, kind, path);
}

namespace {

// Device and inode name the file; size and both times show a change to it. Times are joined into
// nanoseconds: 5 s and 7 ns give 5000000007. The change time also moves when the modification time
// is set back by hand.
RuntimeFileIdentity identity_of(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev),
          static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::int64_t>(info.st_size),
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
          static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec};
}

}  // namespace

std::shared_ptr<RuntimeFileCheck> make_runtime_file_check(RuntimeKind kind, std::filesystem::path path) {
  auto check = std::make_shared<RuntimeFileCheck>();
  check->kind = kind;
  check->path = std::move(path);
  return check;
}

bool runtime_file_verified(const RuntimeManifest& manifest, RuntimeFileCheck& check) {
  struct stat current{};
  // A missing or non-regular file is answered before the lock and leaves the remembered answer in
  // place. Like the open below, stat follows links.
  if (::stat(check.path.c_str(), &current) != 0 || !S_ISREG(current.st_mode)) return false;
  // Held while hashing, so a second question on the same check waits and can then use the
  // remembered answer instead of hashing in parallel.
  const std::lock_guard lock(check.mutex);
  // A mismatch is remembered as well as a match, so a wrong file is not hashed again until its
  // identity changes.
  if (check.last && check.last->first == identity_of(current)) return check.last->second;
  auto record = trusted_record(manifest, check.kind);
  if (!record) return false;
  auto file = open_runtime_file(check.path);
  if (!file) return false;
  auto digest = hash_descriptor(file->fd.fd);
  struct stat after{};
  if (::fstat(file->fd.fd, &after) != 0) return false;
  // A file that could not be read to the end counts as no match.
  const bool matches = digest && !compare_digest(manifest, check.kind, **record, *digest);
  // Kept only when the file stood still while it was hashed and its last
  // change is at least two seconds old: a later change within the file
  // system's timestamp granularity could otherwise leave the identity as it
  // was. Otherwise the next question hashes the file again.
  const RuntimeFileIdentity identity = identity_of(after);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t now_ns = static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  // The first status was read at opening, the second after hashing. For a file changed at second
  // 10, an answer at 11.5 is not kept and one at 12 is. A change time ahead of the clock gives a
  // negative age and is not kept either.
  if (identity_of(file->info) == identity && now_ns - identity.changed_ns >= 2'000'000'000)
    check.last.emplace(identity, matches);
  else
    check.last.reset();
  return matches;
}

// An unusable embedded manifest gives a plain false, and the && keeps it from being dereferenced.
bool runtime_file_verified(RuntimeFileCheck& check) {
  const auto& manifest = runtime_manifest();
  return manifest && runtime_file_verified(*manifest, check);
}

// Gives 64 lower-case characters, or an empty string when finish() fails, so a caller can tell
// failure only by the empty result.
std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes.data(), bytes.size());
  return digest.finish().value_or(std::string());
}

}  // namespace nesting
