// The desktop window: GTK 3 with a WebKitGTK web view that shows the
// embedded front end and carries its commands to the dispatcher.
#pragma once

#include <functional>

#include "veltrix_app/app_state.hpp"

namespace veltrix::app {

struct DesktopOptions {
  // Called once with the state set-up built, before any command runs (the
  // end-to-end host attaches its scripted job source here).
  std::function<void(AppState&)> adjust_state;
};

// The switch with which WebKitWebDriver starts the program; only then may
// the window be driven by automation.
inline constexpr std::string_view kAutomationSwitch = "--automation";

// Builds and runs the window until it is closed; returns the exit status.
// Without a usable display it says so in one line and returns 1.
int run_desktop(int argc, char** argv, const DesktopOptions& options);

}  // namespace veltrix::app
