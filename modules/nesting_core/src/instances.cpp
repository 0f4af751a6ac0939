// Part instances, their default order, orientation candidates and the
// display texts of decoder errors.
#include "nesting_core/instances.hpp"

#include <algorithm>
#include <string_view>

#include "instance_support.hpp"
#include "nesting_common/checked.hpp"
#include "nesting_core/validation.hpp"

namespace nesting {

const char* decoder_id(DecoderKind kind) {
  // The ids are fixed strings that do not depend on the enumerators' names or numeric values. The
  // switch has no default label, and the return after it answers for a value outside the
  // enumeration, so the result is never null.
  switch (kind) {
    case DecoderKind::MaxRectsBssf: return "maxrects_bssf";
    case DecoderKind::SkylineBottomLeft: return "skyline_bottom_left";
    case DecoderKind::GuillotineBssf: return "guillotine_bssf";
  }
  return "maxrects_bssf";
}

DecoderError DecoderError::invalid_project(std::vector<std::string> messages) {
  return DecoderError{Kind::InvalidProject, std::move(messages), {}};
}
DecoderError DecoderError::invalid_packing_program(std::vector<std::string> messages) {
  return DecoderError{Kind::InvalidPackingProgram, std::move(messages), {}};
}
DecoderError DecoderError::unplaceable(std::string instance_id) {
  // The third field, detail, carries a single text instead of the message list: the instance id
  // here, and the interrupted activity for an overflow. describe() builds its sentence around
  // whichever of the two the kind uses.
  return DecoderError{Kind::Unplaceable, {}, std::move(instance_id)};
}
DecoderError DecoderError::overflow(std::string context) {
  // The context has to read on after "integer overflow while ", so it is phrased as an activity
  // and not as a full sentence.
  return DecoderError{Kind::Overflow, {}, std::move(context)};
}
DecoderError DecoderError::invalid_layout(std::vector<std::string> messages) {
  return DecoderError{Kind::InvalidLayout, std::move(messages), {}};
}

DecoderError DecoderError::stop() {
  // A stop shares its kind with a faulty packing program, so the kind alone cannot tell them
  // apart; callers that care must look at the stopped flag.
  DecoderError error = invalid_packing_program({kDecoderStoppedMessage});
  error.stopped = true;
  return error;
}

std::string describe(const DecoderError& error) {
  switch (error.kind) {
    case DecoderError::Kind::InvalidProject: return "invalid project: " + join_messages(error.messages);
    case DecoderError::Kind::InvalidPackingProgram:
      return "invalid packing program: " + join_messages(error.messages);
    case DecoderError::Kind::Unplaceable: return "part " + error.detail + " cannot be placed on available stock";
    case DecoderError::Kind::Overflow: return "integer overflow while " + error.detail;
    case DecoderError::Kind::InvalidLayout:
      return "decoder generated an invalid layout: " + join_messages(error.messages);
  }
  // Reached only for a kind outside the enumeration, which gives an empty text.
  return {};
}

std::vector<PartInstance> expand_part_instances(const NestingProjectWire& project) {
  std::vector<PartInstance> out;
  // One allocation for the whole list; a request over the limit is refused by
  // the project validation, so the reservation never exceeds the limit.
  out.reserve(static_cast<std::size_t>(std::min(total_part_instances(project), kMaxPartInstances)));
  for (const PartType& part : project.parts) {
    // Copies are numbered from 1, so a part "A" of quantity 3 yields A#1, A#2 and A#3 next to each
    // other. A quantity of 0 yields nothing.
    for (std::uint64_t n = 1; n <= part.quantity; ++n) {
      PartInstance inst;
      // Room for the '#' and ten digits, so the appends below need no second allocation for
      // numbers of that length. A longer number would still be appended correctly.
      inst.id.reserve(part.id.size() + 11);
      inst.id.append(part.id).append(1, '#').append(std::to_string(n));
      inst.part_type_id = part.id;
      // An unlabelled part shows its type id, without the copy number.
      inst.label = part.label.empty() ? part.id : part.label;
      inst.material_id = part.material_id;
      inst.order_id = part.order_id;
      inst.width = part.width;
      inst.height = part.height;
      inst.rotation_allowed = part.rotation_allowed;
      inst.grain_direction = part.grain_direction;
      out.push_back(std::move(inst));
    }
  }
  return out;
}

namespace detail {

// Returns positions into the given list, not instances, so they hold only while that list keeps
// its order. Large parts come first; equal sizes are ordered by type id and then by instance id.
std::vector<std::uint32_t> default_order_positions(const std::vector<PartInstance>& instances) {
  struct Keyed {
    std::uint64_t area, longer, shorter;
    std::uint32_t index;
  };
  std::vector<Keyed> keys;
  keys.reserve(instances.size());
  for (std::size_t i = 0; i < instances.size(); ++i) {
    const PartInstance& p = instances[i];
    // Sort keys are computed once per instance, not in each comparison. The area saturates, so
    // huge parts can tie on it; the longer and shorter sides then still separate them.
    keys.push_back({saturating_mul(p.width, p.height), std::max(p.width, p.height), std::min(p.width, p.height),
                    static_cast<std::uint32_t>(i)});
  }
  std::stable_sort(keys.begin(), keys.end(), [&](const Keyed& a, const Keyed& b) {
    if (a.area != b.area) return a.area > b.area;
    if (a.longer != b.longer) return a.longer > b.longer;
    if (a.shorter != b.shorter) return a.shorter > b.shorter;
    const PartInstance& pa = instances[a.index];
    const PartInstance& pb = instances[b.index];
    if (pa.part_type_id != pb.part_type_id) return std::string_view(pa.part_type_id) < std::string_view(pb.part_type_id);
    // Ids compare as text, so A#10 comes before A#2.
    return std::string_view(pa.id) < std::string_view(pb.id);
  });
  std::vector<std::uint32_t> order;
  order.reserve(keys.size());
  for (const Keyed& k : keys) order.push_back(k.index);
  return order;
}

std::vector<std::uint32_t> positions_by_id(const std::vector<PartInstance>& instances) {
  std::vector<std::uint32_t> by_id(instances.size());
  for (std::size_t i = 0; i < instances.size(); ++i) by_id[i] = static_cast<std::uint32_t>(i);
  // The stable sort leaves equal ids in list order, which makes find_by_id return the earliest
  // instance among duplicates.
  std::stable_sort(by_id.begin(), by_id.end(), [&](std::uint32_t a, std::uint32_t b) {
    return std::string_view(instances[a].id) < std::string_view(instances[b].id);
  });
  return by_id;
}

std::optional<std::size_t> find_by_id(const std::vector<PartInstance>& instances,
                                      const std::vector<std::uint32_t>& by_id, std::string_view id) {
  // Binary search that relies on by_id coming from positions_by_id for this same list; with
  // another order or a changed list the result is meaningless.
  auto it = std::lower_bound(by_id.begin(), by_id.end(), id, [&](std::uint32_t i, std::string_view key) {
    return std::string_view(instances[i].id) < key;
  });
  // lower_bound gives the first id not less than the key, which may be a different id or the end,
  // so equality still has to be checked.
  if (it == by_id.end() || instances[*it].id != id) return std::nullopt;
  return *it;
}

}  // namespace detail

std::vector<DecodeItem> ordered_part_instances(const NestingProjectWire& project) {
  std::vector<PartInstance> instances = expand_part_instances(project);
  std::vector<DecodeItem> items;
  items.reserve(instances.size());
  // The complete order exists before the first instance is moved out. It names each position once,
  // so no moved-from instance is read again.
  for (const std::uint32_t i : detail::default_order_positions(instances)) {
    items.push_back(DecodeItem{std::move(instances[i]), NoDirective{}, RotationChoice::Free});
  }
  return items;
}

namespace {
GrainDirection effective_grain(GrainDirection grain, bool rotated) {
  // A quarter turn swaps the two grain directions, while a part without grain stays without.
  if (!rotated) return grain;
  switch (grain) {
    case GrainDirection::AlongWidth: return GrainDirection::AlongHeight;
    case GrainDirection::AlongHeight: return GrainDirection::AlongWidth;
    case GrainDirection::None: return GrainDirection::None;
  }
  return grain;
}

bool grain_needs_turn(const PartInstance& instance, const StockSheetType& stock) {
  // A missing grain on either side sets no demand, so only two set and different directions ask
  // for a turn.
  return instance.grain_direction != GrainDirection::None && stock.grain_direction != GrainDirection::None &&
         instance.grain_direction != stock.grain_direction;
}
}  // namespace

namespace detail {

OrientationPair allowed_orientations(const PartInstance& instance, const StockSheetType& stock,
                                     RotationChoice choice) {
  OrientationPair out;
  // A part without a material goes on any stock. A part with one needs stock that names the same
  // material, and stock naming none is refused. The empty pair means no orientation fits.
  if (instance.material_id && (!stock.material_id || *stock.material_id != *instance.material_id)) return out;
  const bool check_grain =
      instance.grain_direction != GrainDirection::None && stock.grain_direction != GrainDirection::None;
  // Both orientations pass through this one grain test. At most two offers are made per call, so
  // the pair cannot overfill.
  auto offer = [&](const Orientation& o) {
    if (check_grain && effective_grain(instance.grain_direction, o.rotated) != stock.grain_direction) return;
    out.items[out.count++] = o;
  };
  const Orientation upright{instance.width, instance.height, false};
  const Orientation turned{instance.height, instance.width, true};
  switch (choice) {
    case RotationChoice::Upright: offer(upright); break;
    case RotationChoice::Rotated:
      // A demanded turn on a part that may not rotate leaves the pair empty; it does not fall back
      // to upright.
      if (instance.rotation_allowed) offer(turned);
      break;
    case RotationChoice::Free:
      // Upright goes in first, so it precedes the turned orientation wherever both are allowed.
      offer(upright);
      // A turned square covers the same place as an upright one, so it is
      // offered only when the grain asks for the turn: a square whose grain
      // runs across the stock's grain fits only turned.
      if (instance.rotation_allowed && (instance.width != instance.height || grain_needs_turn(instance, stock))) {
        offer(turned);
      }
      break;
  }
  return out;
}

}  // namespace detail

std::vector<Orientation> orientation_candidates(const PartInstance& instance, const StockSheetType& stock,
                                                RotationChoice choice) {
  const detail::OrientationPair pair = detail::allowed_orientations(instance, stock, choice);
  return std::vector<Orientation>(pair.begin(), pair.end());
}

}  // namespace nesting
