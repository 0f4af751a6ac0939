// The flat interface over the native box search: contexts holding the
// instance, the branching scheme and the caller's insertion callback; state
// handles and child sets sharing the context; exports of a node's path as
// flat placements; and the per-thread last error that replaces exceptions at
// this boundary.
#include "packing_box_native/native_box_api.hpp"

#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "packing_box_native/branching_scheme.hpp"

namespace veltrix_box_native {

namespace box = veltrix_box_source::box;
using Node = box::BranchingScheme::Node;
using Insertion = box::BranchingScheme::Insertion;

// Ties the tree search to opaque handles. Creating a root builds one context with the order, the
// scheme and the callback; every state and child set made from it shares that context, which lives
// until the last of them is freed. A frontier step turns states into a child set, from which
// children are taken one by one as new states to expand, export or free. The scheme's working
// list, its id counter and the refusal count are shared without locking, so steps on one context
// must not overlap in time.
struct Context {
  std::optional<box::Instance> instance;
  std::optional<box::BranchingScheme> scheme;
  NativeBoxInsertionCallback callback = nullptr;
  void* user_data = nullptr;
  std::uint64_t rejected_insertions = 0;
};

struct NativeBoxState {
  std::shared_ptr<Context> context;
  std::shared_ptr<const Node> node;
};

struct NativeBoxChildren {
  std::shared_ptr<Context> context;
  std::vector<std::shared_ptr<const Node>> slots;
};

namespace {

// A successful call does not clear this text, so it has meaning only right after an entry reported
// failure on the same thread.
thread_local std::string last_error;

// Must be called from inside a catch block: it rethrows the exception in flight to sort it by
// type, and with none in flight the bare throw would end the program. Out of memory is tested
// first because bad_alloc is itself a std::exception.
void remember_current_exception() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    last_error = kNativeBoxOutOfMemory;
  } catch (const std::exception& e) {
    last_error = e.what();
  } catch (...) {
    last_error = "Native box geometry exception";
  }
}

// A node's placement in the container's axes.
Placement placement_of(const Node& node) {
  // The node stores its position and rotation in its frame, so both are converted; applying the
  // same axis exchange a second time restores the container's axes.
  const box::Point point = box::convert_point_back({node.x, node.y, node.z}, node.direction);
  return Placement{point.x,
                   point.y,
                   point.z,
                   static_cast<std::int32_t>(node.number_of_bins - 1),
                   node.item_type_id,
                   box::get_flipped_rotation(node.rotation, node.direction),
                   0};
}

// The scheme's insertion check: hands the candidate, and the boxes already in
// its bin when it stands above the floor, to the caller's callback.
bool check_insertion(Context& context, const Node& parent, const Insertion& insertion) {
  const bool new_bin = insertion.new_bin > 0;
  // A new container's direction is decoded from the insertion, since the parent may still be
  // packing along another axis.
  const box::Direction direction = new_bin ? insertion.new_bin - 1 : parent.direction;
  const box::Point point = box::convert_point_back({insertion.x, insertion.y, insertion.z}, direction);
  const std::int64_t bin = new_bin ? insertion.bin_pos : parent.number_of_bins - 1;
  std::vector<Placement> records;
  // Height is judged on the container's z after conversion, not on the frame's, because in the Z
  // frame x and z are exchanged.
  if (point.z > 0) {
    // Boxes of one container sit together on the path, so the walk can stop at the first node from
    // another container or at the root.
    for (const Node* n = &parent; n->parent != nullptr && n->number_of_bins - 1 == bin; n = n->parent.get()) {
      records.push_back(placement_of(*n));
    }
  }
  records.push_back(Placement{point.x, point.y, point.z, static_cast<std::int32_t>(bin), insertion.item_type_id,
                              box::get_flipped_rotation(insertion.rotation, direction), 0});
  const bool accepted = context.callback(context.user_data, records.data(), records.size());
  // The count belongs to the context, so it adds up over all states and steps made from the same
  // root.
  if (!accepted) ++context.rejected_insertions;
  return accepted;
}

}  // namespace

extern "C" {

// Builds the instance, the scheme and the root in one go. Any bad value makes the builder throw,
// which ends here as null plus the error text. The item and container arrays are read only during
// the call, while user_data is kept and must stay valid as long as states are expanded.
NativeBoxState* create_box_root_state(const NativeBoxItem* items, std::size_t item_count, const NativeBoxBin* bins,
                                      std::size_t bin_count, std::int32_t mode, NativeBoxInsertionCallback callback,
                                      void* user_data) {
  try {
    if (mode < 0 || mode > 5) throw std::invalid_argument("Unknown native box search mode: " + std::to_string(mode));
    box::InstanceBuilder builder(2);
    for (std::size_t i = 0; i < bin_count; ++i) {
      const NativeBoxBin& record = bins[i];
      const auto id = builder.add_bin_type(record.x, record.y, record.z);
      // Only the low half counts: 0xffffffff is read as -1, whatever the upper 32 bits hold.
      builder.set_bin_type_copies(id, static_cast<std::int32_t>(static_cast<std::uint32_t>(record.copies & 0xffffffff)));
      builder.set_bin_type_cost(id, static_cast<double>(record.cost));
      builder.set_bin_type_maximum_weight(id, static_cast<double>(record.maximum_weight));
    }
    for (std::size_t i = 0; i < item_count; ++i) {
      const NativeBoxItem& record = items[i];
      const auto id = builder.add_item_type(record.x, record.y, record.z);
      builder.set_item_type_copies(id, record.copies);
      builder.set_item_type_weight(id, static_cast<double>(record.weight));
      for (box::Rotation r = 0; r < 6; ++r) {
        if ((record.rotation_mask >> r) & 1U) builder.add_item_type_rotation(id, r);
      }
    }
    auto context = std::make_shared<Context>();
    context->instance.emplace(builder.build());
    context->callback = callback;
    context->user_data = user_data;
    box::BranchingScheme::Parameters parameters;
    // Mode 3, for example, gives guide 1 and direction X, and mode 4 gives guide 0 and direction
    // Y.
    parameters.guide_id = static_cast<std::int16_t>(mode % 2);
    parameters.direction = mode < 2 ? box::kDirectionZ : mode < 4 ? box::kDirectionX : box::kDirectionY;
    // Without a callback no check is installed, so geometry and weight alone decide and the
    // refusal count stays at zero.
    if (callback != nullptr) {
      // A shared pointer captured here would make the context own itself, and it would never be
      // freed.
      Context* raw = context.get();  // the scheme lives inside the context it points to
      parameters.insertion_check = [raw](const Node& parent, const Insertion& insertion) {
        return check_insertion(*raw, parent, insertion);
      };
    }
    context->scheme.emplace(*context->instance, std::move(parameters));
    auto root = context->scheme->root();
    return new NativeBoxState{std::move(context), std::move(root)};
  } catch (...) {
    remember_current_exception();
    return nullptr;
  }
}

// Expands the given states together as one frontier. The states remain the caller's and are still
// to be freed.
NativeBoxChildren* run_box_frontier_search(NativeBoxState* const* states, std::size_t state_count, std::uint64_t queue_size,
                                           std::int32_t max_bins, std::uint64_t* children_counter) {
  try {
    if (state_count == 0 || states == nullptr) throw std::invalid_argument("Empty native frontier");
    const std::shared_ptr<Context>& context = states[0]->context;
    std::vector<std::shared_ptr<const Node>> nodes;
    nodes.reserve(state_count);
    for (std::size_t i = 0; i < state_count; ++i) {
      // Nodes hold type ids and container positions that only make sense for their own instance,
      // so states from different roots are refused.
      if (states[i]->context != context) throw std::invalid_argument("Mixed native contexts");
      nodes.push_back(states[i]->node);
    }
    // Counting continues from the caller's value, so one counter can run across many steps.
    std::uint64_t local_counter = children_counter != nullptr ? *children_counter : 0;
    struct CounterWriteBack {
      std::uint64_t& local;
      std::uint64_t* target;
      // The destructor writes the count back even when the expansion throws, so children made
      // before a failure are still reported.
      ~CounterWriteBack() {
        if (target != nullptr) *target = local;
      }
    } write_back{local_counter, children_counter};
    auto children = context->scheme->expand_frontier(nodes, queue_size, max_bins, local_counter);
    return new NativeBoxChildren{context, std::move(children)};
  } catch (...) {
    remember_current_exception();
    return nullptr;
  }
}

// Counts slots, including those already taken; indexes do not shift, so a loop from 0 to this
// count reaches each child once.
std::uint64_t box_children_count(const NativeBoxChildren* set) { return set->slots.size(); }

// Moves one child out of the set into a state of its own, which the caller frees separately. An
// index past the end or a second take of the same child gives null.
NativeBoxState* take_box_child(NativeBoxChildren* set, std::uint64_t index) {
  try {
    std::shared_ptr<const Node>& slot = set->slots.at(index);
    if (slot == nullptr) throw std::out_of_range("Native child already taken");
    auto* state = new NativeBoxState{set->context, std::move(slot)};
    slot.reset();
    return state;
  } catch (...) {
    remember_current_exception();
    return nullptr;
  }
}

std::int64_t box_state_item_count(const NativeBoxState* state) { return state->node->number_of_items; }

std::uint64_t box_rejected_insertions(const NativeBoxState* state) { return state->context->rejected_insertions; }

int export_box_state(const NativeBoxState* state, Placement* buffer, std::size_t capacity) {
  try {
    const Node& node = *state->node;
    // Checked before the first write, so a buffer that is too small is left untouched.
    if (capacity < static_cast<std::size_t>(node.number_of_items)) throw std::length_error("Small native export buffer");
    for (const Node* n = &node; n->parent != nullptr; n = n->parent.get()) {
      // A node with k items describes the k-th box, so it goes to slot k - 1. With 3 boxes the
      // walk from the newest back fills slots 2, 1 and 0, leaving the export in placement order.
      buffer[static_cast<std::size_t>(n->number_of_items - 1)] = placement_of(*n);
    }
    return 0;
  } catch (...) {
    remember_current_exception();
    return -1;
  }
}

// Children not yet taken go with the set; states taken from it hold their own references and stay
// usable.
void free_box_children(NativeBoxChildren* set) { delete set; }

// Drops this handle's share only: the node itself survives while a descendant still links to it.
void free_native_box_result(NativeBoxState* state) { delete state; }

// The pointer refers to the thread's own text and may become invalid at its next failure, so copy
// the text if it is needed longer.
const char* box_native_last_error() { return last_error.c_str(); }

}  // extern "C"

}  // namespace veltrix_box_native
