// The rectangle packer of overlap_pack.hpp: the item copies as pieces of
// the overlap-repairing search in two dimensions, turned as a second shape
// where they may turn.
#include "packing_kit/overlap_pack.hpp"

#include <algorithm>
#include <vector>

#include "packing_kit/overlap_repair.hpp"

namespace kit::rect {

std::optional<Solution> overlap_pack(const Instance& instance, const OverlapPackParameters& parameters) {
  if (instance.number_of_bin_types() != 1) return std::nullopt;
  const BinType& bin = instance.bin_type(0);
  if (!bin.defects.empty() || bin.copies < 1) return std::nullopt;
  if (instance.total_item_area() > bin.area() * bin.copies) return std::nullopt;
  std::vector<overlap::Piece<2>> pieces;
  std::vector<ItemTypeId> types;
  for (std::size_t t = 0; t < instance.number_of_item_types(); ++t) {
    const ItemType& it = instance.item_type(t);
    overlap::Piece<2> piece{{{it.width, it.height}}};
    if (!it.oriented && it.width != it.height) piece.shapes.push_back({it.height, it.width});
    for (std::int64_t c = 0; c < it.copies; ++c) {
      pieces.push_back(piece);
      types.push_back(t);
    }
  }
  const std::optional<std::vector<overlap::Spot<2>>> spots =
      overlap::repair_pack<2>({bin.width, bin.height}, pieces, static_cast<std::size_t>(bin.copies),
                              overlap::RepairParameters{parameters.move_limit, parameters.seed, parameters.end});
  if (!spots) return std::nullopt;
  // One bin entry per used bin, its copies in piece order.
  std::size_t used = 0;
  for (const overlap::Spot<2>& s : *spots) used = std::max(used, s.bin + 1);
  std::vector<std::vector<std::size_t>> by_bin(used);
  for (std::size_t i = 0; i < spots->size(); ++i) by_bin[(*spots)[i].bin].push_back(i);
  Solution out(instance);
  for (const std::vector<std::size_t>& members : by_bin) {
    if (members.empty()) continue;
    const std::size_t position = out.add_bin(0, 1);
    for (const std::size_t i : members) {
      const overlap::Spot<2>& s = (*spots)[i];
      out.add_item(position, types[i], s.at[0], s.at[1], s.shape == 1);
    }
  }
  return out;
}

}  // namespace kit::rect
