// Decodes resumed from an earlier decode's checkpoints: the trail a decode
// records, the choice of the earlier trail that skips the most items and
// the run of the decoder from that trail's checkpoint.
#include "nesting_core/decode_resume.hpp"

#include <unordered_set>
#include <variant>

#include "decode_skeleton.hpp"

namespace nesting {

// Checkpoints per decode: a decode resumes at most n / 16 items before the
// first item it changes.
inline constexpr std::size_t kCheckpointsPerDecode = 16;

// What a later decode needs to judge whether it may resume here. Owner, kind and stock order must
// match outright, while the program and directives are compared item by item to find how far the
// two decodes agree. The inputs are held as copies, so a trail stays usable after the vectors it
// was made from are gone.
struct DecodeTrail {
  std::uint64_t owner = 0;  // the prepared project's serial
  DecoderKind kind = DecoderKind::MaxRectsBssf;
  StockOrder stock_order;
  std::vector<ProgramPosition> program;
  std::vector<PlacementDirective> directives;  // by instance position; empty when none is given
  // The alternative follows from `kind`: the skyline decoder fills the second, both MaxRects and
  // Guillotine the first. The held type alone therefore can't tell those two apart.
  std::variant<detail::TrailRecord<FreeListSheet>, detail::TrailRecord<SkylineSheet>> record;
};

namespace {

using detail::Checkpoint;
using detail::TrailIO;
using detail::TrailRecord;

// A position past the end reads as NoDirective, so an empty list equals one that spells out
// NoDirective for every instance. The result refers into `directives` or to the static, so it must
// not outlive the list.
const PlacementDirective& directive_at(const std::vector<PlacementDirective>& directives, std::size_t position) {
  static const PlacementDirective none = NoDirective{};
  return position < directives.size() ? directives[position] : none;
}

// The number of leading items on which the trail's program and directives
// agree with these, counted no further than `limit`.
std::size_t agreeing_items(const DecodeTrail& trail, const std::vector<ProgramPosition>& program,
                           const std::vector<PlacementDirective>& directives, std::size_t limit) {
  // Both programs are indexed unchecked, so `limit` must not exceed either length. best_source
  // ensures this by requiring equal lengths and passing a checkpoint's position.
  std::size_t i = 0;
  for (; i < limit; ++i) {
    const ProgramPosition& a = program[i];
    const ProgramPosition& b = trail.program[i];
    if (a.position != b.position || a.rotated != b.rotated) break;
    // Directives are looked up by instance position, not by place in the program. A changed
    // directive thus counts as a difference only where its item is placed.
    if (directive_at(directives, a.position) != directive_at(trail.directives, a.position)) break;
  }
  return i;
}

// Null when the trail holds the other sheet type. run_recorded dereferences the result unchecked,
// relying on best_source to return only trails for which it was not null.
template <class Sheet>
const TrailRecord<Sheet>* record_of(const DecodeTrail& trail) {
  return std::get_if<TrailRecord<Sheet>>(&trail.record);
}

// The earlier trail and the checkpoint in it (its index) that skip the most
// items; without one, the first trail of a like decode, whose equal sheets
// still lend their plans.
struct Source {
  // Set with `at` still 0 when a trail can lend plans but the decode has to begin at the first
  // item.
  const DecodeTrail* trail = nullptr;
  std::size_t checkpoint = 0;
  std::size_t at = 0;  // 0: no checkpoint to resume at
};

// Scans the trails in the order given and keeps the one with the furthest usable checkpoint; on a
// tie the earlier one in the span stays.
template <class Sheet>
Source best_source(const PreparedNestingProject& prepared, DecoderKind kind,
                   const std::vector<ProgramPosition>& program, const StockOrder& stock_order,
                   const std::vector<PlacementDirective>& directives, std::span<const SharedDecodeTrail> earlier) {
  Source best;
  for (const SharedDecodeTrail& shared : earlier) {
    if (!shared) continue;
    const DecodeTrail& trail = *shared;
    // Positions and stock indexes mean something only within one prepared project, and another
    // decoder or stock order could place even an identical run of leading items differently. So
    // none of these may differ, however long the agreement.
    if (trail.owner != prepared.serial() || trail.kind != kind || trail.stock_order != stock_order ||
        trail.program.size() != program.size())
      continue;
    const TrailRecord<Sheet>* record = record_of<Sheet>(trail);
    if (!record || record->placed.size() != program.size()) continue;
    // Taken before looking at checkpoints, because equal sheets can turn up even when the programs
    // differ from the very first item.
    if (!best.trail) best.trail = &trail;
    if (record->checkpoints.empty()) continue;
    // Only a checkpoint later than the best so far can do better.
    const std::size_t last_at = record->checkpoints.back()->at;
    if (last_at <= best.at) continue;
    // Agreement past the last checkpoint can't be used, so counting stops there. A usable
    // checkpoint lies no later than the agreement, so one no longer than the best start so far is
    // dropped.
    const std::size_t agree = agreeing_items(trail, program, directives, last_at);
    if (agree <= best.at) continue;
    // The last checkpoint at or before the first item that differs.
    std::size_t lo = 0;
    // `lo` ends as the number of checkpoints at or before `agree`, which needs them in ascending
    // order. With checkpoints at 7, 14 and 21 and agree = 15, `lo` ends at 2 and the checkpoint at
    // 14 is taken.
    std::size_t hi = record->checkpoints.size();
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (record->checkpoints[mid]->at <= agree)
        lo = mid + 1;
      else
        hi = mid;
    }
    // The first difference comes before the first checkpoint; the trail may still serve to lend
    // plans.
    if (lo == 0) continue;
    const std::size_t at = record->checkpoints[lo - 1]->at;
    if (at > best.at) best = Source{&trail, lo - 1, at};
  }
  return best;
}

// Sets up the TrailIO, runs the decoder and moves what it recorded into `trail`. `trail.program`
// must be filled beforehand, and both it and the source trail must stay alive during the run,
// since the TrailIO only points at them.
template <class Sheet, class Run>
DecodeResult run_recorded(const Source& source, std::size_t items, DecodeTrail& trail, Run run) {
  TrailIO<Sheet> io;
  // Rounded up, and at least 1 because 0 would turn recording off: 100 items give 115 / 16 = 7, so
  // checkpoints at 7, 14 and so on up to 98. Programs of equal length get the same spacing, so a
  // resumed decode's new checkpoints continue the source's.
  io.every = std::max<std::size_t>(1, (items + kCheckpointsPerDecode - 1) / kCheckpointsPerDecode);
  io.program = &trail.program;
  if (source.trail) {
    const TrailRecord<Sheet>& from = *record_of<Sheet>(*source.trail);
    // Passed even when there is no checkpoint to resume at, since the finishing step looks for
    // equal sheets through it.
    io.source = &from;
    io.source_program = &source.trail->program;
    if (source.at > 0) {
      io.from = from.checkpoints[source.checkpoint].get();
      // The checkpoint resumed at is included, because the run records only at positions after its
      // start. Resuming at 14 with a spacing of 7 copies those at 7 and 14, and the run adds 21
      // onwards. Only the pointers are copied; the states are shared.
      io.out.checkpoints.assign(from.checkpoints.begin(),
                                from.checkpoints.begin() + static_cast<std::ptrdiff_t>(source.checkpoint) + 1);
    }
  }
  DecodeResult result = run(&io);
  trail.record = std::move(io.out);
  return result;
}

template <class Sheet>
std::size_t sheet_bytes(const Sheet& sheet) {
  // Capacity rather than size is counted, as that is what the vector holds.
  std::size_t bytes = sizeof(detail::SheetSnapshot<Sheet>);
  if constexpr (std::is_same_v<Sheet, FreeListSheet>)
    bytes += sheet.free_rects.capacity() * sizeof(FreeRect);
  else
    bytes += sheet.skyline.capacity() * sizeof(SkylineSegment);
  return bytes;
}

}  // namespace

// Compares sheet s only with the earlier sheet s; finish_with_trail depends on this when it shares
// the earlier plan under the same index. The pointers returned borrow from `earlier.plans`.
std::vector<const SheetCutPlan*> detail::equal_sheet_plans(const TrailSheets& earlier,
                                                           const std::vector<ProgramPosition>& earlier_program,
                                                           const TrailSheets& now,
                                                           const std::vector<ProgramPosition>& program) {
  std::vector<const SheetCutPlan*> known(now.origins.size(), nullptr);
  // Placement i belongs to program item i only when the lengths match; otherwise no sheet can be
  // compared and all stay null.
  if (earlier.placed.size() != earlier_program.size() || now.placed.size() != program.size()) return known;
  // The items of each sheet in item order: offsets by sheet into one list.
  auto by_sheet = [](const std::vector<Made>& placed, std::size_t sheets, std::vector<std::size_t>& offsets,
                     std::vector<std::size_t>& items) {
    // A counting sort that keeps item order within a sheet. Items placed on sheets 0, 1, 0 give
    // offsets 0, 2, 3 and the list 0, 2, 1.
    offsets.assign(sheets + 1, 0);
    for (const Made& m : placed) ++offsets[m.sheet + 1];
    for (std::size_t s = 0; s < sheets; ++s) offsets[s + 1] += offsets[s];
    // The next free slot of each sheet, kept apart so that `offsets` still marks where each sheet
    // begins.
    std::vector<std::size_t> fill(offsets.begin(), offsets.end() - 1);
    items.resize(placed.size());
    for (std::size_t i = 0; i < placed.size(); ++i) items[fill[placed[i].sheet]++] = i;
  };
  std::vector<std::size_t> earlier_offsets, earlier_items, offsets, items;
  by_sheet(earlier.placed, earlier.origins.size(), earlier_offsets, earlier_items);
  by_sheet(now.placed, now.origins.size(), offsets, items);
  // `plans` is bounded too, because it stays empty when the earlier result did not have one plan
  // per sheet.
  const std::size_t common = std::min({now.origins.size(), earlier.origins.size(), earlier.plans.size()});
  for (std::size_t s = 0; s < common; ++s) {
    if (!earlier.plans[s] || earlier.origins[s] != now.origins[s]) continue;
    const std::size_t count = offsets[s + 1] - offsets[s];
    if (earlier_offsets[s + 1] - earlier_offsets[s] != count) continue;
    bool equal = true;
    for (std::size_t j = 0; j < count && equal; ++j) {
      // The j-th item on the sheet may have different program indexes in the two decodes, as items
      // on other sheets can come between. The instance positions are what must match.
      const std::size_t a = items[offsets[s] + j];
      const std::size_t b = earlier_items[earlier_offsets[s] + j];
      const Made& x = now.placed[a];
      const Made& y = earlier.placed[b];
      equal = program[a].position == earlier_program[b].position && x.rotated == y.rotated && x.box.x == y.box.x &&
              x.box.y == y.box.y && x.box.width == y.box.width && x.box.height == y.box.height;
    }
    if (equal) known[s] = earlier.plans[s].get();
  }
  return known;
}

ResumedDecode decode_rectangles_resuming(const PreparedNestingProject& prepared, DecoderKind kind,
                                         const std::vector<ProgramPosition>& program,
                                         const StockOrder& stock_order,
                                         const std::vector<PlacementDirective>& directives,
                                         std::span<const SharedDecodeTrail> earlier) {
  return decode_rectangles_resuming_with_fit_index_from(prepared, kind, program, stock_order, directives, earlier,
                                                        kFitIndexFromSheets);
}

// Picks a source, runs the decoder for `kind` from it and hands back the new trail with the
// result. The source points into the trails of `earlier`, which must live until the run ends.
ResumedDecode decode_rectangles_resuming_with_fit_index_from(const PreparedNestingProject& prepared,
                                                             DecoderKind kind,
                                                             const std::vector<ProgramPosition>& program,
                                                             const StockOrder& stock_order,
                                                             const std::vector<PlacementDirective>& directives,
                                                             std::span<const SharedDecodeTrail> earlier,
                                                             std::size_t fit_index_from) {
  ResumedDecode out;
  std::optional<std::vector<detail::ItemView>> items;
  // An unknown kind leaves `items` unset and so takes the plain entry below, never reaching the
  // switch. No trail is returned on that path.
  if (is_known_decoder_kind(kind)) items = detail::position_items(prepared, program, stock_order, directives);
  if (!items) {
    // The plain entry reports what is wrong.
    out.result = decode_rectangles_by_position(prepared, kind, program, stock_order, directives);
    return out;
  }
  auto trail = std::make_shared<DecodeTrail>();
  trail->owner = prepared.serial();
  trail->kind = kind;
  trail->stock_order = stock_order;
  trail->program = program;
  trail->directives = directives;
  Source source;
  switch (kind) {
    case DecoderKind::MaxRectsBssf:
      source = best_source<FreeListSheet>(prepared, kind, program, stock_order, directives, earlier);
      out.result = run_recorded<FreeListSheet>(source, items->size(), *trail, [&](TrailIO<FreeListSheet>* io) {
        return detail::decode_maxrects_views(prepared, *items, stock_order, fit_index_from, io);
      });
      break;
    case DecoderKind::SkylineBottomLeft:
      source = best_source<SkylineSheet>(prepared, kind, program, stock_order, directives, earlier);
      out.result = run_recorded<SkylineSheet>(source, items->size(), *trail, [&](TrailIO<SkylineSheet>* io) {
        return detail::decode_skyline_views(prepared, *items, stock_order, fit_index_from, io);
      });
      break;
    case DecoderKind::GuillotineBssf:
      source = best_source<FreeListSheet>(prepared, kind, program, stock_order, directives, earlier);
      out.result = run_recorded<FreeListSheet>(source, items->size(), *trail, [&](TrailIO<FreeListSheet>* io) {
        return detail::decode_guillotine_views(prepared, *items, stock_order, fit_index_from, io);
      });
      break;
  }
  // Stays 0 when the source trail served only for its plans.
  out.resumed_at = source.at;
  // A failed decode stops before its placements are recorded, so its trail is dropped.
  if (out.result) out.trail = std::move(trail);
  return out;
}

// Checkpoints, snapshots and plans shared with other trails are counted in full here, so a sum
// over several trails can exceed the memory they hold together.
std::size_t decode_trail_bytes(const DecodeTrail& trail) {
  std::size_t bytes = sizeof(DecodeTrail) + trail.stock_order.capacity() * sizeof(std::uint64_t) +
                      trail.program.capacity() * sizeof(ProgramPosition) +
                      trail.directives.capacity() * sizeof(PlacementDirective);
  std::visit(
      [&](const auto& record) {
        // `front()` stands inside sizeof and is not evaluated, so empty vectors are fine; it
        // yields the size of the pointer, and what it points to is added below.
        bytes += record.placed.capacity() * sizeof(detail::Made) +
                 record.checkpoints.capacity() * sizeof(record.checkpoints.front()) +
                 record.origins.capacity() * sizeof(detail::SheetOrigin) +
                 record.plans.capacity() * sizeof(record.plans.front());
        for (const auto& plan : record.plans)
          if (plan) bytes += sizeof(SheetCutPlan) + plan->cuts.capacity() * sizeof(GuillotineCut);
        // Successive checkpoints share the snapshot of a sheet that did not change between them. A
        // sheet untouched over three checkpoints is counted once, not three times.
        std::unordered_set<const void*> counted;
        for (const auto& checkpoint : record.checkpoints) {
          bytes += sizeof(*checkpoint) + checkpoint->sheets.capacity() * sizeof(checkpoint->sheets.front()) +
                   checkpoint->used.capacity() * sizeof(std::uint32_t) +
                   checkpoint->opened_stocks.capacity() * sizeof(std::size_t);
          for (const auto& snapshot : checkpoint->sheets)
            if (counted.insert(snapshot.get()).second) bytes += sheet_bytes(snapshot->sheet);
        }
      },
      trail.record);
  return bytes;
}

}  // namespace nesting
