// The program's entry: "--self-check" as argument 1 prints the status line
// and exits; anything else starts the desktop window.
#include <cstdio>

#include "desktop_window.hpp"
#include "veltrix_app/self_check.hpp"

int main(int argc, char** argv) {
  if (veltrix::app::wants_self_check(argc, argv)) {
    std::printf("%s\n", veltrix::app::self_check_report().c_str());
    return 0;
  }
  return veltrix::app::run_desktop(argc, argv, {});
}
