// Where a download is written: the first free name in the download folder,
// claimed by creating the file in one step, so that a file already there is
// never replaced.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace veltrix::app {

// `name` with the counter `n` before its last extension, as "name (n).ext"
// ("a.svg", 1 -> "a (1).svg"); a name without an extension gets " (n)" at
// the end; n = 0 gives `name` unchanged. The result stays within
// kMaxFileNameBytes: the part before the extension is shortened, between
// whole characters, so that the counter and the extension are kept.
std::string numbered_file_name(std::string_view name, unsigned n);

// Creates a new empty file in `folder` under `name` (a name from
// safe_file_name), else "name (1)", "name (2)", ... and returns its path.
// Each try creates the file exclusively (O_CREAT | O_EXCL), so a name taken
// by a file, a directory or a link, even one made a moment earlier by
// another program, is skipped and never opened. Fails with a message when
// the folder refuses the file or no free name is left.
[[nodiscard]] std::expected<std::filesystem::path, std::string> claim_free_file(const std::filesystem::path& folder,
                                                                                std::string_view name);

}  // namespace veltrix::app
