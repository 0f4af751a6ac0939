// The process's own memory figures and the step that hands freed heap memory
// back to the system. A job worker calls release_free_memory() after every
// job: the allocator keeps the pages a large search freed for later use, and
// without the release a finished job would leave the process at its peak size.
#pragma once

#include <cstdint>
#include <optional>

namespace nesting {

// Resident set size now (VmRSS) and its peak over the process's life (VmHWM),
// in bytes, read from /proc/self/status; none where that file is unavailable.
std::optional<std::uint64_t> process_resident_bytes();
std::optional<std::uint64_t> process_peak_resident_bytes();

// Returns the free pages of the heap to the system (malloc_trim with glibc;
// nothing elsewhere). Cheap when nothing is free; never fails.
void release_free_memory();

}  // namespace nesting
