// The number of cores this process may run on. Every solver sizes its thread
// teams from it: the cores online can be many more than the affinity mask
// (a pinned process, a container's cpuset) allows, and threads beyond the
// allowed cores only queue behind each other.
#pragma once

namespace nesting {

// The cores in the process's affinity mask; the cores online where the mask
// cannot be read; never less than 1.
unsigned usable_cores() noexcept;

}  // namespace nesting
