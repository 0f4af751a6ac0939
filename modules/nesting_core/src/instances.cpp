// Part instances, their default order, orientation candidates and the
// display texts of decoder errors.
#include "nesting_core/instances.hpp"

#include <algorithm>
#include <string_view>

#include "nesting_common/checked.hpp"

namespace nesting {

const char* decoder_id(DecoderKind kind) {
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
  return DecoderError{Kind::Unplaceable, {}, std::move(instance_id)};
}
DecoderError DecoderError::overflow(std::string context) {
  return DecoderError{Kind::Overflow, {}, std::move(context)};
}
DecoderError DecoderError::invalid_layout(std::vector<std::string> messages) {
  return DecoderError{Kind::InvalidLayout, std::move(messages), {}};
}

std::string display_decoder_error(const DecoderError& error) {
  switch (error.kind) {
    case DecoderError::Kind::InvalidProject: return "invalid project: " + join_messages(error.messages);
    case DecoderError::Kind::InvalidPackingProgram:
      return "invalid packing program: " + join_messages(error.messages);
    case DecoderError::Kind::Unplaceable: return "part " + error.detail + " cannot be placed on available stock";
    case DecoderError::Kind::Overflow: return "integer overflow while " + error.detail;
    case DecoderError::Kind::InvalidLayout:
      return "decoder generated an invalid layout: " + join_messages(error.messages);
  }
  return {};
}

std::vector<PartInstance> expand_part_instances(const NestingProjectWire& project) {
  std::vector<PartInstance> out;
  for (const PartType& part : project.parts) {
    for (std::uint64_t n = 1; n <= part.quantity; ++n) {
      PartInstance inst;
      inst.id = part.id + "#" + std::to_string(n);
      inst.part_type_id = part.id;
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

std::vector<DecodeItem> ordered_part_instances(const NestingProjectWire& project) {
  std::vector<PartInstance> instances = expand_part_instances(project);
  struct Keyed {
    std::uint64_t area, longer, shorter;
    std::size_t index;
  };
  std::vector<Keyed> keys;
  keys.reserve(instances.size());
  for (std::size_t i = 0; i < instances.size(); ++i) {
    const PartInstance& p = instances[i];
    keys.push_back({saturating_mul(p.width, p.height), std::max(p.width, p.height), std::min(p.width, p.height), i});
  }
  std::stable_sort(keys.begin(), keys.end(), [&](const Keyed& a, const Keyed& b) {
    if (a.area != b.area) return a.area > b.area;
    if (a.longer != b.longer) return a.longer > b.longer;
    if (a.shorter != b.shorter) return a.shorter > b.shorter;
    const PartInstance& pa = instances[a.index];
    const PartInstance& pb = instances[b.index];
    if (pa.part_type_id != pb.part_type_id) return std::string_view(pa.part_type_id) < std::string_view(pb.part_type_id);
    return std::string_view(pa.id) < std::string_view(pb.id);
  });
  std::vector<DecodeItem> items;
  items.reserve(keys.size());
  for (const Keyed& k : keys) {
    items.push_back(DecodeItem{std::move(instances[k.index]), NoDirective{}, RotationChoice::Free});
  }
  return items;
}

namespace {
GrainDirection effective_grain(GrainDirection grain, bool rotated) {
  if (!rotated) return grain;
  switch (grain) {
    case GrainDirection::AlongWidth: return GrainDirection::AlongHeight;
    case GrainDirection::AlongHeight: return GrainDirection::AlongWidth;
    case GrainDirection::None: return GrainDirection::None;
  }
  return grain;
}
}  // namespace

std::vector<Orientation> orientation_candidates(const PartInstance& instance, const StockSheetType& stock,
                                                RotationChoice choice) {
  std::vector<Orientation> out;
  if (instance.material_id && (!stock.material_id || *stock.material_id != *instance.material_id)) return out;
  const Orientation upright{instance.width, instance.height, false};
  const Orientation turned{instance.height, instance.width, true};
  switch (choice) {
    case RotationChoice::Upright: out.push_back(upright); break;
    case RotationChoice::Rotated:
      if (instance.rotation_allowed) out.push_back(turned);
      break;
    case RotationChoice::Free:
      out.push_back(upright);
      if (instance.width != instance.height && instance.rotation_allowed) out.push_back(turned);
      break;
  }
  if (instance.grain_direction != GrainDirection::None && stock.grain_direction != GrainDirection::None) {
    std::erase_if(out, [&](const Orientation& o) {
      return effective_grain(instance.grain_direction, o.rotated) != stock.grain_direction;
    });
  }
  return out;
}

}  // namespace nesting
