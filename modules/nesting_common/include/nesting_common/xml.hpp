// XML text escaping and the SVG attribute writer shared by every layout
// drawing: texts from the order are escaped once, attributes written alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nesting {

// Replaces & < > " ' by their entities (the ampersand first, so entities are
// not escaped twice). Characters that XML 1.0 does not allow are dropped
// (control characters other than tab, line feed and carriage return; U+FFFE,
// U+FFFF), and every ill-formed UTF-8 stretch becomes U+FFFD, so the result
// is always well-formed character data for an element or attribute.
std::string escape_xml(std::string_view text);

// Appends one attribute to an open tag: a space, then name="value". The value
// is written as given (escape texts from the order first).
void append_svg_attribute(std::string& out, std::string_view name, std::string_view value);
void append_svg_attribute(std::string& out, std::string_view name, std::uint64_t value);

}  // namespace nesting
