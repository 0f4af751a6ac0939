// Starting the detached worker threads of a job service under their names.
// The services name their workers "nesting-solver-{}", "selected-solver-{}"
// and so on; Linux keeps at most 15 bytes of a thread name, so the name given
// to the operating system is shortened (keeping the worker's number) while
// the worker keeps its full name. A name the system does not take is no
// failure of the start; only a thread that cannot be created is.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace nesting {

// The longest thread name Linux keeps, in bytes (without the terminator).
inline constexpr std::size_t kOsThreadNameMax = 15;

// The name as given to the operating system: unchanged when it fits;
// otherwise its last "-{number}" part is kept and the text before it is cut
// to fit ("irregular-nesting-solver-3" gives "irregular-nes-3"). A cut never
// splits a UTF-8 sequence.
std::string os_thread_name(std::string_view name);

// Starts `body` on a new detached thread named `name`. Fails with the
// system's message only when the thread cannot be created.
[[nodiscard]] std::expected<void, std::string> start_named_worker(std::string name, std::function<void()> body);

}  // namespace nesting
