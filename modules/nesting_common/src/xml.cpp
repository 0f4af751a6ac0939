// XML text escaping and the SVG attribute writer shared by the rectangle,
// polygon and box drawings, so that every drawing writes texts and
// attributes the same way.
#include "nesting_common/xml.hpp"

#include "nesting_common/utf8.hpp"

namespace nesting {

namespace {

bool allowed_in_xml(char32_t c) {
  if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
  return c != 0xFFFE && c != 0xFFFF;  // surrogates never decode as valid UTF-8
}

}  // namespace

void append_svg_attribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  out += value;
  out += '"';
}

void append_svg_attribute(std::string& out, std::string_view name, std::uint64_t value) {
  append_svg_attribute(out, name, std::to_string(value));
}

std::string escape_xml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const utf8::Decoded d = utf8::decode(text, pos);
    if (!d.valid) {
      out += "\uFFFD";
    } else {
      switch (d.code_point) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
          if (allowed_in_xml(d.code_point)) out.append(text.substr(pos, d.length));
          break;
      }
    }
    pos += d.length;
  }
  return out;
}

}  // namespace nesting
