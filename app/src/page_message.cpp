// The page's message in, the envelope out. The depth of the text is checked
// first, in one pass without recursion, because everything after it (the
// tree parser, the copy of the arguments, the argument readers) recurses
// once per level and a page can post a text nested a million levels deep.
#include "veltrix_app/page_message.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "nesting_types/json/reader.hpp"

namespace veltrix::app {

namespace {

using nlohmann::json;
namespace js = nesting::json;

std::string envelope(const CommandAnswer& a) {
  return a.ok ? R"({"ok":true,"value":)" + a.json + "}" : R"({"ok":false,"error":)" + a.json + "}";
}

std::string error_envelope(std::string_view text) {
  return envelope({false, json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace)});
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The reader's depth message for the message text, if it nests too deep.
// Each member value of the message object counts as a document of its own
// (the arguments may nest as deep as a document read alone, the message
// object around them not counted), its position taken from the member's own
// text; a message that is not an object counts as a whole.
std::optional<std::string> depth_refusal(std::string_view text) {
  auto refusal = [](std::string_view document) -> std::optional<std::string> {
    if (auto s = js::JsonReader(document).check_depth(); !s) return std::move(s.error().message);
    return std::nullopt;
  };
  std::size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  if (i >= text.size() || text[i] != '{') return refusal(text);
  // Levels counted from the message object (level 1); a member's value
  // starts after a colon at level 1, so its own level n is level n + 1 here.
  std::size_t member = std::string_view::npos;
  int level = 0;
  for (; i < text.size(); ++i) {
    switch (text[i]) {
      case '"':
        for (++i; i < text.size() && text[i] != '"'; ++i)
          if (text[i] == '\\') ++i;
        break;
      case ':':
        if (level == 1) member = i + 1;
        break;
      case '[':
      case '{':
        // The reader refuses a document's level kJsonMaxDepth: reading the
        // member would refuse this bracket. The reader's check says so, in
        // the member's own text.
        if (++level >= js::kJsonMaxDepth + 1) {
          if (member != std::string_view::npos) {
            if (auto r = refusal(text.substr(member))) return r;
          }
          return refusal(text).value_or(std::string(js::kRecursionLimitExceeded));
        }
        break;
      case ']':
      case '}':
        if (level > 0) --level;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string answer_page_message(const AppState* state, std::string_view text, const ChannelOpener& open_channel) {
  if (auto refused = depth_refusal(text)) return error_envelope(*refused);
  const json message = json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return error_envelope("malformed command message");
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return error_envelope("malformed command message");
  const std::string& name = cmd->get_ref<const std::string&>();
  const auto args = message.find("args");
  static const json no_arguments = json::object();
  auto result = invoke_handler(state, name, args != message.end() ? *args : no_arguments, open_channel);
  return result ? envelope(*result) : error_envelope(command_not_found_message(name));
}

}  // namespace veltrix::app
