// The 128-bit integer types that exact products of 64-bit coordinates,
// areas and counts go through. One definition for every module.
#pragma once

namespace nesting {

__extension__ typedef unsigned __int128 u128;
__extension__ typedef __int128 i128;

}  // namespace nesting
