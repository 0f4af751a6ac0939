// The enumerations that project and result documents of every family share:
// the problem family and geometry mode of a document's header, and the grain
// direction of stock and parts. Their JSON names are in project_enums_json.hpp.
#pragma once

#include <cstdint>

namespace nesting {

enum class ProblemFamily : std::uint8_t { Sheet2d = 0, Linear1d = 1, Box3d = 2, BoxStacks3d = 3 };
enum class GeometryMode : std::uint8_t { Rectangular = 0, Irregular = 1 };
enum class GrainDirection : std::uint8_t { None = 0, AlongWidth = 1, AlongHeight = 2 };

}  // namespace nesting
