// One call as the window receives it from the page: the message text that
// the bridge script posts ({"cmd": name, "args": {...}}), answered with the
// envelope text that the script reads ({"ok":true,"value":...} or
// {"ok":false,"error":"..."}). No display is involved: the window hands
// over the text and its channel opener and returns the envelope to the page.
#pragma once

#include <string>
#include <string_view>

#include "veltrix_app/commands.hpp"

namespace veltrix::app {

// Answers one page message. The text is untrusted and is bounded before any
// reader walks it: a member of the message (the arguments above all) that
// nests deeper than the JSON reader allows a document is refused with the
// reader's own message, placed as the reader places it in that member's
// text; only then is the message parsed. A text that is not an object with
// a string "cmd" is "malformed command message"; a name that is not a
// command is command_not_found_message; otherwise the command's answer.
std::string answer_page_message(const AppState* state, std::string_view text, const ChannelOpener& open_channel);

}  // namespace veltrix::app
