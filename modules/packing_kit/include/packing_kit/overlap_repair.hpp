// The overlap-repairing search behind the rectangle and box packers that
// look for a layout in fewer bins, in D dimensions (2: rectangles on
// sheets, 3: boxes in containers). The pieces start in a first fit over as
// many bins as it needs; while more bins are open than allowed, the bin
// holding the least piece volume is emptied, its pieces are put at random
// positions in the other bins, and a guided local search moves pieces
// (along each axis, in another of their shapes, or into another bin) to
// lower their overlap until none is left. Where the search stalls with
// overlap left, the overlapping pairs of largest overlap (relative to how
// often they were penalised already) get a penalty that the moves then count
// as extra overlap, so the search leaves that arrangement.
//
// Why: searches that place pieces one by one without overlap decide every
// bin before the next; on orders where the last bin's pieces must be spread
// over gaps in all the others no such sequence is likely, while repairing
// overlaps over every bin at once finds those layouts.
//
// The result gives every piece a bin below `bins`, a shape and its lowest
// corner, inside the bin and overlapping no other piece of its bin; or is
// none: when no layout was found within `move_limit` moves (a move tries a
// piece's positions along every axis in each of its shapes, and in a few
// other bins), when the end criterion held (asked at the first move and
// every few hundred after), when a piece fits the bin in no shape, or when a
// side is not between 1 and kLargestSide. Equal
// inputs, seeds and limits give equal results unless the end criterion stops
// the search.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kit::overlap {

using Length = std::int64_t;

template <std::size_t D>
using Sides = std::array<Length, D>;

// One piece: the sides of each shape it may take (its orientations), the
// first the one it prefers.
template <std::size_t D>
struct Piece {
  std::vector<Sides<D>> shapes;
};

template <std::size_t D>
struct Spot {
  std::size_t bin = 0;
  Sides<D> at{};
  std::uint32_t shape = 0;
};

struct RepairParameters {
  std::uint64_t move_limit = 1'000'000;
  // Seeds the random positions of emptied bins' pieces and the bins a move tries.
  std::uint64_t seed = 1;
  std::function<bool()> end;
};

// Sides above this are refused, so that every sum of two coordinates stays
// far inside 64 bits.
inline constexpr Length kLargestSide = Length{1} << 40;

template <std::size_t D>
std::optional<std::vector<Spot<D>>> repair_pack(const Sides<D>& bin, const std::vector<Piece<D>>& pieces,
                                                std::size_t bins, const RepairParameters& parameters);

extern template std::optional<std::vector<Spot<2>>> repair_pack<2>(const Sides<2>&, const std::vector<Piece<2>>&,
                                                                    std::size_t, const RepairParameters&);
extern template std::optional<std::vector<Spot<3>>> repair_pack<3>(const Sides<3>&, const std::vector<Piece<3>>&,
                                                                    std::size_t, const RepairParameters&);

}  // namespace kit::overlap
