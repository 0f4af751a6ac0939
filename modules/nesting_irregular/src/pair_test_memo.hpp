// The contact decoder's memo of exact pair tests: whether one placed part
// orientation keeps its clearance from another at a given relative offset.
// Kept in its own header so that its growth, which can move a million
// outcomes at once, can be checked against a stop without timing a decode.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>

namespace nesting::irregular_detail {

// A pair test depends only on the two part orientations and their relative
// offset, and the same relative positions come back for every copy of a
// part type; the outcome of each exact test is kept for the decode.
struct PairTestKey {
  std::size_t fixed_part = 0;
  std::size_t moving_part = 0;
  std::uint16_t fixed_orientation = 0;
  std::uint16_t moving_orientation = 0;
  std::int64_t dx = 0;
  std::int64_t dy = 0;
  bool operator==(const PairTestKey&) const = default;
};

struct PairTestHash {
  std::size_t operator()(const PairTestKey& k) const {
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    for (std::uint64_t v : {static_cast<std::uint64_t>(k.fixed_part), static_cast<std::uint64_t>(k.moving_part),
                            static_cast<std::uint64_t>(k.fixed_orientation) << 16 | k.moving_orientation,
                            static_cast<std::uint64_t>(k.dx), static_cast<std::uint64_t>(k.dy)}) {
      h ^= v + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
      h *= 0xBF58476D1CE4E5B9ull;
    }
    return static_cast<std::size_t>(h ^ (h >> 31));
  }
};

// Kept outcomes are dropped when this many have gathered, which bounds the
// memory of one decode (the table then holds twice as many slots).
constexpr std::size_t kPairTestMemoLimit = std::size_t{1} << 20;

// Outcomes moved between two questions to the stop while the table grows:
// some tens of microseconds of moving.
constexpr std::size_t kPairTestMemoStopStride = 4096;

// The kept pair tests: an open-addressed table of at most half-full
// power-of-two size, probed linearly, so that a lookup reads one or two
// neighbouring slots (a node map's lookup divided by a prime and followed
// a pointer into cold memory on almost every test of a large decode).
//
// A grown table of up to a hundred megabytes is taken as zeroed memory
// (all slots empty) that the system maps page by page as the slots are
// first written, not filled in one step: filling it at once held a decode
// for a few hundred milliseconds with no chance to see its deadline.
class PairTestMemo {
 public:
  std::optional<bool> find(const PairTestKey& key) const {
    if (capacity_ == 0) return std::nullopt;
    for (std::size_t i = PairTestHash{}(key) & mask();; i = (i + 1) & mask()) {
      const Slot& slot = slots_[i];
      if (slot.state == kEmpty) return std::nullopt;
      if (slot.key == key) return slot.state == kClear;
    }
  }

  // Keeps the outcome of a key not yet kept; everything kept is dropped
  // first once the limit is reached. A growing table moves the kept
  // outcomes over and asks `stop()` before every further
  // kPairTestMemoStopStride of them; once it answers true the outcomes not
  // yet moved are forgotten (the memo only spares repeated tests) and the
  // call returns false, so that the caller ends at its stop.
  template <class Stop>
  bool insert(const PairTestKey& key, bool keeps_clear, Stop&& stop) {
    if (count_ >= kPairTestMemoLimit) {
      slots_.reset();
      capacity_ = 0;
      count_ = 0;
    }
    bool whole = true;
    if (2 * (count_ + 1) > capacity_) whole = grow(stop);
    place(Slot{key, keeps_clear ? kClear : kBlocked});
    return whole;
  }

  std::size_t size() const { return count_; }

 private:
  static constexpr std::uint8_t kEmpty = 0, kClear = 1, kBlocked = 2;
  // All zero bytes: an empty slot.
  struct Slot {
    PairTestKey key;
    std::uint8_t state = kEmpty;
  };
  struct Release {
    void operator()(Slot* p) const { std::free(p); }
  };
  std::size_t mask() const { return capacity_ - 1; }
  void place(const Slot& slot) {
    std::size_t i = PairTestHash{}(slot.key) & mask();
    while (slots_[i].state != kEmpty) i = (i + 1) & mask();
    slots_[i] = slot;
    ++count_;
  }
  template <class Stop>
  bool grow(Stop& stop) {
    const std::size_t old_capacity = capacity_;
    const std::size_t capacity = std::max<std::size_t>(1024, 2 * old_capacity);
    void* memory = std::calloc(capacity, sizeof(Slot));
    if (memory == nullptr) throw std::bad_alloc();
    std::unique_ptr<Slot[], Release> old(static_cast<Slot*>(memory));
    old.swap(slots_);
    capacity_ = capacity;
    count_ = 0;
    for (std::size_t k = 0; k < old_capacity; ++k) {
      if (old[k].state == kEmpty) continue;
      if (count_ != 0 && count_ % kPairTestMemoStopStride == 0 && stop()) return false;
      place(old[k]);
    }
    return true;
  }
  std::unique_ptr<Slot[], Release> slots_;
  std::size_t capacity_ = 0;
  std::size_t count_ = 0;
};

}  // namespace nesting::irregular_detail
