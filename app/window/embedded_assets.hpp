// The front end's files compiled into the program (generated at build time).
#pragma once

#include <span>

#include "veltrix_app/web_policy.hpp"

namespace veltrix::app {

std::span<const Asset> embedded_assets();

}  // namespace veltrix::app
