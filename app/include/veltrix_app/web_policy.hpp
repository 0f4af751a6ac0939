// What the window decides without a display: the application's own scheme
// and origin, the content-security policy of its pages, the content type of
// an asset, the lookup of an asset with its fallbacks, which pages may call
// commands, the object addresses the window saves as downloads, the channel
// marker of the bridge, and the bare file name a download is written under.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace veltrix::app {

inline constexpr std::string_view kAppScheme = "veltrix";
// Every page of the application lives under this origin.
inline constexpr std::string_view kAppOrigin = "veltrix://app";
inline constexpr std::string_view kStartUri = "veltrix://app/index.html";
// The text a channel argument serialises to, followed by its callback id.
inline constexpr std::string_view kChannelMarker = "__VELTRIX_CHANNEL__:";

// One embedded front-end file.
struct Asset {
  std::string_view path;  // absolute, beginning with "/"
  std::span<const unsigned char> bytes;
};

// The policy sent with every HTML page.
std::string_view content_security_policy();

// The standard content type of the path's extension.
std::string_view content_type_for(std::string_view path);

// The path part of a URI of the application's origin ("/index.html" for
// "veltrix://app/index.html?x"), or none for any other URI.
std::optional<std::string> application_path(std::string_view uri);

// Whether a page at `uri` belongs to the application (may call commands,
// may be navigated to).
bool is_application_uri(std::string_view uri);

// Whether `uri` is an object address made by one of the application's pages
// ("blob:veltrix://app/<id>", how the page hands over an exported file).
// The window saves such an address as a download and never shows it.
bool is_application_blob_uri(std::string_view uri);

// The asset for `path`: the key itself, else path + ".html", then
// path + "/index.html", then "/index.html". `fallback` tells whether the
// key itself was missing.
struct AssetLookup {
  const Asset* asset = nullptr;
  bool fallback = false;
};
AssetLookup resolve_asset(std::span<const Asset> table, std::string_view path);

// The callback id of a channel argument, or a message saying why the value
// is not a channel.
[[nodiscard]] std::expected<std::uint64_t, std::string> parse_channel_marker(const nlohmann::json& value);

// The longest file name, in bytes, that a download is written under.
inline constexpr std::size_t kMaxFileNameBytes = 120;

// `name` with `insert` placed before its extension ("a.svg", " (1)" ->
// "a (1).svg"), within kMaxFileNameBytes: when it is longer, the part before
// the extension is shortened, between whole characters, so that `insert`
// and the extension are kept. The extension is what follows the last dot,
// unless the dot begins the name or the extension leaves fewer than four
// bytes for the rest; then the whole name is shortened from its end.
std::string fit_file_name(std::string_view name, std::string_view insert = {});

// A name safe to create in a directory: the last path component only;
// blanks, controls (the bidirectional ones U+061C, U+200E, U+200F,
// U+202A-U+202E and U+2066-U+2069 too), ill-formed bytes and <>:"|?*
// replaced by '_'; letters
// of any script kept; no leading dot; at most 120 bytes, the part before
// the extension cut between whole characters (fit_file_name); "download"
// when nothing is left.
std::string safe_file_name(std::string_view suggested);

}  // namespace veltrix::app
