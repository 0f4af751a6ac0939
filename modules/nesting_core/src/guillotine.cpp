// The Guillotine BSSF decoder: the best-short-side-fit free-rectangle choice
// of MaxRects with a guillotine split of the used rectangle, so that every
// layout it builds can be cut by guillotine cuts.
#include <utility>

#include "decode_skeleton.hpp"
#include "nesting_common/checked.hpp"

namespace nesting {

void guillotine_split(std::vector<FreeRect>& free_rects, const MaxRectsCandidate& candidate) {
  if (candidate.free_index >= free_rects.size()) return;
  const FreeRect f = free_rects[candidate.free_index];
  free_rects.erase(free_rects.begin() + static_cast<std::ptrdiff_t>(candidate.free_index));
  const std::uint64_t w = candidate.padded_width;
  const std::uint64_t h = candidate.padded_height;
  // The choice only offers rectangles that take the padded size.
  const std::uint64_t lw = f.width >= w ? f.width - w : 0;
  const std::uint64_t lh = f.height >= h ? f.height - h : 0;
  FreeRect side;
  FreeRect lower;
  if (lh < lw) {  // cut across the whole width below the part
    side = FreeRect{saturating_add(f.x, w), f.y, lw, h};
    lower = FreeRect{f.x, saturating_add(f.y, h), f.width, lh};
  } else {  // cut across the whole height beside the part
    side = FreeRect{saturating_add(f.x, w), f.y, lw, f.height};
    lower = FreeRect{f.x, saturating_add(f.y, h), w, lh};
  }
  if (side.width > 0 && side.height > 0) free_rects.push_back(side);
  if (lower.width > 0 && lower.height > 0) free_rects.push_back(lower);
}

namespace {

struct GuillotinePolicy : detail::FreeListPolicyBase {
  static void place(Sheet& sheet, const Candidate& c) { guillotine_split(sheet.free_rects, c); }
};

}  // namespace

DecodeResult detail::decode_guillotine_views(const PreparedNestingProject& prepared,
                                             const std::vector<ItemView>& items,
                                             const std::optional<StockOrder>& stock_order, std::size_t fit_index_from,
                                             TrailIO<FreeListSheet>* trail) {
  return run_decoding_skeleton<GuillotinePolicy>(prepared, items, stock_order, decoder_id(DecoderKind::GuillotineBssf),
                                              fit_index_from, trail);
}

DecodeResult decode_guillotine_bssf(const NestingProjectWire& project, std::vector<DecodeItem> items,
                                    const std::optional<StockOrder>& stock_order) {
  return detail::decode_unprepared(project, items, stock_order, detail::decode_guillotine_views);
}

}  // namespace nesting
