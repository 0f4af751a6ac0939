/*
 * Looks up the current and peak resident sizes by scanning /proc/self/status afresh on every call,
 * and asks glibc's allocator to return free memory.
 */
#include "nesting_common/process_memory.hpp"

#include <cstdio>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace nesting {

namespace {

// The value in kB of one "Name:   1234 kB" line of /proc/self/status, in bytes.
std::optional<std::uint64_t> status_field_bytes(const char* name) {
  std::FILE* file = std::fopen("/proc/self/status", "r");
  if (file == nullptr) return std::nullopt;
  std::optional<std::uint64_t> out;
  char line[256];
  const std::size_t name_length = std::strlen(name);
  while (std::fgets(line, sizeof line, file) != nullptr) {
    // Requiring the colon right after the name rejects longer field names that merely begin with
    // it.
    if (std::strncmp(line, name, name_length) != 0 || line[name_length] != ':') continue;
    unsigned long long kb = 0;
    // For "VmRSS:   1234 kB" this yields 1234 * 1024 = 1263616 bytes; an unparsable number leaves
    // the result empty.
    if (std::sscanf(line + name_length + 1, "%llu", &kb) == 1) out = static_cast<std::uint64_t>(kb) * 1024U;
    break;
  }
  std::fclose(file);
  return out;
}

}  // namespace

std::optional<std::uint64_t> process_resident_bytes() { return status_field_bytes("VmRSS"); }

std::optional<std::uint64_t> process_peak_resident_bytes() { return status_field_bytes("VmHWM"); }

void release_free_memory() {
#if defined(__GLIBC__)
  (void)malloc_trim(0);
#endif
}

}  // namespace nesting
