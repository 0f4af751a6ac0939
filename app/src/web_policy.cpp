// The window's decisions that need no display.
#include "veltrix_app/web_policy.hpp"

#include <charconv>

#include "nesting_common/utf8.hpp"

#include <nlohmann/json.hpp>

namespace veltrix::app {

std::string_view content_security_policy() {
  return "default-src 'self'; connect-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
         "script-src 'self'";
}

std::string_view content_type_for(std::string_view path) {
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"}, {".json", "application/json"}, {".webp", "image/webp"},
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".png", "image/png"}, {".ico", "image/x-icon"},
      {".woff2", "font/woff2"}, {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& e : kTypes)
    if (path.ends_with(e.ext)) return e.type;
  return "application/octet-stream";
}

std::optional<std::string> application_path(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return std::nullopt;
  std::string_view rest = uri.substr(kAppOrigin.size());
  // "veltrix://app.evil/..." or "veltrix://app:1/..." are other origins.
  if (!rest.empty() && rest.front() != '/') return std::nullopt;
  if (auto cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
  if (rest.empty()) rest = "/";
  return std::string(rest);
}

bool is_application_uri(std::string_view uri) { return application_path(uri).has_value(); }

bool is_application_blob_uri(std::string_view uri) {
  constexpr std::string_view kBlob = "blob:";
  return uri.starts_with(kBlob) && is_application_uri(uri.substr(kBlob.size()));
}

AssetLookup resolve_asset(std::span<const Asset> table, std::string_view path) {
  auto find = [&](std::string_view key) -> const Asset* {
    for (const auto& a : table)
      if (a.path == key) return &a;
    return nullptr;
  };
  if (const Asset* a = find(path)) return {a, false};
  std::string p(path);
  if (const Asset* a = find(p + ".html")) return {a, true};
  std::string dir = p;
  if (dir.ends_with('/')) dir.pop_back();
  if (const Asset* a = find(dir + "/index.html")) return {a, true};
  return {find("/index.html"), true};
}

std::expected<std::uint64_t, std::string> parse_channel_marker(const nlohmann::json& value) {
  if (!value.is_string()) return std::unexpected(std::string("expected a channel"));
  const auto& text = value.get_ref<const std::string&>();
  if (!std::string_view(text).starts_with(kChannelMarker)) return std::unexpected(std::string("expected a channel"));
  std::string_view digits = std::string_view(text).substr(kChannelMarker.size());
  std::uint64_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size())
    return std::unexpected(std::string("expected a channel"));
  return id;
}

std::string fit_file_name(std::string_view name, std::string_view insert) {
  // The extension is what follows the last dot, unless the dot begins the
  // name; an extension that leaves no room for a letter of the name before
  // `insert` is treated as part of the name.
  std::string_view stem = name, ext;
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) {
    ext = name.substr(dot);
    stem = name.substr(0, dot);
  }
  if (ext.size() + insert.size() + 4 > kMaxFileNameBytes) {
    stem = name;
    ext = {};
  }
  const std::size_t used = insert.size() + ext.size();
  const std::size_t room = used < kMaxFileNameBytes ? kMaxFileNameBytes - used : 0;
  if (stem.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    stem = stem.substr(0, cut);
  }
  std::string out(stem);
  out += insert;
  out += ext;
  return out;
}

std::string safe_file_name(std::string_view suggested) {
  if (auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
    suggested = suggested.substr(slash + 1);
  // Letters of any script stay (project ids are often Slovak words); what a
  // file system or a shell treats specially, controls and ill-formed bytes
  // become '_'. The bidirectional controls count as controls: one would make
  // a file manager show the name in another order ("\u202Egvs.exe" reads
  // as "exe.svg").
  constexpr std::string_view kReserved = "<>:\"|?*";
  std::string out;
  for (std::size_t pos = 0; pos < suggested.size();) {
    const auto decoded = nesting::utf8::decode(suggested, pos);
    const std::string_view piece = suggested.substr(pos, decoded.length);
    pos += decoded.length;
    const char32_t c = decoded.code_point;
    const bool bidi_control = c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
                              (c >= 0x2066 && c <= 0x2069);
    const bool control = nesting::utf8::is_control(c) || bidi_control;
    const bool keep = decoded.valid && !control && c != ' ' &&
                      (c >= 0x80 || kReserved.find(static_cast<char>(c)) == std::string_view::npos);
    out += keep ? piece : std::string_view("_");
  }
  std::size_t lead = out.find_first_not_of('.');
  out = lead == std::string::npos ? std::string() : out.substr(lead);
  // A long name loses the end of its stem, never its extension: the type of
  // the file stays what the page said.
  out = fit_file_name(out);
  if (out.find_first_not_of("_") == std::string::npos) out = "download";
  return out;
}

}  // namespace veltrix::app
