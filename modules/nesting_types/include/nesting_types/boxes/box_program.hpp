// A packing program: the compact, decodable description of one box layout
// that the extreme-point decoder turns into containers and that the box
// searches change instead of coordinates. Box copies are numbered by copy id:
// item types in project order, each contributing its copies 0 .. quantity-1.
#pragma once

#include <cstdint>
#include <vector>

namespace nesting {

struct BoxProgram {
  // Copy ids in loading order; a permutation of 0 .. N-1.
  std::vector<std::uint64_t> copy_order;
  // Indexed by copy id: modulo the number of orientations the copy's item
  // type allows, the position in that list of the first orientation tried.
  std::vector<std::uint64_t> orientation_choices;
  // Container type indices in the order new containers are opened; a
  // permutation of 0 .. K-1.
  std::vector<std::uint64_t> container_order;
  // 0 to 11: scoring rule (mod 3), orientation-first ((mod 6) < 3),
  // first-fit over open containers (>= 6).
  std::uint8_t placement_rule = 0;
  bool operator==(const BoxProgram&) const = default;
};

}  // namespace nesting
