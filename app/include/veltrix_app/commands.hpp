// The command table of the front end and its dispatcher: the 47 command
// names, the decoding of each command's arguments in its fixed order, and
// the answer of a call (the value's JSON text, or the failure's text as a
// JSON string). The transport that delivers calls and opens channels is the
// window's; the dispatcher knows it only through `ChannelOpener`.
#pragma once

#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "veltrix_app/event_forwarding.hpp"

namespace veltrix::app {

struct AppState;

inline constexpr std::size_t kCommandCount = 47;
// The names of the command table, sorted.
extern const std::array<std::string_view, kCommandCount> kCommandNames;

// The answer of one call: `ok` with the value's JSON text, or not `ok` with
// the failure as a JSON string.
struct CommandAnswer {
  bool ok = false;
  std::string json;
};

// Turns the "onEvent" argument of a watch command into the call's channel,
// or answers why it is not one. Only the watch commands ask for it.
using ChannelOpener =
    std::function<std::expected<std::shared_ptr<EventChannel>, std::string>(const nlohmann::json& value)>;

// Runs one call. Returns none for a name that is not a command (the caller
// answers with its own not-found error); otherwise the answer. `state` is
// null before set-up has registered it; commands that need it then fail
// with the state-not-registered text.
std::optional<CommandAnswer> invoke_handler(const AppState* state, std::string_view name,
                                            const nlohmann::json& args, const ChannelOpener& open_channel);

// The transport's own texts.
std::string command_not_found_message(std::string_view name);
inline constexpr std::string_view kStateNotRegistered = "state not managed for field `state` on command";

}  // namespace veltrix::app
